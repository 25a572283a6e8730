// Test controls of the Qt backend (library kestrin_platform_qt_probe, built with the tests; the
// program never links it).
//
// They look at the real widgets (sizes, window hints, the menu bar, the picture the client area
// shows, an open dialog or message box) and feed them input the way the window system would: key
// presses through Qt's own key path, a window manager's close, an expose. Input is queued by Qt
// and reaches the core at the next pump, exactly like a user's. Everything runs on the program's
// thread; call these from the program's own code or from a RunSoon callback, never from inside a
// window procedure that Qt is in the middle of painting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrin::qt::probe {

struct MenuItemFacts {
    std::string text;  // UTF-8, with the '&' mnemonic marks Qt was given
    std::uint16_t commandId = 0;
    int depth = 0;  // 0: on the bar
    bool popup = false;
};

struct WindowFacts {
    bool exists = false;
    bool visible = false;
    std::string title;  // UTF-8, as the window system is told it
    int width = 0;      // the widget, menu bar and client area, without the window manager's frame
    int height = 0;
    int minimumWidth = 0;
    int minimumHeight = 0;
    int maximumWidth = 0;
    int maximumHeight = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int clientX = 0;  // the client area's top-left on the screen
    int clientY = 0;
    int menuBarHeight = 0;
    bool menuBarInside = false;  // drawn in the window, not handed to a desktop-wide bar
    bool hasMinimiseButton = false;
    bool hasMaximiseButton = false;
    bool hasCloseButton = false;
    bool hasIcon = false;
    std::vector<int> iconSizes;  // square sizes the window icon offers
    double devicePixelRatio = 0;
    bool directPresent = false;       // presents go straight to the X server (qt_x11_present.h)
    std::vector<MenuItemFacts> menu;  // depth-first
};

WindowFacts Window(HWND window);

// What the client area shows on the screen right now: 0x00RRGGBB, rows top-down.
std::vector<std::uint32_t> GrabClient(HWND window, int* width, int* height);

// How many pixels of the client area in the window's backing store (what Qt hands the window
// system) are not opaque, their top byte other than 0xFF; -1 when the store does not hold the
// client area (the X server shows it from shared memory) or is not 32-bit pixels in memory.
int ClientPixelsNotOpaque(HWND window);

// The menu item with this command, chosen as a click would. False when there is none.
bool ChooseMenuItem(HWND window, std::uint16_t commandId);

// A key press and release on the window or dialog, as the keyboard would send it. `qtKey` is a
// Qt::Key value, `text` the characters it types ("" for none).
bool PressKey(HWND windowOrDialog, int qtKey, bool alt, bool shift, const std::string& text);

// The window manager's close request (the title bar's close button).
bool RequestClose(HWND windowOrDialog);

// Part of the client area was uncovered and must be painted again.
bool Expose(HWND window);
// Covers the client area with a window of another program's kind (no window manager frame),
// then takes it away, so the window system itself reports the area as uncovered. Runs Qt's
// event processing meanwhile but hands nothing to the core: what the area shows afterwards is
// what the backend shows of an expose on its own. False when the cover could not be shown.
bool CoverAndUncover(HWND window);

struct DialogControlFacts {
    int id = 0;
    std::string kind;  // "text", "icon", "button"
    std::string text;  // UTF-8
    int x = 0;         // pixels, in the dialog's client area
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool isDefault = false;
    bool hasFocus = false;
    bool textFits = true;     // the whole text shows inside the control
    bool hasPicture = false;  // icon controls: an icon is shown
};

struct DialogFacts {
    bool exists = false;
    bool visible = false;
    bool modal = false;
    std::string caption;
    int x = 0;  // the dialog's position relative to its owner's client area, in pixels
    int y = 0;
    int width = 0;  // client size in pixels
    int height = 0;
    int baseUnitX = 0;
    int baseUnitY = 0;
    std::string fontFamily;
    int fontPixelSize = 0;
    bool hasCloseButton = false;
    bool hasMinimiseButton = false;
    bool hasMaximiseButton = false;
    std::vector<DialogControlFacts> controls;
};

// The dialog opened last that is still open, or null.
HWND OpenDialog();
DialogFacts Dialog(HWND dialog);
// Clicks the dialog's push button with this id. False when there is none.
bool ClickDialogButton(HWND dialog, int id);

struct MessageBoxFacts {
    bool exists = false;
    bool visible = false;
    bool modal = false;
    bool errorIcon = false;
    bool anchoredToOwner = false;
    bool centredOnScreen = false;  // with its frame, within 2 px
    std::string text;
    std::string caption;
    std::vector<std::string> buttons;
};

// The message box on screen now (from inside its own loop, e.g. a RunSoon callback).
MessageBoxFacts ActiveMessageBox();
// Presses its OK (IDOK) or Cancel (IDCANCEL) button. False when there is no such box or button.
bool AnswerMessageBox(int id);
// Closes it as a user would without choosing a button: with Esc (escapeKey) or the window
// manager's close. False when there is no box.
bool DismissMessageBox(bool escapeKey);

// Runs `callback` from Qt's event processing after about `milliseconds`: inside the core's next
// pumps, a modal dialog's loop or a message box's own loop. The callback may use this header only.
void RunSoon(int milliseconds, std::function<void()> callback);

}  // namespace kestrin::qt::probe
