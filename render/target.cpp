// The render target: construction, the DIB-section surface with its depth and span buffers, the
// font, clearing, and presenting with the frame-rate title. The only file of render/ that talks
// to the platform layer.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/platform.h"
#include "render/raster.h"
#include "render/renderer.h"
#include "render/surface_fill.h"

namespace {

// The error box shown when the offscreen surface cannot be made (code page 932):
// "オフスクリーン関連の生成に失敗しました。\nこれ以上の続行は無理です。（ｊ－ｊ\n
// 申し訳ないですが、強制終了します。"
constexpr char kSurfaceErrorText[] =
    "\x83\x49\x83\x74\x83\x58\x83\x4e\x83\x8a\x81\x5b\x83\x93\x8a\xd6\x98\x41\x82\xcc\x90\xb6"
    "\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42"
    "\n"
    "\x82\xb1\x82\xea\x88\xc8\x8f\xe3\x82\xcc\x91\xb1\x8d\x73\x82\xcd\x96\xb3\x97\x9d\x82\xc5"
    "\x82\xb7\x81\x42\x81\x69\x82\x8a\x81\x7c\x82\x8a"
    "\n"
    "\x90\x5c\x82\xb5\x96\xf3\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xaa\x81\x41\x8b\xad\x90\xa7"
    "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x81\x42";

// Its caption: "レンダラーの初期化に失敗".
constexpr char kSurfaceErrorCaption[] =
    "\x83\x8c\x83\x93\x83\x5f\x83\x89\x81\x5b\x82\xcc\x8f\x89\x8a\xfa\x89\xbb\x82\xc9\x8e\xb8"
    "\x94\x73";

// The font's face name "ＭＳ Ｐゴシック": 15 bytes of code page 932 and the terminating zero.
constexpr char kFontFace[] = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";
static_assert(sizeof(kFontFace) == 16);

// Shows the error box. Its texts are code page 932 bytes; converted from 932 by name and shown
// through the Unicode call, they read the same on a system whose ANSI code page is another (the
// ANSI call would show them as that code page's characters). Should the conversion fail, the
// bytes go to the ANSI call as they are.
void ShowSurfaceError(HWND hwnd) {
    WCHAR text[sizeof kSurfaceErrorText];  // never more UTF-16 units than bytes
    WCHAR caption[sizeof kSurfaceErrorCaption];
    if (MultiByteToWideChar(932, 0, kSurfaceErrorText, -1, text, sizeof kSurfaceErrorText) == 0 ||
        MultiByteToWideChar(932, 0, kSurfaceErrorCaption, -1, caption,
                            sizeof kSurfaceErrorCaption) == 0) {
        MessageBoxA(hwnd, kSurfaceErrorText, kSurfaceErrorCaption, MB_ICONERROR);
        return;
    }
    MessageBoxW(hwnd, text, caption, MB_ICONERROR);
}

// Frame-rate counting is shared by every renderer of the process and lasts for the whole run:
// the window opens at the first counted frame and restarts at every title change.
struct FrameRateWindow {
    bool started = false;
    DWORD start = 0;          // timeGetTime() when the current window opened
    std::int32_t frames = 0;  // frames counted in it, the current one included
};
FrameRateWindow g_frameRate;

// Negative sizes, and surfaces whose bytes do not fit a 32-bit int, are refused like a failed DIB
// section: no array size goes negative, and every pixel index of the rasterizers fits an int.
bool SurfaceSizeSupported(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) {
        return false;
    }
    // Both sides are below 2^31 here, so the byte count stays below 2^64: unsigned 64-bit
    // arithmetic holds it without overflow (a signed 64-bit product overflows for the largest).
    const std::uint64_t bytes =
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) * 4u;
    return bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

Renderer::Renderer(HWND window, std::int32_t surfaceWidth, std::int32_t surfaceHeight) {
    // The matrices start as identity and the vectors as zero from their own constructors.
    width = surfaceWidth;
    hwnd = window;
    height = surfaceHeight;
    // Zeroed so the record never holds indeterminate bytes; CreateSurface fills it anyway.
    std::memset(&bitmapInfo, 0, sizeof bitmapInfo);
    memoryDC = nullptr;
    oldBitmap = nullptr;
    pixels = nullptr;
    font = nullptr;
    oldFont = nullptr;
    spanLeftX = nullptr;
    spanRightX = nullptr;
    depthBuffer = nullptr;
    spanLeftZ = nullptr;
    spanRightZ = nullptr;
    spanLeftR = nullptr;
    spanRightR = nullptr;
    spanLeftG = nullptr;
    spanRightG = nullptr;
    spanLeftB = nullptr;
    spanRightB = nullptr;

    viewDir.Set(0.0f, 0.0f, 1.0f);
    lightDir.Set(1.0f, -1.0f, 1.0f);
    lightDir.Normalize();
    ambient.Set(0.2f, 0.2f, 0.2f);
    diffuse.Set(0.8f, 0.8f, 0.8f);

    if (CreateSurface() == 0) {
        // Without a surface nothing can be shown: tell the user and ask the window to close.
        ShowSurfaceError(hwnd);
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }
}

Renderer::~Renderer() {
    DestroySurface();
}

