// The common core's private state and the helpers its files share. One instance per process, on
// the program's one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"
#include "platform/core/core.h"
#include "platform/platform.h"

namespace kestrin::platform::core {

// Handles are tokens: a serial number shifted left, with the kind in the low bits. None of them
// is a pointer. Serials are not reused until they run out (never on 64-bit builds; after 2^28
// handles on 32-bit ones); after that NewHandle skips every value still live in a table below, so
// a handle in use is never given out twice, and fails (returns 0) when all of them are.
enum class HandleKind : std::uintptr_t {
    Window = 1,
    Instance = 2,
    Gdi = 3,
    Icon = 4,
    Cursor = 5,
    Accelerators = 6,
};
std::uintptr_t NewHandle(HandleKind kind);
// Whether a value is a live handle of its kind, for NewHandle once the serials have wrapped.
bool IsLiveInstance(std::uintptr_t value);
bool IsLiveGdiObject(std::uintptr_t value);
inline HandleKind KindOf(std::uintptr_t handle) {
    return static_cast<HandleKind>(handle & 0xF);
}
template <typename H>
H ToHandle(std::uintptr_t value) {
    return reinterpret_cast<H>(value);
}
template <typename H>
std::uintptr_t FromHandle(H handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

std::string HandleText(std::uintptr_t value);

// Class atoms run from here to 0xFFFF, as on the desktop.
constexpr ATOM kFirstClassAtom = 0xC000;

struct WindowClassRecord {
    ATOM atom = 0;
    std::string name;  // as registered; looked up without regard to ASCII case
    UINT style = 0;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    unsigned menuId = 0;  // 0: no class menu
};

struct DialogState {
    DLGPROC procedure = nullptr;
    unsigned templateId = 0;
    int defaultButtonId = IDOK;
    bool ended = false;
    INT_PTR result = 0;
    bool nativeOpen = false;  // the backend shows it
};

struct WindowRecord {
    HWND handle = nullptr;
    std::uint64_t created = 0;  // the order of creation: handle values follow it only until a wrap
    std::string className;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HWND owner = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;  // CP932
    int clientWidth = 0;
    int clientHeight = 0;
    HBRUSH background = nullptr;
    bool visible = false;
    bool invalid = false;  // has an update region
    RECT invalidRect{};    // its bounding box, in client coordinates
    bool erase = false;    // WM_ERASEBKGND due at the next BeginPaint
    bool destroying = false;
    int disabled = 0;  // modal boxes it owns that are open
    // The client picture (client_picture.h, which alone sets these): the memory the backend
    // offered, else ownPicture; null when the area is empty.
    std::uint32_t* picture = nullptr;
    std::vector<std::uint32_t> ownPicture;
    std::unique_ptr<DialogState> dialog;  // set for a modal dialog
};

struct State {
    std::map<std::string, WindowClassRecord> classes;  // keyed by the ASCII-lowercased name
    ATOM nextAtom = kFirstClassAtom;                   // 0 once all 16384 class atoms are given out
    std::map<std::uintptr_t, WindowRecord> windows;    // by handle, not in creation order
    std::uint64_t windowsCreated = 0;                  // numbers WindowRecord::created
    std::deque<MSG> queue;
    bool quitPosted = false;
    int quitCode = 0;
    std::map<std::uintptr_t, std::pair<HINSTANCE, unsigned>> icons;  // HICON → group
    std::map<std::pair<HINSTANCE, unsigned>, std::uintptr_t> iconByGroup;
    std::map<std::uintptr_t, std::pair<HINSTANCE, unsigned>> accelerators;  // HACCEL → table
    std::map<std::pair<HINSTANCE, unsigned>, std::uintptr_t> acceleratorsById;
    std::uintptr_t arrowCursor = 0;
    std::map<UINT, int> timerRequests;  // period → outstanding begins
    TimerCounts timerCounts;
};

inline RECT ClientRect(const WindowRecord& w) {
    return RECT{0, 0, w.clientWidth, w.clientHeight};
}

State& Core();
WindowRecord* FindWindowRecord(HWND window);
HINSTANCE ModuleInstance();
// True for the module's instance and for null, which names the module too.
bool IsModuleInstance(HINSTANCE instance);
// A resource named by number, or by "#123": the number; 0 when it is neither.
unsigned ResourceNumber(LPCSTR name);

// The GDI side of painting (gdi.cpp). A paint DC for BeginPaint may draw only inside `clip`;
// ReleasePaintDc frees it (false when `dc` is not that window's paint DC).
HDC CreatePaintDc(HWND window, const RECT& clip);
bool ReleasePaintDc(HWND window, HDC dc);
// The window a window or paint DC draws on and the rectangle it may draw in.
bool DcClipRect(HDC dc, HWND* window, RECT* clip);
// Removes every GDI object tied to a window that is going away.
void ReleaseWindowDcs(HWND window);
void ResetGdi();

// The message a modal loop takes next, like PeekMessageA with PM_REMOVE and no filter, but
// without pumping the backend.
bool TakeMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove);
// Posts without the input checks (used by the core itself).
bool PostToQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Painting (paint.cpp). DefWindowProcA's WM_ERASEBKGND: fills what `dc` may draw on with the class
// background; 1 when it did, 0 when the class has no brush we know or the DC is not the window's.
LRESULT DefaultEraseBackground(HWND window, HDC dc);

// A menu resource as the backend shows it.
std::vector<NativeMenuEntry> NativeMenu(const MenuResource& menu);

}  // namespace kestrin::platform::core
