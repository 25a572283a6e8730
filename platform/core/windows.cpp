// Window classes, windows, the message queue, painting, default handling and accelerators.
//
// One queue serves the one thread. PeekMessageA lets the backend pump native events into it,
// then hands out at most one message: posted messages in order, then WM_QUIT, then WM_PAINT for
// the first visible window with an update region. WM_PAINT is never queued: it is produced from
// the update region for as long as the region is there, so a procedure that never validates it
// sees it again, as on the desktop. Window procedures may re-enter anything here (SendMessageA,
// DestroyWindow, UpdateWindow); records are looked up again after every call out.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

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
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

std::string Lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// What the frame, title bar and menu bar add around the client area, per side.
RECT FrameInsets(DWORD style, bool menu) {
    int frame = 0;
    if (style & WS_THICKFRAME) {
        frame = kSizingFrame;
    } else if (style & WS_DLGFRAME) {
        frame = kDialogFrame;
    } else if (style & WS_BORDER) {
        frame = kThinBorder;
    }
    RECT insets{frame, frame, frame, frame};
    if ((style & WS_CAPTION) == WS_CAPTION) {
        insets.top += kCaption;
    }
    if (menu) {
        insets.top += kMenuBar;
    }
    return insets;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return message >= filterMin && message <= filterMax;
}

RECT ClientRect(const WindowRecord& w) {
    return RECT{0, 0, w.clientWidth, w.clientHeight};
}

bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (IsEmpty(r)) {
        return RECT{0, 0, 0, 0};
    }
    return r;
}

RECT Union(const RECT& a, const RECT& b) {
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

WindowClassRecord* FindClass(LPCSTR name) {
    State& s = Core();
    if (name == nullptr) {
        return nullptr;
    }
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

// Input from the backend goes to live windows that no modal box of theirs has disabled.
bool AcceptsInput(HWND window, const char* what) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce(std::string(what) + ":dead", std::string(what) + ": no such window " +
                                                 HandleText(FromHandle(window)) +
                                                 "; input dropped");
        return false;
    }
    if (w->disabled > 0) {
        return false;  // under a modal box, as a desktop ignores clicks on the owner
    }
    return true;
}

LPARAM KeyLParam(bool alt) {
    LPARAM lParam = 1;  // repeat count
    if (alt) {
        lParam |= static_cast<LPARAM>(KF_ALTDOWN) << 16;
    }
    return lParam;
}

}  // namespace

WindowRecord* FindWindowRecord(HWND window) {
    State& s = Core();
    auto it = s.windows.find(FromHandle(window));
    return it == s.windows.end() ? nullptr : &it->second;
}

bool PostToQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = ActiveBackend().Milliseconds();
    Core().queue.push_back(msg);
    return true;
}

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
        for (auto& [value, w] : s.windows) {
            if (w.visible && w.invalid && !w.dialog && (window == nullptr || w.handle == window)) {
                *msg = MSG{};
                msg->hwnd = w.handle;
                msg->message = WM_PAINT;
                msg->time = ActiveBackend().Milliseconds();
                return true;  // stays until the update region is validated
            }
        }
    }
    return false;
}

bool EraseBackground(HWND window, const RECT& area) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        return false;
    }
    // A brush given as a system colour index plus one; solid brushes are not offered.
    auto value = FromHandle(w->background);
    std::uint32_t colour = 0;
    switch (value) {
        case COLOR_WINDOW + 1:
            colour = 0x00FFFFFF;
            break;
        case 15 + 1:  // the button face colour
            colour = 0x00F0F0F0;
            break;
        case 0:
            return false;
        default:
            LogOnce("erase:brush:" + std::to_string(value),
                    "background brush " + HandleText(value) + " is not a system colour we know");
            return false;
    }
    RECT r = Intersect(area, ClientRect(*w));
    for (int y = r.top; y < r.bottom; ++y) {
        auto row = w->picture.begin() + static_cast<std::ptrdiff_t>(y) * w->clientWidth;
        std::fill(row + r.left, row + r.right, colour);
    }
    return true;
}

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

int LiveWindowCount() {
    return static_cast<int>(Core().windows.size());
}

}  // namespace kestrin::platform::core

using namespace kestrin::platform;
using namespace kestrin::platform::core;

