// Window classes, windows, the message queue, default handling and accelerators. Painting is in
// paint.cpp, what backends call in backend_calls.cpp.
//
// One queue serves the one thread. PeekMessageA lets the backend pump native events into it,
// then hands out at most one message: posted messages in order, then WM_QUIT, then WM_PAINT for
// the first visible window with an update region. WM_PAINT is never queued: it is produced from
// the update region for as long as the region is there, so a procedure that never validates it
// sees it again, as on the desktop. Window procedures may re-enter anything here (SendMessageA,
// DestroyWindow, UpdateWindow); records are looked up again after every call out.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "platform/core/client_picture.h"
#include "platform/core/core.h"
#include "platform/core/state.h"

namespace kestrin::platform::core {

namespace {

// Our own window metrics. AdjustWindowRect and CreateWindowExA use the same numbers, so a window
// created from an adjusted rectangle gets exactly the client area that was asked for.
constexpr int kSizingFrame = 4;  // WS_THICKFRAME, each side
constexpr int kDialogFrame = 3;  // WS_DLGFRAME (part of WS_CAPTION), each side
constexpr int kThinBorder = 1;   // WS_BORDER alone
constexpr int kCaption = 20;     // title bar
constexpr int kMenuBar = 20;     // one row of menu bar
// The outer size for CW_USEDEFAULT; the frame still comes off it.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// The largest client side we make a picture for: X11 and most window systems stop at 32767, and
// 16384 × 16384 pixels are already 1 GiB.
constexpr std::int64_t kMaxClientSide = 16384;

std::string Lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast matters: tolower is undefined for negative values, which bytes from 0x80 up are
        // where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// What the frame, title bar and menu bar add around the client area, per side.
RECT FrameInsets(DWORD style, bool menu) {
    // Only the strongest border counts; they do not add up. With WS_THICKFRAME, WS_CAPTION and a
    // menu the top inset is 4 + 20 + 20 = 44 and the other three are 4.
    int frame = 0;
    if (style & WS_THICKFRAME) {
        frame = kSizingFrame;
    } else if (style & WS_DLGFRAME) {
        frame = kDialogFrame;
    } else if (style & WS_BORDER) {
        frame = kThinBorder;
    }
    RECT insets{frame, frame, frame, frame};
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Both must be set, or a plain bordered
    // window would be given a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        insets.top += kCaption;
    }
    if (menu) {
        insets.top += kMenuBar;
    }
    return insets;
}

// Both limits 0 means no filter; otherwise both ends are included.
bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return message >= filterMin && message <= filterMax;
}

// Takes a name or an atom. The pointer leads into the class map, whose entries stay in place while
// other classes are added.
WindowClassRecord* FindClass(LPCSTR name) {
    State& s = Core();
    if (name == nullptr) {
        return nullptr;
    }
    // An atom arrives as a small number in place of the pointer, so it must be recognised before
    // anything reads the name as text. The map is keyed by name, hence the walk over all classes.
    if (IS_INTRESOURCE(name)) {
        auto atom = static_cast<ATOM>(FromHandle(name));
        for (auto& [key, record] : s.classes) {
            if (record.atom == atom) {
                return &record;
            }
        }
        return nullptr;
    }
    auto it = s.classes.find(Lowercase(name));
    return it == s.classes.end() ? nullptr : &it->second;
}

}  // namespace

bool PostToQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != nullptr && FindWindowRecord(window) == nullptr) {
        return false;  // a message for a window that is gone would stay in the queue for ever
    }
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = ActiveBackend().Milliseconds();
    Core().queue.push_back(msg);
    return true;
}

