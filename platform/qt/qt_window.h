// The native top-level window of the Qt backend: menu bar, fixed client area, icon, input.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

#include "platform/backend.h"

class QMenuBar;
class QMenu;

namespace kestrin::qt {

class QtBackend;

// The client area: exactly the core's client size, showing the last presented picture.
class QtClientView final : public QWidget {
public:
    QtClientView(QtBackend& backend, HWND window, int width, int height, QWidget* parent);

    // Copies the picture (0x00RRGGBB rows, `stride` pixels apart) and shows it before returning.
    void Present(const std::uint32_t* pixels, int width, int height, int stride);
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QtBackend& backend_;
    HWND window_;
    QImage picture_;  // owned copy, Format_RGB32, client size
    bool presenting_ = false;
};

// A core window's native counterpart. Closing it only asks the core (WM_CLOSE); the window goes
// away when the core destroys it.
class QtWindow final : public QWidget {
public:
    QtWindow(QtBackend& backend, HWND window, const platform::NativeWindowDescription& description);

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
