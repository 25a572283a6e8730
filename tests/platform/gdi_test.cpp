// GDI objects: DIB section layout, BitBlt into the window with clipping, lifetimes and misuse.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

// Draws with GDI calls into headless windows and reads pixels, paint counts and live-object counts
// back. DibInfo describes a 32-bit uncompressed section, where a negative height means top row
// first; Surface wraps such a section in a memory DC and undoes it in its destructor. The drawing
// tests fill Surface.pixels, BitBlt to a window DC or to the surface itself, and compare the
// results; paint tests do so from a recorder handler between BeginPaint and EndPaint. The rest
// cover handle lifetimes, refused calls and forced failures.
BITMAPINFO DibInfo(LONG width, LONG height) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A memory DC holding a fresh DIB section, made and unmade the way the renderer does it.
struct Surface {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // The bitmap the DC was created with; it goes back in before the section is deleted, as a
    // selected bitmap cannot be deleted.
    HGDIOBJ oldBitmap = nullptr;
    // Points into memory owned by the section and dies with it; null when creation failed.
    std::uint32_t* pixels = nullptr;

    // The screen DC serves as a reference for creation and is returned at once. If the section
    // fails, bitmap and pixels stay null and the DC keeps its first bitmap.
    Surface(LONG width, LONG height) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        BITMAPINFO info = DibInfo(width, height);
        void* bits = nullptr;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<std::uint32_t*>(bits);
        if (bitmap != nullptr) {
            oldBitmap = SelectObject(dc, bitmap);
        }
        ReleaseDC(nullptr, screen);
    }
    ~Surface() {
        if (bitmap != nullptr) {
            // SelectObject returns the section it displaces, so this one line frees it from the DC
            // and deletes it.
            DeleteObject(SelectObject(dc, oldBitmap));
        }
        DeleteDC(dc);
    }
};

using GdiTest = PlatformTest;

TEST_F(GdiTest, DibSectionIsZeroedTopDownWithStrideWidthTimesFour) {
    Surface s(5, -3);
    ASSERT_NE(s.bitmap, nullptr);
    ASSERT_NE(s.pixels, nullptr);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(s.pixels[i], 0u);
    }
    // Pixel (x, y) at y × 5 + x, row 0 on top: a copy into the window shows it so.
    s.pixels[0 * 5 + 4] = 0x00112233;  // top right
    s.pixels[2 * 5 + 0] = 0x00445566;  // bottom left
    HWND w = MakeWindow();
    Drain();
    HDC window = GetDC(w);
    ASSERT_TRUE(BitBlt(window, 0, 0, 5, 3, s.dc, 0, 0, SRCCOPY));
    ReleaseDC(w, window);
    EXPECT_EQ(headless::Pixel(w, 4, 0), 0x00112233u);
    EXPECT_EQ(headless::Pixel(w, 0, 2), 0x00445566u);
    EXPECT_EQ(headless::Pixel(w, 0, 0), 0u);
}

TEST_F(GdiTest, BottomUpSectionShowsItsLastMemoryRowOnTop) {
    Surface s(2, 2);  // positive height: rows bottom-up in memory
    ASSERT_NE(s.pixels, nullptr);
    s.pixels[0] = 0x00AA0000;  // first row in memory: the bottom row of the picture
    // For width 2, index 3 is memory row 1, column 1, which appears at (1, 0); index 0 appears at
    // (0, 1).
    s.pixels[3] = 0x000000BB;  // last row in memory: the top row
    HWND w = MakeWindow();
    Drain();
    HDC window = GetDC(w);
    BitBlt(window, 0, 0, 2, 2, s.dc, 0, 0, SRCCOPY);
    ReleaseDC(w, window);
    EXPECT_EQ(headless::Pixel(w, 0, 1), 0x00AA0000u);
    EXPECT_EQ(headless::Pixel(w, 1, 0), 0x000000BBu);
}

TEST_F(GdiTest, PaintCopiesTheSurfaceAndPresentsAtEndPaint) {
    Surface s(320, -240);
    for (int i = 0; i < 320 * 240; ++i) {
        // A different value in each pixel makes a shift or a flipped row order show in the memcmp.
        s.pixels[i] = static_cast<std::uint32_t>(i);
    }
    HWND w = MakeWindow();
    recorder.handle = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m != WM_PAINT) {
            return false;
        }
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        BitBlt(dc, 0, 0, 320, 240, s.dc, 0, 0, SRCCOPY);
        EXPECT_EQ(headless::Window(hwnd)->presentCount, 0);  // not before EndPaint
        EndPaint(hwnd, &ps);
        return true;
    };
    // Sends WM_PAINT at once, so the handler has run when this returns; the new window is still
    // wholly invalid, since nothing drained its first paint.
    UpdateWindow(w);
    const headless::WindowInfo* info = headless::Window(w);
    ASSERT_EQ(info->presentCount, 1);
    ASSERT_EQ(info->picture.size(), 320u * 240u);
    EXPECT_EQ(std::memcmp(info->picture.data(), s.pixels, 320 * 240 * 4), 0);
    EXPECT_EQ(headless::LiveGdiObjects().paintDcs, 0);
}

