// Tests for the render target on the headless backend: the surface and what it owns, Clear,
// the failure path, drawing without a surface, and Present with its frame-rate title.
//
// The frame-rate window is process-wide state that no test can reset, so exactly one test here
// presents with showFps set; every other test presents with 0 only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/cube_mesh.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "render/renderer.h"

namespace {

namespace headless = kestrin::headless;
using kestrin::test::ColourRef;
using kestrin::test::kEmptyDepth;
using kestrin::test::Rgb;
using kestrin::test::ScreenVertex;

constexpr char kClassName[] = "KestrinTargetTest";

// What the test window's paint handler copies and what title it saw at each paint.
Renderer* g_painted = nullptr;
std::vector<std::string> g_titlesAtPaint;

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (g_painted != nullptr && g_painted->memoryDC != nullptr) {
            BitBlt(dc, 0, 0, g_painted->width, g_painted->height, g_painted->memoryDC, 0, 0,
                   SRCCOPY);
        }
        char title[64] = {};
        GetWindowTextA(window, title, sizeof title);
        g_titlesAtPaint.emplace_back(title);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class TargetTest : public ::testing::Test {
protected:
    void SetUp() override { Start(0); }

    void TearDown() override {
        g_painted = nullptr;
        g_titlesAtPaint.clear();
    }

    // A clean layer with its clock at clockStart and a window of 32 × 24 titled "start".
    void Start(DWORD clockStart) {
        headless::Reset(clockStart);
        g_painted = nullptr;
        g_titlesAtPaint.clear();
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = TestWindowProc;
        wc.hInstance = headless::Instance();
        wc.lpszClassName = kClassName;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        RECT frame;
        SetRect(&frame, 0, 0, 32, 24);
        AdjustWindowRect(&frame, WS_OVERLAPPED, FALSE);
        window = CreateWindowExA(0, kClassName, "start", WS_OVERLAPPED, 0, 0,
                                 frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                 nullptr, headless::Instance(), nullptr);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        DrainCloses();  // the first paint, so every later one comes from Present
        baseline = headless::LiveGdiObjects();
        firstPresents = headless::Window(window)->presentCount;
        g_titlesAtPaint.clear();
    }

    std::string Title() const { return headless::Window(window)->title; }
    int Presents() const { return headless::Window(window)->presentCount - firstPresents; }

    // Takes every queued message; counts WM_CLOSE for the window and dispatches the rest.
    int DrainCloses() {
        int closes = 0;
        MSG msg;
        for (int i = 0; i < 100 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
            if (msg.message == WM_CLOSE && msg.hwnd == window) {
                ++closes;
            } else {
                DispatchMessageA(&msg);
            }
        }
        return closes;
    }

    HWND window = nullptr;
    headless::GdiCounts baseline;
    int firstPresents = 0;
};

void ExpectNoSurface(const Renderer& r) {
    EXPECT_EQ(r.memoryDC, nullptr);
    EXPECT_EQ(r.font, nullptr);
    EXPECT_EQ(r.oldFont, nullptr);
    const void* arrays[] = {r.spanLeftX,  r.spanRightX, r.depthBuffer, r.spanLeftZ,
                            r.spanRightZ, r.spanLeftR,  r.spanRightR,  r.spanLeftG,
                            r.spanRightG, r.spanLeftB,  r.spanRightB};
    for (const void* array : arrays) {
        EXPECT_EQ(array, nullptr);
    }
}

bool SameMatrix(const Matrix4& a, const Matrix4& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

TEST_F(TargetTest, MakesTheSurfaceAndReleasesEverything) {
    {
        Renderer r(window, 7, 5);
        ASSERT_NE(r.memoryDC, nullptr);
        EXPECT_EQ(r.hwnd, window);
        EXPECT_EQ(r.width, 7);
        EXPECT_EQ(r.height, 5);
        const BITMAPINFOHEADER& h = r.bitmapInfo.bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 7);
        EXPECT_EQ(h.biHeight, -5);  // top-down
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 32);
        EXPECT_EQ(h.biCompression, BI_RGB);
        EXPECT_EQ(
            h.biSizeImage + h.biXPelsPerMeter + h.biYPelsPerMeter + h.biClrUsed + h.biClrImportant,
            0u);
        const RGBQUAD& q = r.bitmapInfo.bmiColors[0];
        EXPECT_EQ(q.rgbBlue + q.rgbGreen + q.rgbRed + q.rgbReserved, 0);
        EXPECT_NE(r.pixels, nullptr);
        EXPECT_NE(r.font, nullptr);
        const void* arrays[] = {r.spanLeftX,  r.spanRightX, r.depthBuffer, r.spanLeftZ,
                                r.spanRightZ, r.spanLeftR,  r.spanRightR,  r.spanLeftG,
                                r.spanRightG, r.spanLeftB,  r.spanRightB};
        for (const void* array : arrays) {
            EXPECT_NE(array, nullptr);
        }

        // Pipeline defaults.
        const Matrix4 identity;
        for (const Matrix4* m : {&r.worldView, &r.world, &r.view, &r.projection, &r.viewport}) {
            EXPECT_TRUE(SameMatrix(*m, identity));
        }
        EXPECT_EQ(r.viewDir.x, 0.0f);
        EXPECT_EQ(r.viewDir.y, 0.0f);
        EXPECT_EQ(r.viewDir.z, 1.0f);
        Vector3 light(1, -1, 1);
        light.Normalize();
        EXPECT_EQ(r.lightDir.x, light.x);
        EXPECT_EQ(r.lightDir.y, light.y);
        EXPECT_EQ(r.lightDir.z, light.z);
        EXPECT_NEAR(r.lightDir.x, 0.57735027, 1e-7);
        for (const float c : {r.ambient.x, r.ambient.y, r.ambient.z}) {
            EXPECT_EQ(c, 0.2f);
        }
        for (const float c : {r.diffuse.x, r.diffuse.y, r.diffuse.z}) {
            EXPECT_EQ(c, 0.8f);
        }

        // The memory DC, the section and the font live; the screen DC was given back.
        const headless::GdiCounts live = headless::LiveGdiObjects();
        EXPECT_EQ(live.memoryDcs, baseline.memoryDcs + 1);
        EXPECT_EQ(live.bitmaps, baseline.bitmaps + 1);
        EXPECT_EQ(live.fonts, baseline.fonts + 1);
        EXPECT_EQ(live.windowDcs, baseline.windowDcs);
        EXPECT_TRUE(headless::MessageBoxes().empty());
    }
    EXPECT_EQ(headless::LiveGdiObjects().Total(), baseline.Total());
    EXPECT_TRUE(headless::Diagnostics().empty()) << headless::Diagnostics().front();
}

