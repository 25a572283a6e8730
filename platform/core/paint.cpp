// Painting: the update region (InvalidateRect), WM_PAINT sent at once (UpdateWindow), the paint
// DC's life (BeginPaint, EndPaint) and the default background erase. The picture itself is
// client_picture.cpp's.
//
// A window's update region is kept as its bounding box. BeginPaint validates it before the
// procedure draws, so whatever the procedure invalidates meanwhile is a new paint; EndPaint
// shows the picture. The queue (windows.cpp) makes WM_PAINT from the region while it stays.
#include <algorithm>
#include <string>

#include "platform/core/client_picture.h"
#include "platform/core/state.h"

namespace kestrin::platform::core {

namespace {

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

// Fills the area of the window's picture with the class background; false when the class has
// no brush we know.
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
    if (IsEmpty(r)) {
        return true;
    }
    std::uint32_t* pixels = BeginClientPictureChange(window);
    if (pixels == nullptr) {
        return true;
    }
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * w->clientWidth;
        std::fill(row + r.left, row + r.right, colour);
    }
    return true;
}

}  // namespace

LRESULT DefaultEraseBackground(HWND window, HDC dc) {
    // What the DC may draw on: the paint area of a paint DC, all of a window DC.
    HWND owner = nullptr;
    RECT area{};
    if (!DcClipRect(dc, &owner, &area) || owner != window) {
        return 0;
    }
    return EraseBackground(window, area) ? 1 : 0;
}

}  // namespace kestrin::platform::core

using namespace kestrin::platform;
using namespace kestrin::platform::core;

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

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    WindowRecord* w = FindWindowRecord(window);
    if (w == nullptr || paint == nullptr) {
        LogOnce("BeginPaint:dead", "BeginPaint: no such window or no paint record");
        return nullptr;
    }
    RECT area = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
    bool erase = w->erase;
    *paint = PAINTSTRUCT{};
    HDC dc = CreatePaintDc(window, area);
    if (dc == nullptr) {
        return nullptr;  // no handle for the DC: the update region stays for a later paint
    }
    // Validate before anything calls out: whatever the procedure invalidates is a new paint.
    w->invalid = false;
    w->erase = false;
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
    if (!ReleasePaintDc(window, paint->hdc) || FindWindowRecord(window) == nullptr) {
        return FALSE;
    }
    PresentClientPicture(window);
    return TRUE;
}