TEST_F(GdiTest, BitBltClipsToBothSurfaces) {
    Surface s(4, -4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Red holds the row plus one and green the column plus one, so pixel (2, 1) is
            // 0x00020300; no value can equal the white marker.
            s.pixels[y * 4 + x] = 0x00010000u * (y + 1) + 0x100u * (x + 1);
        }
    }
    auto source = [&](int x, int y) { return s.pixels[y * 4 + x]; };
    struct Case {
        const char* name;
        int x, y, width, height, sourceX, sourceY;
    };
    // Starting at (−2, −3), source pixel (2, 3) lands on window (0, 0) and just two pixels of one
    // row remain. With source origin (−1, −2), the copy begins at window (61, 62) and covers three
    // columns by two rows. Size 100 from (2, 1) yields two columns by three rows.
    const Case cases[] = {
        {"inside", 10, 20, 4, 4, 0, 0},
        {"hangs over the right and bottom of the window", 318, 238, 4, 4, 0, 0},
        {"starts left of and above the window", -2, -3, 4, 4, 0, 0},
        {"asks for more than the source has", 50, 50, 100, 100, 2, 1},
        {"source origin outside the source", 60, 60, 4, 4, -1, -2},
        {"huge sizes do not overflow", 100, 100, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0},
        {"entirely outside", 400, 10, 4, 4, 0, 0},
    };
    HWND w = MakeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HDC window = GetDC(w);
        // Fill the picture with a white marker first.
        Surface marker(320, -240);
        for (int i = 0; i < 320 * 240; ++i) {
            marker.pixels[i] = 0x00FFFFFF;
        }
        BitBlt(window, 0, 0, 320, 240, marker.dc, 0, 0, SRCCOPY);
        // A copy clipped to nothing still succeeds.
        ASSERT_TRUE(
            BitBlt(window, c.x, c.y, c.width, c.height, s.dc, c.sourceX, c.sourceY, SRCCOPY));
        ReleaseDC(w, window);
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                // Works back from a window position to its source pixel, so the expected result
                // does not depend on how rectangles are intersected. For x = 11 in the first case,
                // sx is 11 − 10 + 0 = 1.
                long long sx = static_cast<long long>(x) - c.x + c.sourceX;
                long long sy = static_cast<long long>(y) - c.y + c.sourceY;
                // Subtracting the origin in 64 bits avoids forming 100 + 0x7FFFFFFF, which
                // overflows 32 bits.
                bool copied = x >= c.x && y >= c.y && x - static_cast<long long>(c.x) < c.width &&
                              y - static_cast<long long>(c.y) < c.height && sx >= 0 && sy >= 0 &&
                              sx < 4 && sy < 4;
                std::uint32_t want =
                    copied ? source(static_cast<int>(sx), static_cast<int>(sy)) : 0x00FFFFFFu;
                ASSERT_EQ(headless::Pixel(w, x, y), want) << "at " << x << "," << y;
            }
        }
    }
}

TEST_F(GdiTest, PaintDcDrawsOnlyInsideTheInvalidRectangle) {
    Surface s(320, -240);
    for (int i = 0; i < 320 * 240; ++i) {
        s.pixels[i] = 0x00123456;
    }
    HWND w = MakeWindow();
    Drain();  // erased to white
    recorder.handle = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m != WM_PAINT) {
            return false;
        }
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        BitBlt(dc, 0, 0, 320, 240, s.dc, 0, 0, SRCCOPY);  // the whole area, always
        EndPaint(hwnd, &ps);
        return true;
    };
    // Right and bottom are exclusive, so (19, 29) is the last pixel inside and (20, 29) lies just
    // outside; FALSE asks for no erase, leaving white around it.
    RECT part{10, 10, 20, 30};
    InvalidateRect(w, &part, FALSE);
    UpdateWindow(w);
    EXPECT_EQ(headless::Pixel(w, 10, 10), 0x00123456u);
    EXPECT_EQ(headless::Pixel(w, 19, 29), 0x00123456u);
    EXPECT_EQ(headless::Pixel(w, 20, 29), 0x00FFFFFFu);
    EXPECT_EQ(headless::Pixel(w, 9, 10), 0x00FFFFFFu);
}