TEST_F(TargetTest, SurfaceIsMadeOnceAndCanBeMadeAgain) {
    Renderer r(window, 6, 4);
    ASSERT_NE(r.memoryDC, nullptr);
    const HDC dc = r.memoryDC;
    const std::uint32_t* pixels = r.pixels;
    const float* depth = r.depthBuffer;
    const HFONT font = r.font;
    const headless::GdiCounts made = headless::LiveGdiObjects();

    EXPECT_EQ(r.CreateSurface(), 0);
    EXPECT_EQ(r.memoryDC, dc);
    EXPECT_EQ(r.pixels, pixels);
    EXPECT_EQ(r.depthBuffer, depth);
    EXPECT_EQ(r.font, font);
    EXPECT_EQ(headless::LiveGdiObjects().Total(), made.Total());

    r.DestroySurface();
    ExpectNoSurface(r);
    EXPECT_EQ(headless::LiveGdiObjects().Total(), baseline.Total());
    r.DestroySurface();  // nothing left to release
    ExpectNoSurface(r);
    EXPECT_EQ(headless::LiveGdiObjects().Total(), baseline.Total());

    EXPECT_EQ(r.CreateSurface(), 1);
    ASSERT_NE(r.memoryDC, nullptr);
    EXPECT_EQ(r.Clear(ColourRef(1, 2, 3)), 1);
    EXPECT_EQ(r.pixels[6 * 4 - 1], Rgb(1, 2, 3));
    EXPECT_EQ(headless::LiveGdiObjects().Total(), made.Total());
    EXPECT_TRUE(headless::Diagnostics().empty()) << headless::Diagnostics().front();
}