// ---- Classes and windows -----------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA)) {
        LogOnce("RegisterClassExA:size", "RegisterClassExA: missing record or wrong cbSize");
        return 0;
    }
    if (windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        IS_INTRESOURCE(windowClass->lpszClassName) || windowClass->lpszClassName[0] == '\0') {
        LogOnce("RegisterClassExA:fields", "RegisterClassExA: no procedure or no class name");
        return 0;
    }
    State& s = Core();
    std::string key = Lowercase(windowClass->lpszClassName);
    if (s.classes.count(key) != 0) {
        LogOnce("RegisterClassExA:twice:" + key, std::string("RegisterClassExA: class \"") +
                                                     windowClass->lpszClassName +
                                                     "\" is already registered");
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

    const MenuResource* classMenu = nullptr;
    if (cls->menuId != 0 && IsModuleInstance(cls->instance)) {
        classMenu = ModuleResources().FindMenu(cls->menuId);
        if (classMenu == nullptr) {
            LogOnce("CreateWindowExA:menu:" + std::to_string(cls->menuId),
                    "CreateWindowExA: class menu " + std::to_string(cls->menuId) +
                        " is not among the resources; the window has none");
        }
    }
    bool hasMenu = classMenu != nullptr && !classMenu->entries.empty();

    if (width == CW_USEDEFAULT) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    RECT insets = FrameInsets(style, hasMenu);
    int clientWidth = std::max(0, width - insets.left - insets.right);
    int clientHeight = std::max(0, height - insets.top - insets.bottom);

    State& s = Core();
    HWND handle = ToHandle<HWND>(NewHandle(HandleKind::Window));
    WindowRecord record;
    record.handle = handle;
    record.className = cls->name;
    record.procedure = cls->procedure;
    record.instance = instance;
    record.owner = parent;
    record.style = style & ~WS_VISIBLE;
    record.exStyle = exStyle;
    record.title = windowName == nullptr ? "" : windowName;
    record.clientWidth = clientWidth;
    record.clientHeight = clientHeight;
    record.background = cls->background;
    record.picture.assign(static_cast<std::size_t>(clientWidth) * clientHeight, 0);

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

    s.windows.emplace(FromHandle(handle), std::move(record));
    if (!ActiveBackend().CreateNativeWindow(handle, native)) {
        s.windows.erase(FromHandle(handle));
        LogOnce("CreateWindowExA:native", "CreateWindowExA: the backend could not make the window");
        return nullptr;
    }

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
    if (created == -1) {
        if (IsWindow(handle)) {
            DestroyWindow(handle);
        }
        return nullptr;
    }
    if (!IsWindow(handle)) {
        return nullptr;  // destroyed itself during WM_CREATE
    }
    if (style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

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
    w->destroying = true;

    // Owned windows (an open modal box) go first, as on the desktop.
    std::vector<HWND> owned;
    for (auto& [value, other] : Core().windows) {
        if (other.owner == window) {
            owned.push_back(other.handle);
        }
    }
    for (HWND o : owned) {
        if (IsWindow(o)) {
            DestroyWindow(o);
        }
    }

    w = FindWindowRecord(window);
    if (w == nullptr) {
        return TRUE;
    }
    if (w->visible) {
        w->visible = false;
        if (!w->dialog) {
            ActiveBackend().ShowNativeWindow(window, false);
        }
    }
    SendMessageA(window, WM_DESTROY, 0, 0);

    w = FindWindowRecord(window);
    if (w == nullptr) {
        return TRUE;
    }
    State& s = Core();
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [window](const MSG& m) { return m.hwnd == window; }),
                  s.queue.end());
    ReleaseWindowDcs(window);
    if (w->dialog) {
        if (w->dialog->nativeOpen) {
            w->dialog->nativeOpen = false;
            ActiveBackend().CloseDialog(window);
        }
    } else {
        ActiveBackend().DestroyNativeWindow(window);
    }
    s.windows.erase(FromHandle(window));
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return FindWindowRecord(window) != nullptr ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int showCommand) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("ShowWindow:dead", "ShowWindow: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    BOOL wasVisible = w->visible ? TRUE : FALSE;
    bool visible = showCommand != SW_HIDE;
    if (visible == w->visible) {
        return wasVisible;
    }
    w->visible = visible;
    if (visible) {
        w->style |= WS_VISIBLE;
        // A window that appears has nothing on screen yet: all of it needs painting.
        w->invalid = true;
        w->invalidRect = ClientRect(*w);
        w->erase = true;
    } else {
        w->style &= ~WS_VISIBLE;
    }
    if (!w->dialog) {
        ActiveBackend().ShowNativeWindow(window, visible);
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("UpdateWindow:dead",
                "UpdateWindow: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    if (w->visible && w->invalid && !w->dialog) {
        SendMessageA(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    if (window == nullptr) {
        // Every window, as the desktop does for a null window.
        for (auto& [value, w] : Core().windows) {
            InvalidateRect(w.handle, rect, erase);
        }
        return TRUE;
    }
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("InvalidateRect:dead",
                "InvalidateRect: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    RECT area = rect == nullptr ? ClientRect(*w) : Intersect(*rect, ClientRect(*w));
    if (IsEmpty(area)) {
        return TRUE;
    }
    w->invalidRect = w->invalid ? Union(w->invalidRect, area) : area;
    w->invalid = true;
    if (erase) {
        w->erase = true;
    }
    return TRUE;
}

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

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || buffer == nullptr || size <= 0) {
        return 0;
    }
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

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    if (rect == nullptr) {
        return FALSE;
    }
    RECT insets = FrameInsets(style, menu != FALSE);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

// ---- Messages ----------------------------------------------------------------------------------

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr) {
        LogOnce("PeekMessageA:null", "PeekMessageA: no message record");
        return FALSE;
    }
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
    if (w == nullptr || w->disabled > 0) {
        return 0;
    }
    const AcceleratorTable* entries = ModuleResources().FindAccelerators(it->second.second);
    if (entries == nullptr) {
        return 0;
    }
    bool alt = (HIWORD(static_cast<std::uintptr_t>(msg->lParam)) & KF_ALTDOWN) != 0;
    for (const Accelerator& a : entries->entries) {
        if (a.key == msg->wParam && a.alt == alt) {
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(a.command, 1), 0);
            return 1;
        }
    }
    return 0;
}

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
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                SendMessageA(window, WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            if (BeginPaint(window, &paint) != nullptr) {
                EndPaint(window, &paint);
            }
            return 0;
        }
        case WM_ERASEBKGND: {
            // Erases what the DC may draw on: the paint area of a paint DC, all of a window DC.
            HWND owner = nullptr;
            RECT area{};
            if (!DcClipRect(ToHandle<HDC>(wParam), &owner, &area) || owner != window) {
                return 0;
            }
            return EraseBackground(window, area) ? 1 : 0;
        }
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

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != nullptr && FindWindowRecord(window) == nullptr) {
        LogOnce("PostMessageA:dead",
                "PostMessageA: no such window " + HandleText(FromHandle(window)));
        return FALSE;
    }
    return PostToQueue(window, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr) {
        LogOnce("SendMessageA:dead",
                "SendMessageA: no such window " + HandleText(FromHandle(window)));
        return 0;
    }
    WNDPROC procedure = w->procedure;
    return procedure(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    State& s = Core();
    s.quitPosted = true;
    s.quitCode = exitCode;
}