// Without `remove` a queued message or the quit request stays and the next call finds it again. A
// queued message that the window or range filter rejects is passed over and keeps its place.
bool TakeMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    State& s = Core();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if ((window == nullptr || it->hwnd == window) &&
            InRange(it->message, filterMin, filterMax)) {
            *msg = *it;
            if (remove) {
                s.queue.erase(it);
            }
            return true;
        }
    }
    // The quit request is a flag, not a queue entry, so it waits until no queued message matches.
    // It belongs to no window: a caller that asks for one window's messages does not get it.
    if (s.quitPosted && window == nullptr && InRange(WM_QUIT, filterMin, filterMax)) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(s.quitCode);
        msg->time = ActiveBackend().Milliseconds();
        if (remove) {
            s.quitPosted = false;
        }
        return true;
    }
    if (InRange(WM_PAINT, filterMin, filterMax)) {
        // The earliest made: handle values are in creation order only until the serials wrap.
        const WindowRecord* first = nullptr;
        for (auto& [value, w] : s.windows) {
            // Hidden windows keep their update region but get no WM_PAINT until they are shown.
            // Modal dialogs are left out altogether.
            if (w.visible && w.invalid && !w.dialog && (window == nullptr || w.handle == window) &&
                (first == nullptr || w.created < first->created)) {
                first = &w;
            }
        }
        if (first != nullptr) {
            *msg = MSG{};
            msg->hwnd = first->handle;
            msg->message = WM_PAINT;
            msg->time = ActiveBackend().Milliseconds();
            return true;  // stays until the update region is validated
        }
    }
    return false;
}

// Calls itself for the entries below each popup, wrapping them as a menu of their own; an entry
// with nothing below it ends the descent. Texts change from CP932 to UTF-8 on the way.
std::vector<NativeMenuEntry> NativeMenu(const MenuResource& menu) {
    std::vector<NativeMenuEntry> out;
    for (const MenuEntry& e : menu.entries) {
        NativeMenuEntry n;
        n.text = Cp932ToUtf8(e.text);
        n.commandId = e.commandId;
        n.popup = e.popup;
        n.entries = NativeMenu(MenuResource{e.entries});
        out.push_back(std::move(n));
    }
    return out;
}

// Counts every record, modal dialogs and windows still inside WM_DESTROY included.
int LiveWindowCount() {
    return static_cast<int>(Core().windows.size());
}

}  // namespace kestrin::platform::core

using namespace kestrin::platform;
using namespace kestrin::platform::core;

// Returns the new class atom, or 0 when the class is refused. Every check comes before an atom is
// taken, so a refused call uses none up.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA)) {
        LogOnce("RegisterClassExA:size", "RegisterClassExA: missing record or wrong cbSize");
        return 0;
    }
    // The small-number test must come before the look at the first character: an atom in the name
    // field is not an address that can be read.
    if (windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        IS_INTRESOURCE(windowClass->lpszClassName) || windowClass->lpszClassName[0] == '\0') {
        LogOnce("RegisterClassExA:fields", "RegisterClassExA: no procedure or no class name");
        return 0;
    }
    State& s = Core();
    // Names that differ only in ASCII case share a key, so "Main" after "MAIN" is refused as a
    // duplicate.
    std::string key = Lowercase(windowClass->lpszClassName);
    if (s.classes.count(key) != 0) {
        LogOnce("RegisterClassExA:twice:" + key, std::string("RegisterClassExA: class \"") +
                                                     windowClass->lpszClassName +
                                                     "\" is already registered");
        return 0;
    }
    // ATOM has 16 bits, so the increment after 0xFFFF gives 0, which is below the first class
    // atom. From then on every registration stops here.
    if (s.nextAtom < kFirstClassAtom) {  // counted past 0xFFFF
        LogOnce("RegisterClassExA:atoms", "RegisterClassExA: no class atoms are left");
        return 0;
    }
    WindowClassRecord record;
    record.atom = s.nextAtom++;
    record.name = windowClass->lpszClassName;
    record.style = windowClass->style;
    record.procedure = windowClass->lpfnWndProc;
    record.instance = windowClass->hInstance;
    record.icon = windowClass->hIcon;
    record.smallIcon = windowClass->hIconSm;
    record.cursor = windowClass->hCursor;
    record.background = windowClass->hbrBackground;
    if (windowClass->lpszMenuName != nullptr) {
        record.menuId = ResourceNumber(windowClass->lpszMenuName);
        if (record.menuId == 0) {
            LogOnce("RegisterClassExA:menuname",
                    "RegisterClassExA: menus are named by number here; the class gets none");
        }
    }
    ATOM atom = record.atom;
    s.classes.emplace(key, std::move(record));
    return atom;
}

namespace {

// Goes from the handle to the group number noted for it, then to the module's resources. An
// unknown handle or a missing group gives an empty group, not a failure.
IconGroup IconGroupOf(HICON icon) {
    State& s = Core();
    auto it = s.icons.find(FromHandle(icon));
    if (it == s.icons.end()) {
        return {};
    }
    const IconGroup* group = ModuleResources().FindIconGroup(it->second.second);
    return group == nullptr ? IconGroup{} : *group;
}

}  // namespace