TEST_F(TargetTest, ClearExchangesRedAndBlueAndKeepsTheTopByte) {
    struct Case {
        std::uint32_t colourRef, pixel;
    };
    const Case cases[] = {
        {0x000000FF, 0x00FF0000},          // red as a colour reference is red as a pixel
        {0xAA0000FF, 0xAAFF0000},          // the top byte passes through
        {0x00FFC878, Rgb(120, 200, 255)},  // the demo's sky blue
        {0x12345678, 0x12785634},         {0xFFFFFFFF, 0xFFFFFFFF},
    };
    Renderer r(window, 5, 3);
    ASSERT_NE(r.memoryDC, nullptr);
    for (std::int32_t y = 0; y < 3; ++y) {  // span contents Clear must leave alone
        r.spanLeftX[y] = 77;
        r.spanRightZ[y] = 0.5f;
        r.spanLeftB[y] = 9.0f;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "colour 0x" << c.colourRef);
        r.depthBuffer[7] = 1.0f;
        EXPECT_EQ(r.Clear(c.colourRef), 1);
        for (std::int32_t i = 0; i < 5 * 3; ++i) {
            ASSERT_EQ(r.pixels[i], c.pixel) << "pixel " << i;
            ASSERT_EQ(r.depthBuffer[i], kEmptyDepth) << "depth " << i;
        }
    }
    for (std::int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(r.spanLeftX[y], 77);
        EXPECT_EQ(r.spanRightZ[y], 0.5f);
        EXPECT_EQ(r.spanLeftB[y], 9.0f);
    }
}

TEST_F(TargetTest, FailedSurfaceShowsOneBoxPostsOneCloseAndKeepsAWholeRenderer) {
    // The text and caption as the user reads them (the program holds them as code page 932).
    const std::string text =
        "オフスクリーン関連の生成に失敗しました。\nこれ以上の続行は無理です。（ｊ－ｊ\n"
        "申し訳ないですが、強制終了します。";
    const std::string caption = "レンダラーの初期化に失敗";
    struct Case {
        const char* name;
        std::int32_t width, height;
        bool failDib;
    };
    // A section the platform refuses (no rows) and sizes no surface can have end the same way.
    const Case cases[] = {
        {"section fails", 320, 240, true},
        {"no rows", 8, 0, false},
        {"negative width", -8, 4, false},
        {"negative height", 8, -4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(0);
        if (c.failDib) {
            headless::FailDibSections(1);
        }
        Renderer r(window, c.width, c.height);
        ExpectNoSurface(r);
        EXPECT_EQ(r.pixels, nullptr);
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        const headless::MessageBoxRecord& box = headless::MessageBoxes().front();
        EXPECT_EQ(box.owner, window);
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.caption, caption);
        EXPECT_EQ(box.type, MB_ICONERROR);
        EXPECT_EQ(DrainCloses(), 1);
        // Nothing half-made stays behind: the memory DC went and the screen DC came back.
        EXPECT_EQ(headless::LiveGdiObjects().Total(), baseline.Total());
        // The renderer is otherwise complete.
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.ambient.x, 0.2f);
        EXPECT_EQ(r.diffuse.z, 0.8f);
        EXPECT_EQ(r.viewDir.z, 1.0f);
        EXPECT_EQ(r.Clear(0), 1);
        EXPECT_EQ(r.Present(0), 1);
    }
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(TargetTest, NothingIsDrawnWithoutASurface) {
    CubeMesh cube;
    const Vertex tri[] = {ScreenVertex(0, 0, 5, 9, 9, 9), ScreenVertex(20, 1, 5, 9, 9, 9),
                          ScreenVertex(3, 20, 5, 9, 9, 9)};
    const std::int32_t indices[] = {0, 1, 2};
    // Both ways to be without a surface: it failed, or it was released (pixels then still holds
    // the freed section's address, which no operation may touch).
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "failed");
        Start(0);
        if (!released) {
            headless::FailDibSections(1);
        }
        Renderer r(window, 16, 16);
        if (released) {
            ASSERT_NE(r.memoryDC, nullptr);
            r.DestroySurface();
        }
        EXPECT_EQ(r.Clear(0x00FFFFFF), 1);
        r.world.SetTranslation(0, 0, 5);
        for (const std::int32_t mode : {Wireframe, Flat, Gouraud}) {
            r.DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount,
                             mode, 0, 255);
            r.DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount,
                             mode, 1, 100);
        }
        r.DrawWireframe(tri, indices, 1);
        r.DrawFlat(tri, indices, 1, 0, 255);
        r.DrawFlat(tri, indices, 1, 1, 100);
        r.DrawGouraud(tri, indices, 1);
        r.ScanEdge(tri[0].position, tri[1].position);
        r.ScanEdgeGouraud(tri[1], tri[2]);
        r.DrawLine(0, 0, 15, 15, 0);
        r.PutPixel(1, 1, 0);
        r.BlendPixel(1, 1, 0x00FFFFFF, 128);
        r.AddPixel(1, 1, 0x00FFFFFF, 128);
        ExpectNoSurface(r);
        // world × view is pipeline state and is still rebuilt.
        EXPECT_TRUE(SameMatrix(r.worldView, r.world.Multiply(r.view)));
        EXPECT_TRUE(headless::Diagnostics().empty()) << headless::Diagnostics().front();
    }
}