// ---- Painting ----------------------------------------------------------------------------------

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || paint == nullptr) {
        LogOnce("BeginPaint:dead", "BeginPaint: no such window or no paint record");
        return nullptr;
    }
    RECT area = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
    bool erase = w->erase;
    // Validate first: whatever the procedure invalidates from here on is a new paint.
    w->invalid = false;
    w->erase = false;
    HDC dc = CreatePaintDc(window, area);
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->rcPaint = area;
    if (erase) {
        LRESULT erased = SendMessageA(window, WM_ERASEBKGND, FromHandle(dc), 0);
        paint->fErase = erased ? FALSE : TRUE;  // still to be erased by the procedure
    }
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint == nullptr) {
        return FALSE;
    }
    return EndPaintDc(window, paint->hdc) ? TRUE : FALSE;
}

// ---- Calls from backends -----------------------------------------------------------------------

namespace kestrin::platform {

bool PostCommand(HWND window, std::uint16_t commandId) {
    if (!AcceptsInput(window, "PostCommand")) {
        return false;
    }
    return PostToQueue(window, WM_COMMAND, MAKEWPARAM(commandId, 0), 0);
}

bool PostCloseRequest(HWND window) {
    if (!AcceptsInput(window, "PostCloseRequest")) {
        return false;
    }
    return PostToQueue(window, WM_CLOSE, 0, 0);
}

bool PostKey(HWND window, UINT virtualKey, bool alt) {
    if (!AcceptsInput(window, "PostKey")) {
        return false;
    }
    UINT message = (alt || virtualKey == VK_F10) ? WM_SYSKEYDOWN : WM_KEYDOWN;
    return PostToQueue(window, message, virtualKey, KeyLParam(alt));
}

bool PostCharacter(HWND window, std::uint16_t character, bool alt) {
    if (!AcceptsInput(window, "PostCharacter")) {
        return false;
    }
    return PostToQueue(window, alt ? WM_SYSCHAR : WM_CHAR, character, KeyLParam(alt));
}

bool PostDialogCommand(HWND dialog, int id) {
    if (!AcceptsInput(dialog, "PostDialogCommand")) {
        return false;
    }
    if (!FindWindowRecord(dialog)->dialog) {
        LogOnce("PostDialogCommand:notdialog", "PostDialogCommand: the window is not a dialog");
        return false;
    }
    return PostToQueue(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

bool RequestRepaint(HWND window) {
    if (FindWindowRecord(window) == nullptr) {
        return false;
    }
    return InvalidateRect(window, nullptr, FALSE) != FALSE;
}

}  // namespace kestrin::platform
