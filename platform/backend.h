// The interface between the platform layer's common core and a backend (headless, Qt, and the
// browser's in platform/web).
//
// The core owns every semantic of the API in platform/platform.h: classes, windows and their
// handles, the message queue, painting, GDI objects, resources, timer requests. A backend owns only
// what is native: a top-level window showing a picture, its menu bar, title and icon, the input it
// turns into posted messages, the modal dialog and the message box, the clock and the sleep.
//
// Which backend a program gets is decided by what it links: each backend library defines
// CreateBackend() below, and the core calls it the first time it needs a backend. Nothing in the
// core or the program names a backend. Because the core (a static library) refers to
// CreateBackend, a backend is built as an OBJECT library that the executable links directly, so
// its objects are always part of the link whatever order the archives come in.
//
// Everything here runs on the program's one thread. The core calls the backend; the backend calls
// back into the core only through the functions after the Backend class: LogOnce, the calls that
// post input or ask for a repaint, and the text conversions. None of them runs a window
// procedure, so they are safe from inside any backend call (a pump, a wait, a modal message box's
// own event loop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/resources.h"

namespace kestrin::platform {

// A menu bar entry as the backend shows it: texts are already UTF-8, '&' still marks mnemonics.
struct NativeMenuEntry {
    std::string text;
    std::uint16_t commandId = 0;  // reported back with PostCommand when chosen
    bool popup = false;
    std::vector<NativeMenuEntry> entries;
};

// What a native top-level window is made from. The client size is exact: the backend makes a
// client area of this size in pixels below its menu bar, whatever its own decorations measure.
struct NativeWindowDescription {
    std::string title;      // UTF-8
    std::string className;  // UTF-8, for the window system's own use (e.g. an X11 WM_CLASS)
    DWORD style = 0;  // WS_ bits; no WS_THICKFRAME means fixed size, no WS_MAXIMIZEBOX no maximise
    DWORD exStyle = 0;
    int x = CW_USEDEFAULT;  // outer position, or CW_USEDEFAULT to let the window system choose
    int y = CW_USEDEFAULT;
    int clientWidth = 0;
    int clientHeight = 0;
    std::vector<NativeMenuEntry> menu;  // the bar's entries; empty: no menu bar
    IconGroup icon;                     // the class icon; no images: none
    IconGroup smallIcon;                // the small class icon; no images: none
};

// One control of a modal dialog, texts decoded. Rectangles are in dialog units: the backend turns
// them into pixels with its own font-based conversion.
struct NativeDialogControl {
    enum class Kind { Text, Icon, PushButton, DefaultPushButton, Other };
    Kind kind = Kind::Other;
    std::string className;  // as in the template
    DWORD style = 0;
    int id = 0;
    std::string text;  // UTF-8
    IconGroup icon;    // Kind::Icon: the group to show; no images when the group is missing
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct NativeDialogDescription {
    unsigned templateId = 0;
    std::string caption;  // UTF-8
    DWORD style = 0;
    int x = 0;  // dialog units, relative to the owner's client area
    int y = 0;
    int width = 0;
    int height = 0;
    std::string fontName;  // UTF-8
    int fontPointSize = 0;
    std::vector<NativeDialogControl> controls;
    int defaultButtonId = IDOK;  // what Enter presses: the BS_DEFPUSHBUTTON control's id
};

class Backend {
public:
    virtual ~Backend() = default;

    // Brings the native side up. False, with a one-line reason for the user in *error, when it
    // cannot run (for example, no display). Called once, before anything else.
    virtual bool Start(std::string* error) = 0;

    // Makes the native window for `window` (hidden). False when it cannot; the core then fails
    // CreateWindowExA. `window` identifies it in every later call.
    virtual bool CreateNativeWindow(HWND window, const NativeWindowDescription& description) = 0;
    // Removes the native window; nothing of it may be reported afterwards.
    virtual void DestroyNativeWindow(HWND window) = 0;
    virtual void ShowNativeWindow(HWND window, bool visible) = 0;
    virtual void SetNativeTitle(HWND window, const std::string& utf8Title) = 0;
    // Shows this picture as the client area until the next call: `pixels` are 0x00RRGGBB (top byte
    // ignored), rows top-down, `stride` pixels apart. They are the window's own client picture
    // and stay readable until the next call for this window or its DestroyNativeWindow, so a
    // backend may draw them again for an expose without keeping a copy; what they hold by then
    // may have changed, and a new call follows once the core has painted.
    virtual void PresentClient(HWND window, const std::uint32_t* pixels, int width, int height,
                               int stride) = 0;
    // Called once after CreateNativeWindow succeeded: memory for the window's client picture that
    // the backend can show without copying it (for example memory the display server reads
    // itself), `width` × `height` pixels, rows `width` apart, zeroed, valid until
    // DestroyNativeWindow for this window. Null, the default, when the core keeps its own.
    virtual std::uint32_t* ClientPictureMemory(HWND window, int width, int height) {
        (void)window, (void)width, (void)height;
        return nullptr;
    }
    // The core is about to change the window's picture. A backend that may still be reading it
    // after PresentClient returned (the display server copying it on its own time) finishes
    // that read first.
    virtual void BeginClientChange(HWND window) { (void)window; }