TEST_F(GdiTest, TwoInvalidRectanglesAreOnePaintOfTheirUnion) {
    Surface s(320, -240);
    for (int i = 0; i < 320 * 240; ++i) {
        s.pixels[i] = 0x00123456;
    }
    HWND w = MakeWindow();
    Drain();  // erased to white
    int paints = 0;
    RECT painted{};
    recorder.handle = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m != WM_PAINT) {
            return false;
        }
        ++paints;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        painted = ps.rcPaint;
        BitBlt(dc, 0, 0, 320, 240, s.dc, 0, 0, SRCCOPY);
        EndPaint(hwnd, &ps);
        return true;
    };
    // The rectangles do not touch; the update area is their bounding box, (10, 20) to (250, 130).
    const RECT first{10, 20, 30, 40};
    const RECT second{200, 100, 250, 130};
    InvalidateRect(w, &first, FALSE);
    InvalidateRect(w, &second, FALSE);
    Drain();
    // WM_PAINT is made when the queue is otherwise empty, after both invalidations have merged.
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(painted.left, 10);
    EXPECT_EQ(painted.top, 20);
    EXPECT_EQ(painted.right, 250);
    EXPECT_EQ(painted.bottom, 130);
    for (const RECT& r : {first, second}) {
        EXPECT_EQ(headless::Pixel(w, r.left, r.top), 0x00123456u);
        EXPECT_EQ(headless::Pixel(w, r.right - 1, r.bottom - 1), 0x00123456u);
    }
    EXPECT_EQ(headless::Pixel(w, 9, 20), 0x00FFFFFFu);     // left of the union
    EXPECT_EQ(headless::Pixel(w, 250, 100), 0x00FFFFFFu);  // right of it
    EXPECT_EQ(headless::Pixel(w, 200, 130), 0x00FFFFFFu);  // below it
}

// Source and destination in the same surface, overlapping: every pixel gets the value it had
// before the copy, whichever way the block moves.
TEST_F(GdiTest, BitBltWithinOneSurfaceMovesOverlappingBlocksWithoutSmearing) {
    constexpr int kSize = 8;
    struct Case {
        const char* name;
        int x, y, sourceX, sourceY;
    };
    const Case cases[] = {
        {"down", 1, 3, 1, 1},          {"up", 1, 1, 1, 3},
        {"right", 3, 1, 1, 1},         {"left", 1, 1, 3, 1},
        {"down and left", 0, 2, 2, 0}, {"up and right", 2, 0, 0, 2},
    };
    // With offsets of at most 3, a block of 5 stays within the 8 pixels and still overlaps its
    // source.
    constexpr int kBlock = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(kSize, -kSize);
        std::vector<std::uint32_t> before(kSize * kSize);
        for (int i = 0; i < kSize * kSize; ++i) {
            // Distinct values up to 64 × 0x00010101 = 0x00404040, with a copy kept outside the
            // surface as the reference.
            s.pixels[i] = before[i] = 0x00010101u * static_cast<std::uint32_t>(i + 1);
        }
        // Case "down" moves rows 1 to 5 onto rows 3 to 7. A plain top-first copy would overwrite
        // row 3 with row 1 before row 3 is read for row 5, so the order of copying matters.
        ASSERT_TRUE(BitBlt(s.dc, c.x, c.y, kBlock, kBlock, s.dc, c.sourceX, c.sourceY, SRCCOPY));
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const bool copied = x >= c.x && x < c.x + kBlock && y >= c.y && y < c.y + kBlock;
                const std::uint32_t want =
                    copied ? before[(y - c.y + c.sourceY) * kSize + (x - c.x + c.sourceX)]
                           : before[y * kSize + x];
                ASSERT_EQ(s.pixels[y * kSize + x], want) << "at " << x << "," << y;
            }
        }
    }
}

TEST_F(GdiTest, EveryObjectIsCountedAndReleased) {
    EXPECT_EQ(headless::LiveGdiObjects().Total(), 0);
    {
        Surface s(8, -8);
        LOGFONTA lf{};
        lf.lfHeight = 20;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        HFONT font = CreateFontIndirectA(&lf);
        ASSERT_NE(font, nullptr);
        HGDIOBJ oldFont = SelectObject(s.dc, font);
        EXPECT_NE(oldFont, nullptr);  // a new memory DC holds a default font
        headless::GdiCounts live = headless::LiveGdiObjects();
        EXPECT_EQ(live.memoryDcs, 1);
        EXPECT_EQ(live.bitmaps, 1);
        // The DC's own default font and bitmap are not counted.
        EXPECT_EQ(live.fonts, 1);
        EXPECT_EQ(live.windowDcs, 0);  // the screen DC went back
        // The font has to leave the DC before it can be deleted.
        EXPECT_EQ(SelectObject(s.dc, oldFont), font);
        EXPECT_TRUE(DeleteObject(font));
    }
    EXPECT_EQ(headless::LiveGdiObjects().Total(), 0);
    EXPECT_TRUE(headless::Diagnostics().empty());
}