int Renderer::CreateSurface() {
    if (memoryDC != nullptr) {
        return 0;  // one surface at a time; the existing one stays as it is
    }
    if (!SurfaceSizeSupported(width, height)) {
        return 0;
    }

    HDC screen = GetDC(nullptr);
    memoryDC = CreateCompatibleDC(screen);
    if (memoryDC == nullptr) {
        // Nothing could hold the section; a surface without its DC could never be released.
        ReleaseDC(nullptr, screen);
        return 0;
    }

    std::memset(&bitmapInfo, 0, sizeof bitmapInfo);
    bitmapInfo.bmiHeader.biSize = 40;
    bitmapInfo.bmiHeader.biWidth = width;
    bitmapInfo.bmiHeader.biHeight = -height;  // negative: rows top-down
    bitmapInfo.bmiHeader.biPlanes = 1;
    bitmapInfo.bmiHeader.biBitCount = 32;
    bitmapInfo.bmiHeader.biCompression = BI_RGB;

    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(screen, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section == nullptr) {
        DeleteDC(memoryDC);
        memoryDC = nullptr;
        ReleaseDC(nullptr, screen);
        return 0;
    }
    pixels = static_cast<std::uint32_t*>(bits);
    oldBitmap = SelectObject(memoryDC, section);

    // Allocated once per surface and left uninitialised: Clear fills the depths, and the
    // rasterizers reset the spans before every triangle. Memory that cannot be had fails the
    // surface like a failed DIB section, with everything made so far released.
    const std::size_t rows = static_cast<std::size_t>(height);
    spanLeftX = new (std::nothrow) std::int32_t[rows];
    spanRightX = new (std::nothrow) std::int32_t[rows];
    depthBuffer = new (std::nothrow) float[static_cast<std::size_t>(width) * rows];
    spanLeftZ = new (std::nothrow) float[rows];
    spanRightZ = new (std::nothrow) float[rows];
    spanLeftR = new (std::nothrow) float[rows];
    spanRightR = new (std::nothrow) float[rows];
    spanLeftG = new (std::nothrow) float[rows];
    spanRightG = new (std::nothrow) float[rows];
    spanLeftB = new (std::nothrow) float[rows];
    spanRightB = new (std::nothrow) float[rows];
    if (spanLeftX == nullptr || spanRightX == nullptr || depthBuffer == nullptr ||
        spanLeftZ == nullptr || spanRightZ == nullptr || spanLeftR == nullptr ||
        spanRightR == nullptr || spanLeftG == nullptr || spanRightG == nullptr ||
        spanLeftB == nullptr || spanRightB == nullptr) {
        ReleaseDC(nullptr, screen);
        DestroySurface();
        return 0;
    }

    SetupFont();

    ReleaseDC(nullptr, screen);
    return 1;
}

void Renderer::SetupFont() {
    if (memoryDC == nullptr) {
        return;  // nothing to select it into, and nothing could release it later
    }

    LOGFONTA face;
    std::memset(&face, 0, sizeof face);
    face.lfHeight = 20;
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = SHIFTJIS_CHARSET;
    std::memcpy(face.lfFaceName, kFontFace, sizeof kFontFace);

    HFONT made = CreateFontIndirectA(&face);
    if (made == nullptr) {
        return;  // keep whatever font is selected now
    }
    HGDIOBJ displaced = SelectObject(memoryDC, made);
    if (font == nullptr) {
        oldFont = displaced;  // the DC's own font, put back by DestroySurface
    } else {
        DeleteObject(displaced);  // a repeated call replaces the font it made before
    }
    font = made;
}

void Renderer::DestroySurface() {
    if (font != nullptr) {
        DeleteObject(SelectObject(memoryDC, oldFont));
        font = nullptr;
        oldFont = nullptr;
    }
    if (memoryDC != nullptr) {
        DeleteObject(SelectObject(memoryDC, oldBitmap));  // takes the DIB section back out
        DeleteDC(memoryDC);
        memoryDC = nullptr;
        // oldBitmap and pixels keep their values; without memoryDC nothing reads them.
    }

    std::int32_t** ints[] = {&spanLeftX, &spanRightX};
    float** floats[] = {&depthBuffer, &spanLeftZ,  &spanRightZ, &spanLeftR, &spanRightR,
                        &spanLeftG,   &spanRightG, &spanLeftB,  &spanRightB};
    for (std::int32_t** array : ints) {
        delete[] * array;
        *array = nullptr;
    }
    for (float** array : floats) {
        delete[] * array;
        *array = nullptr;
    }
}

int Renderer::Clear(std::uint32_t colour) {
    if (!kestrin::raster::HasSurface(*this)) {
        return 1;
    }
    // 0x00BBGGRR to 0x00RRGGBB: bytes 0 and 2 change places, bytes 1 and 3 stay.
    const std::uint32_t pixel =
        (colour & 0xFF00FF00u) | ((colour & 0x000000FFu) << 16) | ((colour >> 16) & 0x000000FFu);

    kestrin::raster::FillSurface(pixels, depthBuffer,
                                 static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                 pixel, kestrin::raster::kEmptyDepth);
    return 1;
}

int Renderer::Present(int showFps) {
    if (showFps != 0) {
        if (!g_frameRate.started) {
            g_frameRate.started = true;
            g_frameRate.start = timeGetTime();
        }
        const DWORD now = timeGetTime();
        if (g_frameRate.frames < std::numeric_limits<std::int32_t>::max()) {
            ++g_frameRate.frames;
        }
        // Unsigned 32-bit difference: right across the clock's wrap-round.
        if (static_cast<DWORD>(now - g_frameRate.start) > 999) {
            char text[100];
            wsprintfA(text, "FPS:%3d", g_frameRate.frames);
            g_frameRate.frames = 0;
            g_frameRate.start = now;
            SetWindowTextA(hwnd, text);
        }
    }
    // The title changes before the repaint, and the repaint happens inside this call.
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    return 1;
}