    // Handles whatever native events are pending and returns at once. Input becomes posted
    // messages through the functions below: a menu item → PostCommand, the close button or the
    // window manager's close → PostCloseRequest, keys → PostKey / PostCharacter, an expose →
    // RequestRepaint, a dialog's buttons and keys → PostDialogCommand.
    virtual void PumpEvents() = 0;
    // Called by a modal loop that found nothing to do: waits until a native event could be pending
    // or up to `milliseconds` have passed, then returns (it need not pump). A backend with a
    // virtual clock advances it here.
    virtual void WaitEvents(std::uint32_t milliseconds) = 0;

    // Shows the modal dialog `dialog` (a window of the core's, its procedure already initialised)
    // above `owner` (may be null) and returns at once; the core runs the modal loop. Button
    // presses, Enter (the default button), Esc and the close button come back as
    // PostDialogCommand(dialog, id) with IDCANCEL for Esc and close.
    virtual bool OpenDialog(HWND dialog, HWND owner,
                            const NativeDialogDescription& description) = 0;
    // Removes the dialog's native window (EndDialog was called, or the owner is going away).
    virtual void CloseDialog(HWND dialog) = 0;

    // Shows a message box and returns the button pressed (IDOK for MB_OK boxes) once the user
    // closes it; 0 if it could not be shown. Texts are UTF-8; `type` is the MB_ bits (icon type in
    // MB_ICONMASK). May run native events meanwhile; input for the owner is refused by the core
    // while the box is up (the owner is disabled), and no window procedure runs until it returns.
    virtual int ShowMessageBox(HWND owner, const std::string& utf8Text,
                               const std::string& utf8Caption, UINT type) = 0;

    // The millisecond clock behind timeGetTime: unsigned 32-bit, wraps.
    virtual std::uint32_t Milliseconds() = 0;
    // Gives up the processor for about this long (Sleep). A virtual clock advances by it.
    virtual void SleepMilliseconds(std::uint32_t milliseconds) = 0;
    // Told whenever the number of outstanding timeBeginPeriod requests changes.
    virtual void TimerResolutionChanged(int outstandingRequests) { (void)outstandingRequests; }
};

// Defined by each backend library; the core calls it once, the first time it needs a backend.
std::unique_ptr<Backend> CreateBackend();

// The backend in use, created and started on first use. Start failure is fatal here: programs
// go through StartBackend first (the layer's main does), so this only fails for misconfigured
// builds, with a clear message on stderr and std::abort.
Backend& ActiveBackend();

// Creates and starts the backend if that has not happened yet. False, with the reason in *error,
// when it cannot start.
bool StartBackend(std::string* error);

// The program's start-up, for every main (the layer's own, the browser's, test programs'): starts
// the backend, then runs `entry` (the program's WinMain, which each main names, so the core never
// refers to it) with this module's instance, `commandLine` and SW_SHOWDEFAULT and returns its
// result. When the backend cannot start it says why on stderr, after "<programName>: cannot
// start: ", and returns 1 without running the program.
using ProgramEntry = int(WINAPI*)(HINSTANCE, HINSTANCE, LPSTR, int);
int RunProgram(ProgramEntry entry, const char* programName, const std::string& commandLine);

// The layer's one diagnostics path, for the core and every backend: the first time `key` is seen
// since the last core Reset, `message` goes to stderr after "kestrin platform: " and is kept for
// the core's Diagnostics(). For misuse the layer refuses and limits of what it offers, never for
// the program's own output.
void LogOnce(const std::string& key, const std::string& message);

// The calls a backend makes into the core. Each returns false (and posts nothing) for a window that
// is not alive, and for input to a window disabled by a modal dialog it owns, as a desktop ignores
// clicks on a window under a modal box.

// A menu item was chosen: WM_COMMAND with LOWORD(wParam) = id, HIWORD(wParam) = 0.
bool PostCommand(HWND window, std::uint16_t commandId);
// The close button or the window manager's close: WM_CLOSE (the window is not destroyed here).
bool PostCloseRequest(HWND window);
// A key went down: WM_KEYDOWN, or WM_SYSKEYDOWN when Alt is held (lParam bit 29 set) or for F10.
bool PostKey(HWND window, UINT virtualKey, bool alt);
// A character was typed: WM_CHAR, or WM_SYSCHAR with lParam bit 29 when Alt is held. `character`
// is its code in code page 932 (ASCII for the keys the program uses).
bool PostCharacter(HWND window, std::uint16_t character, bool alt);
// A dialog button, Enter (the default button's id) or Esc / close (IDCANCEL).
bool PostDialogCommand(HWND dialog, int id);
// The native window needs its picture again (expose): invalidates the whole client area, so
// WM_PAINT follows when the queue is idle.
bool RequestRepaint(HWND window);

// Code page 932 bytes to UTF-8, as glibc's iconv "CP932" converts them. A byte sequence that does
// not convert becomes U+FFFD and decoding goes on with the next byte; never fails.
std::string Cp932ToUtf8(std::string_view cp932);

// UTF-16 (the texts of compiled resources) to code page 932 bytes, as a system whose ANSI code
// page is 932 converts them. A character that code page 932 lacks, or half of a surrogate pair,
// becomes '?' as there; returns false when that happened, true when the text converted exactly.
bool Utf16ToCp932(std::u16string_view utf16, std::string* cp932);

// UTF-16 to UTF-8; half of a surrogate pair becomes U+FFFD. Never fails.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace kestrin::platform