// Checks everything that can be refused first, then enters the record, makes the native window and
// the picture, sends WM_CREATE, and shows the window last. Null means that no window is left
// behind.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    WindowClassRecord* cls = FindClass(className);
    if (cls == nullptr) {
        LogOnce("CreateWindowExA:class", "CreateWindowExA: the class is not registered");
        return nullptr;
    }
    if (style & WS_CHILD) {
        LogOnce("CreateWindowExA:child", "CreateWindowExA: child windows are not offered");
        return nullptr;
    }
    if (menu != nullptr) {
        LogOnce("CreateWindowExA:menu",
                "CreateWindowExA: menu handles are not offered; the class menu applies");
        return nullptr;
    }
    if (parent != nullptr && FindWindowRecord(parent) == nullptr) {
        LogOnce("CreateWindowExA:owner", "CreateWindowExA: the owner window is not alive");
        return nullptr;
    }
    if (parent != nullptr && FindWindowRecord(parent)->destroying) {
        // Its owned windows are already gone or going: a new one would outlive it.
        LogOnce("CreateWindowExA:ownerdying",
                "CreateWindowExA: the owner window is being destroyed");
        return nullptr;
    }

    const MenuResource* classMenu = nullptr;
    // Menus come from the module's own resources, so a class registered for another instance gets
    // none.
    if (cls->menuId != 0 && IsModuleInstance(cls->instance)) {
        classMenu = ModuleResources().FindMenu(cls->menuId);
        if (classMenu == nullptr) {
            LogOnce("CreateWindowExA:menu:" + std::to_string(cls->menuId),
                    "CreateWindowExA: class menu " + std::to_string(cls->menuId) +
                        " is not among the resources; the window has none");
        }
    }
    // A menu without entries counts as no menu; otherwise the client area would lose 20 pixels to
    // a bar that is not passed to the backend.
    bool hasMenu = classMenu != nullptr && !classMenu->entries.empty();

    // The width alone decides: with CW_USEDEFAULT there, the given height is ignored too. A window
    // with WS_THICKFRAME and WS_CAPTION but no menu then gets a client area of 640 - 8 = 632 by
    // 480 - 24 - 4 = 452.
    if (width == CW_USEDEFAULT) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    // In 64 bits: the outer size may be anything an int holds, the frame is subtracted from it.
    RECT insets = FrameInsets(style, hasMenu);
    // An outer size smaller than the frame gives an empty client area, not a negative one.
    std::int64_t wideWidth =
        std::max<std::int64_t>(0, std::int64_t{width} - insets.left - insets.right);
    std::int64_t wideHeight =
        std::max<std::int64_t>(0, std::int64_t{height} - insets.top - insets.bottom);
    if (wideWidth > kMaxClientSide || wideHeight > kMaxClientSide) {
        LogOnce("CreateWindowExA:large",
                "CreateWindowExA: a client area of " + std::to_string(wideWidth) + " x " +
                    std::to_string(wideHeight) + " is larger than " +
                    std::to_string(kMaxClientSide) + " pixels a side; refused");
        return nullptr;
    }
    int clientWidth = static_cast<int>(wideWidth);
    int clientHeight = static_cast<int>(wideHeight);

    State& s = Core();
    HWND handle = ToHandle<HWND>(NewHandle(HandleKind::Window));
    if (handle == nullptr) {
        return nullptr;
    }
    WindowRecord record;
    record.handle = handle;
    // Counts from 1 and never follows the handle value; TakeMessage and DestroyWindow order
    // windows by it.
    record.created = ++s.windowsCreated;
    record.className = cls->name;
    record.procedure = cls->procedure;
    record.instance = instance;
    record.owner = parent;
    // The record starts out hidden whatever the caller asked for. ShowWindow sets the bit again at
    // the end, when the window really appears.
    record.style = style & ~WS_VISIBLE;
    record.exStyle = exStyle;
    record.title = windowName == nullptr ? "" : windowName;
    record.clientWidth = clientWidth;
    record.clientHeight = clientHeight;
    record.background = cls->background;

    NativeWindowDescription native;
    native.title = Cp932ToUtf8(record.title);
    native.className = Cp932ToUtf8(cls->name);
    native.style = style;
    native.exStyle = exStyle;
    native.x = x;
    native.y = y;
    native.clientWidth = clientWidth;
    native.clientHeight = clientHeight;
    if (hasMenu) {
        native.menu = NativeMenu(*classMenu);
    }
    native.icon = IconGroupOf(cls->icon);
    native.smallIcon = IconGroupOf(cls->smallIcon);

    // The record goes in before the backend is called, so the handle can already be looked up
    // while the native window is being made. If that fails the record is taken out again.
    s.windows.emplace(FromHandle(handle), std::move(record));
    if (!ActiveBackend().CreateNativeWindow(handle, native)) {
        s.windows.erase(FromHandle(handle));
        LogOnce("CreateWindowExA:native", "CreateWindowExA: the backend could not make the window");
        return nullptr;
    }
    // After the native window, because the backend may offer the memory for the picture; before
    // WM_CREATE, because the procedure may draw there.
    AllocateClientPicture(s.windows.at(FromHandle(handle)));

    // Lives on this stack frame, so the procedure may use it only during WM_CREATE. The sizes are
    // the outer ones, with CW_USEDEFAULT in the width already replaced.
    CREATESTRUCTA create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    create.style = static_cast<LONG>(style);
    create.lpszName = windowName;
    create.lpszClass = className;
    create.dwExStyle = exStyle;
    LRESULT created = SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    // The procedure refuses the window with -1. It may also have destroyed the window itself, so
    // the handle is tested before it is used again.
    if (created == -1) {
        if (IsWindow(handle)) {
            DestroyWindow(handle);
        }
        return nullptr;
    }
    if (!IsWindow(handle)) {
        return nullptr;  // destroyed itself during WM_CREATE
    }
    // Going through ShowWindow marks the whole client area for painting. If the procedure already
    // showed the window during WM_CREATE, this changes nothing.
    if (style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

// Destroys the owned windows, hides this one, sends WM_DESTROY, and only then drops messages, DCs,
// the native window and the record. The procedures that run in between may call back in, so the
// record is looked up again after them.
BOOL DestroyWindow(HWND window) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("DestroyWindow:dead",
                "DestroyWindow: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    if (w->destroying) {
        return FALSE;  // already on its way out (DestroyWindow from inside WM_DESTROY)
    }
    // Set before anything calls out: a nested DestroyWindow on this window returns at once, and
    // CreateWindowExA refuses new windows owned by it.
    w->destroying = true;

    // Owned windows (an open modal box) go first, as on the desktop.
    std::vector<std::pair<std::uint64_t, HWND>> owned;
    // Collected first and destroyed afterwards, because each DestroyWindow erases from the very
    // map this loop walks.
    for (auto& [value, other] : Core().windows) {
        if (other.owner == window) {
            owned.emplace_back(other.created, other.handle);
        }
    }
    std::sort(owned.begin(), owned.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });  // as made
    for (const auto& entry : owned) {
        HWND o = entry.second;
        // The WM_DESTROY handler of an earlier one may have destroyed this one as well.
        if (IsWindow(o)) {
            DestroyWindow(o);
        }
    }

    w = FindWindowRecord(window);
    if (w == nullptr) {
        return TRUE;
    }
    // Hidden before WM_DESTROY is sent, so a message loop run by the handler is given no WM_PAINT
    // for this window.
    if (w->visible) {
        w->visible = false;
        if (!w->dialog) {
            ActiveBackend().ShowNativeWindow(window, false);
        }
    }
    // The record is still there, so the handler can use the handle as usual, for instance to read
    // the title or the client size.
    SendMessageA(window, WM_DESTROY, 0, 0);

    w = FindWindowRecord(window);
    if (w == nullptr) {
        return TRUE;
    }
    State& s = Core();
    // After WM_DESTROY, so that messages posted by its handler go too; left in the queue they
    // would name a dead window. A PostQuitMessage from the handler survives, being a flag and not
    // a queue entry.
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [window](const MSG& m) { return m.hwnd == window; }),
                  s.queue.end());
    ReleaseWindowDcs(window);
    if (w->dialog) {
        // The flag is cleared before the backend is called, so the dialog already counts as closed
        // if that call leads back here.
        if (w->dialog->nativeOpen) {
            w->dialog->nativeOpen = false;
            ActiveBackend().CloseDialog(window);
        }
    } else {
        ActiveBackend().DestroyNativeWindow(window);
    }
    // Last, because the steps above still need the record; from here on IsWindow is false and `w`
    // dangles.
    s.windows.erase(FromHandle(window));
    return TRUE;
}