TEST_F(GdiTest, MisuseIsRefusedWithTheFailureValue) {
    Surface s(4, -4);
    ASSERT_NE(s.bitmap, nullptr);
    // Deleting what is selected.
    EXPECT_FALSE(DeleteObject(s.bitmap));
    // Selecting a bitmap into a second DC.
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, s.bitmap), nullptr);
    // Handing a DC back the wrong way.
    HDC screen = GetDC(nullptr);
    // Memory DCs end with DeleteDC and DCs from GetDC with ReleaseDC; crossing the two fails and
    // leaves the handle alive for the right call.
    EXPECT_FALSE(DeleteDC(screen));
    EXPECT_EQ(ReleaseDC(nullptr, other), 0);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);  // twice
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_FALSE(DeleteDC(other));  // twice

    // A deleted bitmap is dead for every call.
    HGDIOBJ section = SelectObject(s.dc, s.oldBitmap);
    EXPECT_EQ(section, s.bitmap);
    EXPECT_TRUE(DeleteObject(section));
    EXPECT_FALSE(DeleteObject(section));
    EXPECT_EQ(SelectObject(s.dc, section), nullptr);
    // Keeps the destructor from deleting the section a second time.
    s.bitmap = nullptr;

    // Dead and foreign handles, and null.
    EXPECT_EQ(SelectObject(other, s.oldBitmap), nullptr);  // dead DC
    EXPECT_FALSE(BitBlt(other, 0, 0, 1, 1, s.dc, 0, 0, SRCCOPY));
    EXPECT_FALSE(DeleteObject(nullptr));
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(std::uintptr_t{0x12345})));
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(std::uintptr_t{8})));

    // Only SRCCOPY, and no screen surface.
    Surface t(4, -4);
    EXPECT_FALSE(BitBlt(t.dc, 0, 0, 1, 1, s.dc, 0, 0, 0x00EE0086));
    HDC screen2 = GetDC(nullptr);
    EXPECT_FALSE(BitBlt(screen2, 0, 0, 1, 1, t.dc, 0, 0, SRCCOPY));
    ReleaseDC(nullptr, screen2);

    // Each refusal was reported once, however often it happened.
    std::vector<std::string> log = headless::Diagnostics();
    EXPECT_GE(log.size(), 5u);
    // Sorting brings equal notes together, so adjacent_find reaching the end means no note is
    // repeated.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(std::adjacent_find(log.begin(), log.end()), log.end());
}

TEST_F(GdiTest, DibSectionRefusesWhatItCannotMakeAndFailsOnDemand) {
    struct Case {
        const char* name;
        LONG width, height;
        WORD bits;
        DWORD compression;
    };
    const Case cases[] = {
        {"24 bits", 4, -4, 24, BI_RGB},         {"compressed", 4, -4, 32, 3},
        {"zero width", 0, -4, 32, BI_RGB},      {"zero height", 4, 0, 32, BI_RGB},
        {"negative width", -4, -4, 32, BI_RGB}, {"too large", 0x7FFFFFFF, -0x7FFFFFFF, 32, BI_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BITMAPINFO info = DibInfo(c.width, c.height);
        info.bmiHeader.biBitCount = c.bits;
        info.bmiHeader.biCompression = c.compression;
        // A non-null start value, so the null below proves that the failing call cleared it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    BITMAPINFO info = DibInfo(4, -4);
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // Fails the next creation alone; the same arguments succeed right after.
    headless::FailDibSections(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    HBITMAP ok = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(ok, nullptr);
    EXPECT_TRUE(DeleteObject(ok));
    EXPECT_EQ(headless::LiveGdiObjects().Total(), 0);
}

TEST_F(GdiTest, DestroyedWindowTakesItsDcsAlong) {
    HWND w = MakeWindow();
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(headless::LiveGdiObjects().windowDcs, 1);
    DestroyWindow(w);
    EXPECT_EQ(headless::LiveGdiObjects().windowDcs, 0);
    // The DC ended with its window, so returning it fails.
    EXPECT_EQ(ReleaseDC(w, dc), 0);
}

}  // namespace
}  // namespace kestrin::testing
