// Test-only controls of the headless backend: what the program showed, input to inject, a script
// of timed input, the clock, and failures on demand. Only tests include this.
//
// The headless backend keeps real in-memory windows: each has its client picture as the last
// EndPaint (or window-DC BitBlt) presented it, its title, visibility, class, style and size. Its
// clock is virtual by default: it stands still until Sleep, AdvanceClock or an idle modal loop
// moves it, and can start anywhere (just below 2^32 to see the wrap).
//
// Driving a whole program: schedule input with At / After before calling WinMain; each action runs
// in the first PeekMessageA (or modal loop pass) that sees the clock at or past its time, so a
// program that sleeps 1 ms per pass meets its input on time. A modal box that nothing will ever
// close (no scripted input pending, no handler acting) is cancelled as Esc would, with a
// diagnostic and a count, so a test fails instead of hanging.
//
//     headless::Reset();
//     headless::After(100, headless::MenuCommand(IDM_ABOUT));
//     headless::OnDialog([](const headless::DialogRecord&) {
//         headless::After(50, headless::DialogKey(VK_RETURN));
//     });
//     headless::After(500, headless::CloseRequest());
//     int code = WinMain(headless::Instance(), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/core/core.h"
#include "platform/platform.h"

namespace kestrin::headless {

using platform::core::GdiCounts;
using platform::core::TimerCounts;

// Forgets every window, class, message, GDI object, timer request, resource added by a test
// (the program's own come back), recorded box and dialog, scheduled input, handler and injected
// failure; the clock becomes virtual at 0 (or `clockStart`).
void Reset(DWORD clockStart = 0);

// The module instance WinMain is given.
HINSTANCE Instance();

struct WindowInfo {
    HWND handle = nullptr;
    bool alive = false;     // false once destroyed; the record stays for inspection
    std::string className;  // UTF-8
    std::string title;      // UTF-8, as the window shows it now
    DWORD style = 0;
    DWORD exStyle = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    bool visible = false;
    std::vector<platform::NativeMenuEntry> menu;
    platform::IconGroup icon;
    platform::IconGroup smallIcon;
    std::vector<std::uint32_t> picture;  // clientWidth × clientHeight, 0x00RRGGBB, top-down
    int presentCount = 0;                // pictures presented so far (one per paint)
};

// Live windows in creation order (dialogs are not among them: see Dialogs()).
std::vector<HWND> Windows();
// The most recently created live window, or null.
HWND MainWindow();
// The record of a window this backend made, alive or not (the newest, should a dead window's
// handle value have come back for another); null for anything else.
const WindowInfo* Window(HWND window);
// One pixel of the last presented picture; 0 outside it or for an unknown window.
std::uint32_t Pixel(HWND window, int x, int y);

// Called after every present with the window (for example, to move the clock inside a frame).
void OnPresent(std::function<void(HWND)> handler);

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    UINT type = 0;
    int answer = 0;  // what MessageBoxA returned
    DWORD shownAt = 0;
};
const std::vector<MessageBoxRecord>& MessageBoxes();
// Answers each box (it must not call the platform API: a box blocks like the real one). Without a
// handler every box answers its first button: IDOK, IDYES, IDABORT or IDRETRY.
void OnMessageBox(std::function<int(const MessageBoxRecord&)> handler);

struct DialogRecord {
    HWND dialog = nullptr;
    HWND owner = nullptr;
    unsigned templateId = 0;
    std::string caption;  // UTF-8
    platform::NativeDialogDescription description;
    bool open = false;
    DWORD openedAt = 0;
    DWORD closedAt = 0;
};
const std::vector<DialogRecord>& Dialogs();
// The topmost open dialog, or null.
HWND OpenDialog();
// Called when a dialog opens, after WM_INITDIALOG; it may inject or schedule input.
void OnDialog(std::function<void(const DialogRecord&)> handler);
// Modal boxes cancelled because nothing was ever going to close them.
int UnattendedDialogs();

// Each posts what the desktop would and returns whether it was taken: false when there is no such
// window, or it sits under a modal box. A null window means MainWindow().

bool InjectMenuCommand(std::uint16_t commandId, HWND window = nullptr);  // WM_COMMAND
bool InjectAccelerator(char character, HWND window = nullptr);  // Alt+character: WM_SYSCHAR
bool InjectKey(UINT virtualKey, bool alt = false, HWND window = nullptr);  // WM_(SYS)KEYDOWN
bool InjectCharacter(char character, HWND window = nullptr);               // WM_CHAR
bool InjectCloseRequest(HWND window = nullptr);                            // WM_CLOSE
bool InjectPaintRequest(HWND window = nullptr);  // the whole client area needs painting
// To the topmost open dialog.
bool PressDialogButton(int id);
bool PressDialogKey(UINT virtualKey);  // VK_ESCAPE, VK_RETURN
bool CloseDialogWindow();              // its close button

using Action = std::function<void()>;

// Runs `action` once the clock reads `time` or later (a wrapping comparison: within 2^31 ms).
// Actions due together run in the order they were scheduled.
void At(DWORD time, Action action);
// The same, `delay` ms from now.
void After(DWORD delay, Action action);
int PendingActions();
// Scheduled injections that found no window to take them.
int MissedActions();

// Ready-made actions for At / After; window null means the main window at the time.
Action MenuCommand(std::uint16_t commandId, HWND window = nullptr);
Action AcceleratorKey(char character, HWND window = nullptr);
Action Key(UINT virtualKey, bool alt = false, HWND window = nullptr);
Action CloseRequest(HWND window = nullptr);
Action PaintRequest(HWND window = nullptr);
Action DialogButton(int id);
Action DialogKey(UINT virtualKey);
Action DialogClose();

void UseVirtualClock(DWORD start);
void UseRealClock();
bool VirtualClock();
DWORD Now();
// Moves the virtual clock on (no effect on the real one).
void AdvanceClock(DWORD milliseconds);
int SleepCalls();
std::uint64_t SleptMilliseconds();

void FailWindowCreation(int count = 1);  // the next `count` native windows cannot be made
void FailDibSections(int count = 1);     // the next `count` CreateDIBSection calls fail

GdiCounts LiveGdiObjects();
TimerCounts TimerRequests();
std::vector<std::string> Diagnostics();

}  // namespace kestrin::headless
