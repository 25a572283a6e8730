// GDI objects as tracked handles: device contexts, DIB sections, fonts, selection and BitBlt.
//
// Every object lives in one table keyed by its handle token. A DC draws on a surface: a memory DC
// on the bitmap selected into it, a window or paint DC on the window's client picture (a paint DC
// only inside its paint rectangle). The screen DC has no surface of ours; it serves only as the
// DC others are made compatible with. A memory DC starts with the stock 1 × 1 bitmap and the stock
// font selected, as on the desktop; stock objects are never deleted and not counted.
//
// Misuse is refused with the call's failure value and one diagnostic: a dead or foreign handle,
// deleting an object still selected into a DC, deleting twice, selecting a bitmap into a second
// DC, releasing a DC through the wrong call.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "platform/core/client_picture.h"
#include "platform/core/core.h"
#include "platform/core/state.h"

namespace kestrin::platform::core {

namespace {

enum class GdiKind { MemoryDc, WindowDc, ScreenDc, PaintDc, Bitmap, Font };

struct GdiObject {
    GdiKind kind = GdiKind::Bitmap;
    bool stock = false;
    // DCs.
    HWND window = nullptr;      // window and paint DCs
    RECT clip{};                // paint DCs: where it may draw, in client coordinates
    std::uintptr_t bitmap = 0;  // memory DCs: the selected bitmap
    std::uintptr_t font = 0;    // the selected font
    // Bitmaps.
    int width = 0;
    int height = 0;  // rows, always positive
    bool topDown = true;
    std::unique_ptr<std::uint32_t[]> bits;
    int selections = 0;  // DCs holding it: at most one for a bitmap, any number for a font
    // Fonts.
    LOGFONTA logFont{};
};

struct GdiState {
    std::map<std::uintptr_t, GdiObject> objects;
    std::uintptr_t stockBitmap = 0;
    std::uintptr_t stockFont = 0;
    int failDibSections = 0;
};

GdiState& Gdi() {
    static GdiState state;
    return state;
}

// The new object's handle; 0 (and the object dropped) when no handle value is free.
std::uintptr_t AddObject(GdiObject object) {
    std::uintptr_t handle = NewHandle(HandleKind::Gdi);
    if (handle != 0) {
        Gdi().objects.emplace(handle, std::move(object));
    }
    return handle;
}

// False when one of them could not be made (no handle value free); it is tried again next time.
bool EnsureStockObjects() {
    GdiState& g = Gdi();
    if (g.stockBitmap == 0) {
        GdiObject bitmap;
        bitmap.kind = GdiKind::Bitmap;
        bitmap.stock = true;
        bitmap.width = 1;
        bitmap.height = 1;
        bitmap.bits = std::make_unique<std::uint32_t[]>(1);  // one black pixel
        g.stockBitmap = AddObject(std::move(bitmap));
    }
    if (g.stockFont == 0) {
        GdiObject font;
        font.kind = GdiKind::Font;
        font.stock = true;
        font.logFont.lfHeight = 16;
        font.logFont.lfWeight = FW_NORMAL;
        std::strcpy(font.logFont.lfFaceName, "System");
        g.stockFont = AddObject(std::move(font));
    }
    return g.stockBitmap != 0 && g.stockFont != 0;
}

GdiObject* Find(std::uintptr_t handle) {
    auto& objects = Gdi().objects;
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : &it->second;
}

bool IsDc(const GdiObject& o) {
    return o.kind == GdiKind::MemoryDc || o.kind == GdiKind::WindowDc ||
           o.kind == GdiKind::ScreenDc || o.kind == GdiKind::PaintDc;
}

GdiObject* FindDc(HDC dc, const char* call) {
    GdiObject* o = Find(FromHandle(dc));
    if (o == nullptr || !IsDc(*o)) {
        LogOnce(std::string(call) + ":dc", std::string(call) + ": " + HandleText(FromHandle(dc)) +
                                               " is not a live device context");
        return nullptr;
    }
    return o;
}

void Erase(std::uintptr_t handle) {
    Gdi().objects.erase(handle);
}

// Deselects whatever a memory DC holds so the objects are free again.
void ReleaseSelections(GdiObject& dc) {
    for (std::uintptr_t held : {dc.bitmap, dc.font}) {
        if (GdiObject* o = Find(held); o != nullptr && o->selections > 0) {
            --o->selections;
        }
    }
    dc.bitmap = 0;
    dc.font = 0;
}

// Where a DC's pixels are. Row r of the surface starts at origin + r × rowStep.
struct Surface {
    std::uint32_t* origin = nullptr;
    std::ptrdiff_t rowStep = 0;
    int width = 0;
    int height = 0;
    RECT clip{};  // the part that may be written
};

bool SurfaceOf(const GdiObject& dc, Surface* surface) {
    switch (dc.kind) {
        case GdiKind::MemoryDc: {
            GdiObject* bitmap = Find(dc.bitmap);
            if (bitmap == nullptr || bitmap->bits == nullptr) {
                return false;
            }
            surface->width = bitmap->width;
            surface->height = bitmap->height;
            if (bitmap->topDown) {
                surface->origin = bitmap->bits.get();
                surface->rowStep = bitmap->width;
            } else {
                // Bottom-up: the first row in memory is the bottom row of the picture.
                surface->origin = bitmap->bits.get() +
                                  static_cast<std::ptrdiff_t>(bitmap->height - 1) * bitmap->width;
                surface->rowStep = -static_cast<std::ptrdiff_t>(bitmap->width);
            }
            surface->clip = RECT{0, 0, bitmap->width, bitmap->height};
            return true;
        }
        case GdiKind::WindowDc:
        case GdiKind::PaintDc: {
            WindowRecord* w = FindWindowRecord(dc.window);
            std::uint32_t* pixels = ClientPicturePixels(dc.window);
            if (w == nullptr || pixels == nullptr) {
                return false;
            }
            surface->origin = pixels;
            surface->rowStep = w->clientWidth;
            surface->width = w->clientWidth;
            surface->height = w->clientHeight;
            surface->clip = RECT{0, 0, w->clientWidth, w->clientHeight};
            if (dc.kind == GdiKind::PaintDc) {
                surface->clip.left = std::max(surface->clip.left, dc.clip.left);
                surface->clip.top = std::max(surface->clip.top, dc.clip.top);
                surface->clip.right = std::min(surface->clip.right, dc.clip.right);
                surface->clip.bottom = std::min(surface->clip.bottom, dc.clip.bottom);
            }
            return true;
        }
        default:
            return false;
    }
}

int& CountFor(GdiCounts& counts, GdiKind kind) {
    switch (kind) {
        case GdiKind::MemoryDc:
            return counts.memoryDcs;
        case GdiKind::WindowDc:
        case GdiKind::ScreenDc:
            return counts.windowDcs;
        case GdiKind::PaintDc:
            return counts.paintDcs;
        case GdiKind::Bitmap:
            return counts.bitmaps;
        case GdiKind::Font:
        default:
            return counts.fonts;
    }
}

}  // namespace

bool IsLiveGdiObject(std::uintptr_t value) {
    return Gdi().objects.contains(value);
}

GdiCounts LiveGdiObjects() {
    GdiCounts counts;
    for (auto& [handle, o] : Gdi().objects) {
        if (!o.stock) {
            ++CountFor(counts, o.kind);
        }
    }
    return counts;
}

void FailDibSections(int count) {
    Gdi().failDibSections = std::max(0, count);
}

void ResetGdi() {
    GdiState& g = Gdi();
    g.objects.clear();
    g.stockBitmap = 0;
    g.stockFont = 0;
    g.failDibSections = 0;
}

HDC CreatePaintDc(HWND window, const RECT& clip) {
    if (!EnsureStockObjects()) {
        return nullptr;
    }
    GdiObject dc;
    dc.kind = GdiKind::PaintDc;
    dc.window = window;
    dc.clip = clip;
    dc.font = Gdi().stockFont;
    return ToHandle<HDC>(AddObject(std::move(dc)));
}

bool ReleasePaintDc(HWND window, HDC dc) {
    GdiObject* o = Find(FromHandle(dc));
    if (o == nullptr || o->kind != GdiKind::PaintDc || o->window != window) {
        LogOnce("EndPaint:dc",
                "EndPaint: " + HandleText(FromHandle(dc)) + " is not a paint DC of this window");
        return false;
    }
    ReleaseSelections(*o);
    Erase(FromHandle(dc));
    return true;
}

bool DcClipRect(HDC dc, HWND* window, RECT* clip) {
    GdiObject* o = Find(FromHandle(dc));
    if (o == nullptr || (o->kind != GdiKind::PaintDc && o->kind != GdiKind::WindowDc)) {
        return false;
    }
    WindowRecord* w = FindWindowRecord(o->window);
    if (w == nullptr) {
        return false;
    }
    *window = o->window;
    *clip = o->kind == GdiKind::PaintDc ? o->clip : RECT{0, 0, w->clientWidth, w->clientHeight};
    return true;
}

void ReleaseWindowDcs(HWND window) {
    auto& objects = Gdi().objects;
    for (auto it = objects.begin(); it != objects.end();) {
        const GdiObject& o = it->second;
        if ((o.kind == GdiKind::WindowDc || o.kind == GdiKind::PaintDc) && o.window == window) {
            LogOnce("DestroyWindow:dcs",
                    "DestroyWindow: the window still had DCs; they are released with it");
            ReleaseSelections(it->second);
            it = objects.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kestrin::platform::core

using namespace kestrin::platform;
using namespace kestrin::platform::core;

HDC GetDC(HWND window) {
    if (!EnsureStockObjects()) {
        return nullptr;
    }
    GdiObject dc;
    dc.font = Gdi().stockFont;
    if (window == nullptr) {
        dc.kind = GdiKind::ScreenDc;
    } else {
        if (FindWindowRecord(window) == nullptr) {
            LogOnce("GetDC:dead", "GetDC: no such window " + HandleText(FromHandle(window)));
            return nullptr;
        }
        dc.kind = GdiKind::WindowDc;
        dc.window = window;
    }
    return ToHandle<HDC>(AddObject(std::move(dc)));
}

int ReleaseDC(HWND window, HDC dc) {
    GdiObject* o = Find(FromHandle(dc));
    if (o == nullptr || (o->kind != GdiKind::WindowDc && o->kind != GdiKind::ScreenDc) ||
        o->window != window) {
        LogOnce("ReleaseDC:dc", "ReleaseDC: " + HandleText(FromHandle(dc)) +
                                    " is not a DC that GetDC gave for this window");
        return 0;
    }
    ReleaseSelections(*o);
    Erase(FromHandle(dc));
    return 1;
}

HDC CreateCompatibleDC(HDC dc) {
    if (dc != nullptr && FindDc(dc, "CreateCompatibleDC") == nullptr) {
        return nullptr;
    }
    if (!EnsureStockObjects()) {
        return nullptr;
    }
    GdiObject memory;
    memory.kind = GdiKind::MemoryDc;
    memory.bitmap = Gdi().stockBitmap;
    memory.font = Gdi().stockFont;
    return ToHandle<HDC>(AddObject(std::move(memory)));
}

BOOL DeleteDC(HDC dc) {
    GdiObject* o = FindDc(dc, "DeleteDC");
    if (o == nullptr) {
        return FALSE;
    }
    if (o->kind != GdiKind::MemoryDc) {
        LogOnce("DeleteDC:kind",
                "DeleteDC: a DC from GetDC or BeginPaint is given back with "
                "ReleaseDC or EndPaint");
        return FALSE;
    }
    // Whatever is still selected becomes free again; deleting it is still the caller's job.
    ReleaseSelections(*o);
    Erase(FromHandle(dc));
    return TRUE;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    (void)offset;
    if (bits != nullptr) {
        *bits = nullptr;
    }
    if (dc != nullptr && FindDc(dc, "CreateDIBSection") == nullptr) {
        return nullptr;
    }
    if (info == nullptr) {
        LogOnce("CreateDIBSection:info", "CreateDIBSection: no bitmap description");
        return nullptr;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 ||
        h.biCompression != BI_RGB || usage != DIB_RGB_COLORS) {
        LogOnce("CreateDIBSection:format",
                "CreateDIBSection: only 32-bit BI_RGB sections with DIB_RGB_COLORS are offered");
        return nullptr;
    }
    if (section != nullptr) {
        LogOnce("CreateDIBSection:section",
                "CreateDIBSection: file-mapping sections are not offered");
        return nullptr;
    }
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min()) {
        LogOnce("CreateDIBSection:size", "CreateDIBSection: width and height must be nonzero");
        return nullptr;
    }
    std::uint64_t width = static_cast<std::uint64_t>(h.biWidth);
    std::uint64_t height = static_cast<std::uint64_t>(
        h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight);
    constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;  // 1 GiB of pixels
    if (width * height > kMaxPixels) {
        LogOnce("CreateDIBSection:large", "CreateDIBSection: the section is too large");
        return nullptr;
    }
    GdiState& g = Gdi();
    if (g.failDibSections > 0) {
        --g.failDibSections;
        return nullptr;
    }
    GdiObject bitmap;
    bitmap.kind = GdiKind::Bitmap;
    bitmap.width = static_cast<int>(width);
    bitmap.height = static_cast<int>(height);
    bitmap.topDown = h.biHeight < 0;
    bitmap.bits.reset(new (std::nothrow) std::uint32_t[width * height]());
    if (bitmap.bits == nullptr) {
        LogOnce("CreateDIBSection:memory", "CreateDIBSection: out of memory");
        return nullptr;
    }
    std::uint32_t* pixels = bitmap.bits.get();
    std::uintptr_t handle = AddObject(std::move(bitmap));
    if (handle != 0 && bits != nullptr) {
        *bits = pixels;
    }
    return ToHandle<HBITMAP>(handle);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (font == nullptr) {
        LogOnce("CreateFontIndirectA:null", "CreateFontIndirectA: no font description");
        return nullptr;
    }
    GdiObject object;
    object.kind = GdiKind::Font;
    object.logFont = *font;
    object.logFont.lfFaceName[LF_FACESIZE - 1] = '\0';  // an unterminated name stops here
    return ToHandle<HFONT>(AddObject(std::move(object)));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiObject* d = FindDc(dc, "SelectObject");
    if (d == nullptr) {
        return nullptr;
    }
    std::uintptr_t handle = FromHandle(object);
    GdiObject* o = Find(handle);
    if (o == nullptr || IsDc(*o)) {
        LogOnce("SelectObject:object",
                "SelectObject: " + HandleText(handle) + " is not a live bitmap or font");
        return nullptr;
    }
    if (o->kind == GdiKind::Bitmap && d->kind != GdiKind::MemoryDc) {
        LogOnce("SelectObject:windowdc", "SelectObject: bitmaps go only into memory DCs");
        return nullptr;
    }
    std::uintptr_t& slot = o->kind == GdiKind::Bitmap ? d->bitmap : d->font;
    if (slot == handle) {
        return object;
    }
    if (o->kind == GdiKind::Bitmap && !o->stock && o->selections > 0) {
        LogOnce("SelectObject:twice",
                "SelectObject: the bitmap is already selected into another DC");
        return nullptr;
    }
    std::uintptr_t previous = slot;
    if (GdiObject* p = Find(previous); p != nullptr && p->selections > 0) {
        --p->selections;
    }
    slot = handle;
    ++o->selections;
    return ToHandle<HGDIOBJ>(previous);
}

BOOL DeleteObject(HGDIOBJ object) {
    std::uintptr_t handle = FromHandle(object);
    GdiObject* o = Find(handle);
    if (o == nullptr || IsDc(*o)) {
        LogOnce("DeleteObject:dead", "DeleteObject: " + HandleText(handle) +
                                         " is not a live bitmap or font (deleted already?)");
        return FALSE;
    }
    if (o->stock) {
        return TRUE;  // stock objects outlive every caller; deleting one does nothing
    }
    if (o->selections > 0) {
        LogOnce("DeleteObject:selected",
                "DeleteObject: the object is still selected into a DC; select it out first");
        return FALSE;
    }
    Erase(handle);
    return TRUE;
}

BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, DWORD rop) {
    GdiObject* d = FindDc(destination, "BitBlt");
    GdiObject* s = FindDc(source, "BitBlt");
    if (d == nullptr || s == nullptr) {
        return FALSE;
    }
    if (rop != SRCCOPY) {
        LogOnce("BitBlt:rop", "BitBlt: only SRCCOPY is offered");
        return FALSE;
    }
    Surface to;
    Surface from;
    if (!SurfaceOf(*d, &to) || !SurfaceOf(*s, &from)) {
        LogOnce("BitBlt:surface",
                "BitBlt: a DC without pixels (the screen, or a window that is "
                "gone) cannot take part");
        return FALSE;
    }
    if (width <= 0 || height <= 0) {
        return TRUE;  // nothing to copy
    }
    // Clip in 64 bits so no coordinate arithmetic can overflow.
    std::int64_t dx0 = x, dy0 = y, sx0 = sourceX, sy0 = sourceY;
    std::int64_t w = width, h = height;
    auto clipAxis = [](std::int64_t& d0, std::int64_t& s0, std::int64_t& n, std::int64_t dMin,
                       std::int64_t dMax, std::int64_t sMin, std::int64_t sMax) {
        std::int64_t shift = std::max({std::int64_t{0}, dMin - d0, sMin - s0});
        d0 += shift;
        s0 += shift;
        n -= shift;
        n = std::min({n, dMax - d0, sMax - s0});
    };
    clipAxis(dx0, sx0, w, to.clip.left, to.clip.right, 0, from.width);
    clipAxis(dy0, sy0, h, to.clip.top, to.clip.bottom, 0, from.height);
    if (w <= 0 || h <= 0) {
        return TRUE;
    }
    if (d->kind == GdiKind::WindowDc || d->kind == GdiKind::PaintDc) {
        BeginClientPictureChange(d->window);
    }
    bool overlap = from.origin == to.origin;
    for (std::int64_t row = 0; row < h; ++row) {
        // Copying within one surface downwards must run from the bottom row up.
        std::int64_t r = (overlap && dy0 > sy0) ? h - 1 - row : row;
        std::uint32_t* out = to.origin + (dy0 + r) * to.rowStep + dx0;
        const std::uint32_t* in = from.origin + (sy0 + r) * from.rowStep + sx0;
        std::memmove(out, in, static_cast<std::size_t>(w) * sizeof(std::uint32_t));
    }
    if (d->kind == GdiKind::WindowDc) {
        PresentClientPicture(d->window);  // a window DC draws on the screen at once
    }
    return TRUE;
}
