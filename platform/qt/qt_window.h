// The native top-level window of the Qt backend: menu bar, fixed client area, icon, input.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

#include "platform/backend.h"

class QMenuBar;
class QPainter;
class QMenu;

namespace kestrin::qt {

class QtBackend;
class QtX11Presenter;

// The client area: exactly the core's client size in the desktop's logical units, showing the
// last presented picture. On a high-density screen each picture pixel becomes a square block of
// QtBlockScale(ratio) screen pixels, centred in the area; never smoothed.
//
// Two ways to show it. Direct (X11 with a presenter, a ratio of exactly 1): the area is a native
// window of its own that Qt does not paint (WA_PaintOnScreen), and the picture lives in memory
// the X server reads (SharedPicture), so a present is one put request and no copy of ours.
// Otherwise Qt paints the picture into the window's backing store. A direct view that meets a
// ratio other than 1 or a presenter error turns to Qt's painting for good.
class QtClientView final : public QWidget {
public:
    // `presenter` (may be null) outlives the view.
    QtClientView(QtBackend& backend, HWND window, int width, int height, QWidget* parent,
                 QtX11Presenter* presenter);
    ~QtClientView() override;

    // Memory for the core's picture of this area (`width` × `height`, rows `width` apart) that
    // the X server reads itself, or null when the view does not show it directly. Asked once.
    std::uint32_t* SharedPicture(int width, int height);
    // Whether presents go straight to the X server.
    bool Direct() const { return direct_; }

    // Shows the picture (0x00RRGGBB rows, `stride` pixels apart) before returning: on the
    // direct path the X server has drawn it by then; through Qt, Qt has painted it and sent it
    // on its connection, where every later request (a screen grab among them) finds it drawn,
    // or committed it to the Wayland compositor, which shows it at its next frame. The pixels
    // are not copied here: the X server reads them, or they are written straight into the
    // window's backing store, and read again for an expose until the next Present (the core
    // keeps them, see backend.h).
    void Present(const std::uint32_t* pixels, int width, int height, int stride);

    QPaintEngine* paintEngine() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool PutDirect();
    void LeaveDirect();
    // Writes the picture into the painter's backing store as `scale` × `scale` blocks from `at`
    // (screen pixels from the view's top-left), every pixel opaque. False when the store is not
    // an image of 32-bit pixels this can write; nothing is drawn then.
    bool DrawOpaque(QPainter& painter, QPoint at, int scale);

    QtBackend& backend_;
    HWND window_;
    QtX11Presenter* presenter_ = nullptr;
    std::uint32_t* shared_ = nullptr;  // SharedPicture's memory, owned by presenter_
    bool direct_ = false;
    // A view of the core's pixels (Format_RGB32 with the top byte as the core left it, so never
    // drawn by Qt as it is); null before the first present.
    QImage shown_;
    bool presenting_ = false;
};

// Copies `rows` × `columns` pixels (rows `sourceStride` pixels apart) to `target` (rows
// `targetStride` apart), each pixel as a `scale` × `scale` block, with its top byte set to 0xFF.
// The core keeps 0x00RRGGBB, but Qt's 32-bit formats require that byte to be 0xFF, and a window
// system whose buffers carry alpha (Wayland's ARGB8888) blends the picture with what lies
// behind it otherwise. The one copy made on the way to the screen sets it.
void QtCopyOpaque(const std::uint32_t* source, qsizetype sourceStride, int columns, int rows,
                  int scale, std::uint32_t* target, qsizetype targetStride);

// Screen pixels per picture pixel for a device-pixel ratio: the largest whole number not above
// it, at least 1 (a ratio of 1.5 shows the picture 1:1, centred; 2 and 2.5 show 2 × 2 blocks).
int QtBlockScale(double devicePixelRatio);

// A core window's native counterpart. Closing it only asks the core (WM_CLOSE); the window goes
// away when the core destroys it.
class QtWindow final : public QWidget {
public:
    QtWindow(QtBackend& backend, HWND window, const platform::NativeWindowDescription& description,
             QtX11Presenter* presenter);

    QtClientView* Client() const { return client_; }
    QMenuBar* MenuBar() const { return menuBar_; }
    HWND Handle() const { return window_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddMenuEntries(QMenu* menu, const std::vector<platform::NativeMenuEntry>& entries);

    QtBackend& backend_;
    HWND window_;
    QMenuBar* menuBar_ = nullptr;
    QtClientView* client_ = nullptr;
};

// The window flags that give a window of this style its buttons and frame.
Qt::WindowFlags QtWindowFlags(DWORD style, bool dialog);

// A QIcon holding every size of the group (the deepest image of each size), plus the sizes of
// `small` that `group` lacks.
QIcon QtIconFromGroups(const platform::IconGroup& group, const platform::IconGroup& small);

// The image of `group` nearest to `size` × `size` pixels, deepest first; null image when empty.
QImage QtIconImage(const platform::IconGroup& group, int size);

}  // namespace kestrin::qt