// Stays true throughout WM_DESTROY, until DestroyWindow erases the record.
BOOL IsWindow(HWND window) {
    return FindWindowRecord(window) != nullptr ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked. SW_HIDE hides; every
// other command simply shows.
BOOL ShowWindow(HWND window, int showCommand) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("ShowWindow:dead", "ShowWindow: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    bool visible = showCommand != SW_HIDE;
    // Showing a window that is already visible adds no new paint.
    if (visible == w->visible) {
        return wasVisible;
    }
    w->visible = visible;
    if (visible) {
        w->style |= WS_VISIBLE;
        // A window that appears has nothing on screen yet: all of it needs painting.
        w->invalid = true;
        w->invalidRect = ClientRect(*w);
        // With this set, the next BeginPaint sends WM_ERASEBKGND before the procedure draws.
        w->erase = true;
    } else {
        w->style &= ~WS_VISIBLE;
    }
    if (!w->dialog) {
        ActiveBackend().ShowNativeWindow(window, visible);
    }
    return wasVisible;
}

// Only sends WM_SETTEXT. The stored title changes when the message reaches DefWindowProcA; a
// procedure that handles it itself decides both the title and the result.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
    if (FindWindowRecord(window) == nullptr) {
        LogOnce("SetWindowTextA:dead",
                "SetWindowTextA: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    return SendMessageA(window, WM_SETTEXT, 0,
                        reinterpret_cast<LPARAM>(text == nullptr ? "" : text))
               ? TRUE
               : FALSE;
}

// Reads the stored title directly, without sending a message, and returns the bytes copied without
// the terminator.
int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || buffer == nullptr || size <= 0) {
        return 0;
    }
    // One byte is kept for the terminator: a size of 5 copies at most 4 bytes. A size of 0 was
    // turned away above, so the subtraction cannot go negative.
    std::size_t n = std::min(w->title.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, w->title.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

BOOL GetClientRect(HWND window, RECT* rect) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || rect == nullptr) {
        return FALSE;
    }
    *rect = ClientRect(*w);
    return TRUE;
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