TEST_F(TargetTest, PresentWithoutCountingRepaintsAtOnce) {
    Renderer r(window, 32, 24);
    ASSERT_NE(r.memoryDC, nullptr);
    g_painted = &r;
    r.Clear(ColourRef(120, 200, 255));
    headless::AdvanceClock(5000);
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_EQ(r.Present(0), 1);
        EXPECT_EQ(Presents(), frame) << "the repaint happens inside Present";
        EXPECT_EQ(Title(), "start");
        headless::AdvanceClock(1500);
    }
    EXPECT_EQ(headless::Pixel(window, 0, 0), Rgb(120, 200, 255));
    EXPECT_EQ(headless::Pixel(window, 31, 23), Rgb(120, 200, 255));
    EXPECT_EQ(g_titlesAtPaint, std::vector<std::string>(3, "start"));
}

// The one test that counts frames: the whole life of the process-wide frame-rate window.
TEST_F(TargetTest, FrameRateTitleCountsFramesOfEachSecond) {
    const DWORD start = 0xFFFFFFFFu - 499;  // the clock wraps 500 ms into the first window
    Start(start);
    Renderer r(window, 32, 24);
    ASSERT_NE(r.memoryDC, nullptr);
    g_painted = &r;

    // First window: frames at +0, +100, …, +900 and +999, with uncounted frames between them.
    for (DWORD t : {0u, 100u, 200u, 300u, 400u, 500u, 600u, 700u, 800u, 900u, 999u}) {
        headless::AdvanceClock(t - (headless::Now() - start));
        EXPECT_EQ(r.Present(1), 1);
        EXPECT_EQ(r.Present(0), 1);
        EXPECT_EQ(Title(), "start") << "at +" << t << " ms";
    }
    headless::AdvanceClock(1);  // +1000, past the wrap: the twelfth counted frame ends it
    g_titlesAtPaint.clear();
    r.Present(1);
    EXPECT_EQ(Title(), "FPS: 12");
    EXPECT_EQ(g_titlesAtPaint, std::vector<std::string>{"FPS: 12"}) << "title set before repaint";

    // Second window, from that frame on: more than 999 frames widen the field.
    for (int frame = 0; frame < 1500; ++frame) {
        r.Present(1);
    }
    headless::AdvanceClock(999);
    r.Present(1);
    EXPECT_EQ(Title(), "FPS: 12");
    headless::AdvanceClock(1);
    r.Present(1);
    EXPECT_EQ(Title(), "FPS:1502");

    // A long pause: the first counted frame after it closes a window of one frame. Uncounted
    // frames in the pause change nothing.
    SetWindowTextA(window, "paused");
    headless::AdvanceClock(7000);
    r.Present(0);
    r.Present(0);
    EXPECT_EQ(Title(), "paused");
    r.Present(1);
    EXPECT_EQ(Title(), "FPS:  1");
}

}  // namespace
