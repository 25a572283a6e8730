// The Qt 6 Widgets backend: real top-level windows, the modal dialog, the message box, the clock.
//
// What it implements: a fixed-size top-level window per core window, with the class menu as a
// menu bar (non-native, so it sits inside the window on every desktop), the class icon and the
// title; its client area shows the last presented picture, pixel for pixel, or on a high-density
// desktop as whole blocks of N × N screen pixels (the largest whole N the scale allows), centred.
// Sizes are in the desktop's logical units, so the window looks the same size at any scale. Input
// becomes posted messages: menu items → WM_COMMAND, the close button or the window manager's close
// → WM_CLOSE (Qt never closes a window by itself), keys → WM_KEYDOWN / WM_SYSKEYDOWN plus WM_CHAR /
// WM_SYSCHAR with the key's text, exposes → a repaint request. Dialog templates become real modal
// dialogs laid out in pixels through our own dialog-unit conversion; the message box is a
// QMessageBox.
//
// What it fakes or cannot do: windows never change size (no WS_THICKFRAME support, a maximise
// request has nothing to grow); the class name is kept as the widget's object name only, since Qt
// sets one X11 WM_CLASS for the whole process; message boxes offer MB_OK and MB_OKCANCEL only.
//
// Qt event handlers never call into the core directly: they queue what happened, and PumpEvents
// or WaitEvents hands the queue to the core once Qt's event processing has returned. That keeps
// every call into the core out of Qt's own stack frames (and out of the message box's loop), and
// keeps the order in which things happened.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"

class QApplication;
class QWidget;

namespace kestrin::qt {

class QtWindow;
class QtDialog;
class QtX11Presenter;

// One thing a native event asked of the core, waiting for the next pump.
struct QtPendingInput {
    enum class Kind { Command, Close, Key, Character, DialogCommand, Repaint };
    Kind kind = Kind::Command;
    HWND window = nullptr;
    int value = 0;  // command id, virtual key, character code or dialog button id
    bool alt = false;
};

class QtBackend final : public platform::Backend {
public:
    QtBackend();
    ~QtBackend() override;

    bool Start(std::string* error) override;
    bool CreateNativeWindow(HWND window,
                            const platform::NativeWindowDescription& description) override;
    void DestroyNativeWindow(HWND window) override;
    void ShowNativeWindow(HWND window, bool visible) override;
    void SetNativeTitle(HWND window, const std::string& utf8Title) override;
    void PresentClient(HWND window, const std::uint32_t* pixels, int width, int height,
                       int stride) override;
    std::uint32_t* ClientPictureMemory(HWND window, int width, int height) override;
    void BeginClientChange(HWND window) override;
    void PumpEvents() override;
    void WaitEvents(std::uint32_t milliseconds) override;
    bool OpenDialog(HWND dialog, HWND owner,
                    const platform::NativeDialogDescription& description) override;
    void CloseDialog(HWND dialog) override;
    int ShowMessageBox(HWND owner, const std::string& utf8Text, const std::string& utf8Caption,
                       UINT type) override;
    std::uint32_t Milliseconds() override;
    void SleepMilliseconds(std::uint32_t milliseconds) override;

    // Called by the widgets from inside Qt's event handlers: remembered until the next pump.
    void Queue(const QtPendingInput& input);

    // The live widgets, for the test controls in tests/qt/qt_probe.cpp; null when there is none.
    QtWindow* FindWindow(HWND window) const;
    QtDialog* FindDialog(HWND dialog) const;
    // The dialog opened last of those still open, or null.
    HWND NewestDialog() const;
    // The backend that Start brought up, or null.
    static QtBackend* Running();

private:
    void DeliverQueued();
    void DropQueued(HWND window);
    void Shutdown();
    static void ShutdownAtExit();

    std::unique_ptr<QApplication> application_;
    // Shows client pictures straight through the X server where it can (qt_x11_present.h);
    // null on other platforms. Outlives every window.
    std::unique_ptr<QtX11Presenter> presenter_;
    std::map<HWND, QPointer<QtWindow>> windows_;
    std::map<HWND, QPointer<QtDialog>> dialogs_;
    std::vector<HWND> dialogOrder_;  // open dialogs, oldest first
    std::vector<QtPendingInput> queued_;
    bool delivering_ = false;
};

// Qt's text from a core UTF-8 string.
QString QtText(const std::string& utf8);
// A window title for Qt: shown exactly as given, "[*]" included (Qt would take it for its
// modified-document marker).
QString QtTitle(const std::string& utf8);

}  // namespace kestrin::qt