// The reverse of the subtraction in CreateWindowExA. With WS_THICKFRAME, WS_CAPTION and a menu, 0,
// 0, 640, 480 grows to -4, -44, 644, 484, which is 648 by 528; taking off 8 and 48 there gives 640
// by 480 again.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    if (rect == nullptr) {
        return FALSE;
    }
    RECT insets = FrameInsets(style, menu != FALSE);
    // A rectangle whose grown edges no longer fit a LONG is refused and left as it was.
    const std::int64_t edges[4] = {
        std::int64_t{rect->left} - insets.left, std::int64_t{rect->top} - insets.top,
        std::int64_t{rect->right} + insets.right, std::int64_t{rect->bottom} + insets.bottom};
    for (std::int64_t e : edges) {
        if (e < std::numeric_limits<LONG>::min() || e > std::numeric_limits<LONG>::max()) {
            LogOnce("AdjustWindowRect:range",
                    "AdjustWindowRect: the grown rectangle does not fit 32 bits; refused");
            return FALSE;
        }
    }
    *rect = RECT{static_cast<LONG>(edges[0]), static_cast<LONG>(edges[1]),
                 static_cast<LONG>(edges[2]), static_cast<LONG>(edges[3])};
    return TRUE;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr) {
        LogOnce("PeekMessageA:null", "PeekMessageA: no message record");
        return FALSE;
    }
    // Pumped before the queue is searched, so native events that have just arrived can be returned
    // by this same call. The window is checked afterwards, as it may be gone by then.
    ActiveBackend().PumpEvents();
    if (window != nullptr && FindWindowRecord(window) == nullptr) {
        return FALSE;
    }
    return TakeMessage(msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                          : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    // Backends post the character messages along with the keys, so there is nothing to add; the
    // result says whether this was a key message that could have produced one.
    if (msg == nullptr) {
        return FALSE;
    }
    return (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

// Calls the procedure before it returns and passes on its result. WM_QUIT carries no window and so
// ends at the first test.
LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) {
        return 0;  // thread messages have no procedure to go to
    }
    if (FindWindowRecord(msg->hwnd) == nullptr) {
        LogOnce("DispatchMessageA:dead", "DispatchMessageA: message " +
                                             std::to_string(msg->message) +
                                             " for a window that is gone; dropped");
        return 0;
    }
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Matches characters, not key presses: table keys are compared with the code in WM_CHAR or
// WM_SYSCHAR. A result of 1 means the command has been sent and the message should not be
// dispatched as well.
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg) {
    if (msg == nullptr || (msg->message != WM_CHAR && msg->message != WM_SYSCHAR)) {
        return 0;
    }
    State& s = Core();
    auto it = s.accelerators.find(FromHandle(table));
    if (it == s.accelerators.end()) {
        if (table != nullptr) {
            LogOnce("TranslateAcceleratorA:table",
                    "TranslateAcceleratorA: unknown table " + HandleText(FromHandle(table)));
        }
        return 0;
    }
    WindowRecord* w = FindWindowRecord(window);
    // While a modal box owned by the window is open, its accelerators are off.
    if (w == nullptr || w->disabled > 0) {
        return 0;
    }
    const AcceleratorTable* entries = ModuleResources().FindAccelerators(it->second.second);
    if (entries == nullptr) {
        return 0;
    }
    bool alt = (HIWORD(static_cast<std::uintptr_t>(msg->lParam)) & KF_ALTDOWN) != 0;
    for (const Accelerator& a : entries->entries) {
        // Alt must match both ways: an entry without Alt does not answer to the key with Alt held.
        // The first match wins.
        if (a.key == msg->wParam && a.alt == alt) {
            // The 1 in the high word tells the procedure that the command came from an
            // accelerator: command 101 arrives as 0x00010065.
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(a.command, 1), 0);
            return 1;
        }
    }
    return 0;
}

// Closing goes step by step: Alt+F4 becomes WM_SYSCOMMAND, that becomes WM_CLOSE, and that
// destroys the window. The first two steps are sent through the window's own procedure, so it can
// stop the close at either.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4 &&
                (HIWORD(static_cast<std::uintptr_t>(lParam)) & KF_ALTDOWN) != 0) {
                SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are not part of its number, so 0xF063 still
            // counts as SC_CLOSE, 0xF060.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                SendMessageA(window, WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // Draws nothing beyond the background, but BeginPaint validates the update region;
            // without it the same WM_PAINT would be produced again and again.
            if (BeginPaint(window, &paint) != nullptr) {
                EndPaint(window, &paint);
            }
            return 0;
        }
        case WM_ERASEBKGND:
            return DefaultEraseBackground(window, ToHandle<HDC>(wParam));
        case WM_SETTEXT: {
            WindowRecord* w = FindWindowRecord(window);
            if (w == nullptr) {
                return FALSE;
            }
            auto text = reinterpret_cast<LPCSTR>(lParam);
            w->title = text == nullptr ? "" : text;
            if (!w->dialog) {
                ActiveBackend().SetNativeTitle(window, Cp932ToUtf8(w->title));
            }
            return TRUE;
        }
        default:
            return 0;
    }
}

// A null window is allowed and posts a message that belongs to no window. PostToQueue repeats the
// check for a dead window but does not log it.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != nullptr && FindWindowRecord(window) == nullptr) {
        LogOnce("PostMessageA:dead",
                "PostMessageA: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    return PostToQueue(window, message, wParam, lParam) ? TRUE : FALSE;
}

// Calls the procedure directly, past the queue, so a sent message overtakes those already posted.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("SendMessageA:dead",
                "SendMessageA: no such window " + HandleText(FromHandle(window)));
        return 0;
    }
    WNDPROC procedure = w->procedure;
    // The procedure may destroy the window, so the record must not be used after this call.
    return procedure(window, message, wParam, lParam);
}

// Only notes the request: TakeMessage turns it into WM_QUIT once no queued message matches. A
// second call before that replaces the exit code.
void PostQuitMessage(int exitCode) {
    State& s = Core();
    s.quitPosted = true;
    s.quitCode = exitCode;
}
