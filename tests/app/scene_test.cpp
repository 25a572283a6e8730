// The demo scene: the first frame's exact picture, the light and the angle over frames, the title,
// and what missing objects leave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/scene.h"
#include "app_fixture.h"
#include "demo/demo_frame.h"
#include "math/matrix.h"
#include "platform/headless/headless.h"
#include "res/resource.h"

// The scene allocates its three objects with nothrow new. Failing the n-th small nothrow allocation
// (the renderer's surface bits are a large one and are left alone) makes one of them null.
namespace {
constexpr std::size_t kSmallAllocation = 4096;
int g_failSmallNothrow = -1;  // index of the small nothrow allocation to fail; -1: none
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size < kSmallAllocation && g_failSmallNothrow >= 0 && g_failSmallNothrow-- == 0) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using apptest::AppTest;
using apptest::kBackground;
using apptest::kHeight;
using apptest::kWidth;
namespace headless = kestrin::headless;

// The first frame: only the face at model z = −0.5 faces the camera and it fills columns 96–223,
// rows 72–167 at depth 32.5, lit red 198, green 51, blue 51.
constexpr std::uint32_t kFrontFace = 0x00C63333;
bool InFrontFace(int x, int y) {
    return x >= 96 && x <= 223 && y >= 72 && y <= 167;
}

// Compares a whole picture against the first frame; reports the count and the first differences.
void ExpectFirstFramePicture(const std::vector<std::uint32_t>& picture) {
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(kWidth * kHeight));
    int wrong = 0;
    std::ostringstream firsts;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t want = InFrontFace(x, y) ? kFrontFace : kBackground;
            const std::uint32_t got = picture[static_cast<std::size_t>(y * kWidth + x)] & 0xFFFFFF;
            if (got != want && wrong++ < 5) {
                firsts << " (" << x << "," << y << ") 0x" << std::hex << got << " not 0x" << want
                       << std::dec;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels differ from the first frame:" << firsts.str();
}

// The scene on a main window made the way WinMain makes it, driven frame by frame.
class SceneTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        LoadStringA(headless::Instance(), IDS_APP_TITLE, g_windowTitle, kTextLength);
        LoadStringA(headless::Instance(), IDC_KESTRIN, g_windowClass, kTextLength);
        RegisterMainWindowClass(headless::Instance());
        ASSERT_EQ(CreateMainWindow(headless::Instance(), SW_SHOWNORMAL), 1);
        window_ = headless::MainWindow();
        ASSERT_NE(window_, nullptr);
    }

    void TearDown() override {
        g_failSmallNothrow = -1;
        if (IsWindow(window_)) {
            DestroyWindow(window_);
        }
        EXPECT_EQ(g_renderer, nullptr);
        EXPECT_EQ(g_cube, nullptr);
        EXPECT_EQ(g_torus, nullptr);
        EXPECT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
    }

    const headless::WindowInfo& Info() const { return *headless::Window(window_); }

    HWND window_ = nullptr;
};

TEST_F(SceneTest, FirstFrameShowsTheRedLitFrontFaceOnSkyBlue) {
    ASSERT_NE(g_renderer, nullptr);
    const int presentsBefore = Info().presentCount;
    RenderFrame();
    EXPECT_EQ(Info().presentCount, presentsBefore + 1) << "the frame was not painted at once";

    // What the window shows is what the paint copied.
    ExpectFirstFramePicture(Info().picture);

    const Renderer& r = *g_renderer;
    int wrongDepths = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * kWidth + x);
            const float want = InFrontFace(x, y) ? 32.5f : 10000.0f;
            wrongDepths += r.depthBuffer[i] != want;
            wrongDepths += r.pixels[i] != Info().picture[i];
        }
    }
    EXPECT_EQ(wrongDepths, 0) << "depths or surface pixels differ";

    // Angle 0: pure red light; world = scaling by 15, then moved 30 along +z.
    EXPECT_EQ(r.diffuse.x, 1.0f);
    EXPECT_EQ(r.diffuse.y, 0.0f);
    EXPECT_EQ(r.diffuse.z, 0.0f);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            float want = row == col ? (row == 3 ? 1.0f : 15.0f) : 0.0f;
            if (row == 3 && col == 2) {
                want = 30.0f;
            }
            EXPECT_EQ(r.world.m[row][col], want) << "world[" << row << "][" << col << "]";
        }
    }
    EXPECT_EQ(g_angle, 4.0f);
}

// The world matrix the scene must build for an angle: scaled, spun about y, then x, then z, moved.
Matrix4 ExpectedWorld(float angleDegrees) {
    const float theta = static_cast<float>(static_cast<double>(angleDegrees) * 0.017453292f);
    Matrix4 scaling, rotationY, rotationX, rotationZ, translation;
    scaling.SetScaling(15.0f, 15.0f, 15.0f);
    rotationY.SetRotationY(theta);
    rotationX.SetRotationX(theta);
    rotationZ.SetRotationZ(theta);
    translation.SetTranslation(0.0f, 0.0f, 30.0f);
    return scaling.Multiply(rotationY).Multiply(rotationX).Multiply(rotationZ).Multiply(
        translation);
}

TEST_F(SceneTest, LightAndSpinFollowTheAngle) {
    struct Case {
        float angle;
        float red, green, blue;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f, 0.0f}, {120.0f, 0.0f, 1.0f, 0.0f}, {240.0f, 0.0f, 0.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("angle " + std::to_string(c.angle));
        g_angle = c.angle;
        RenderFrame();
        EXPECT_EQ(g_renderer->diffuse.x, c.red);
        EXPECT_EQ(g_renderer->diffuse.y, c.green);
        EXPECT_EQ(g_renderer->diffuse.z, c.blue);
        const Matrix4 want = ExpectedWorld(c.angle);
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                EXPECT_EQ(g_renderer->world.m[row][col], want.m[row][col])
                    << "world[" << row << "][" << col << "]";
            }
        }
        EXPECT_EQ(g_angle, c.angle + 4.0f);
    }
}

// The window shows, frame by frame over a whole turn, what the shared frame code draws on a
// window-free renderer, which is how kestrin-snapshot draws.
TEST_F(SceneTest, WindowShowsTheSharedFrameOverAWholeTurn) {
    Renderer alone(nullptr, kWidth, kHeight);
    ASSERT_NE(alone.memoryDC, nullptr);
    CubeMesh cube;
    float angle = 0.0f;
    for (int frame = 0; frame < 90; ++frame, angle = NextDemoAngle(angle)) {
        RenderFrame();
        DrawDemoFrame(alone, &cube, angle);
        const std::vector<std::uint32_t> expected(alone.pixels, alone.pixels + kWidth * kHeight);
        ASSERT_EQ(Info().picture, expected) << "frame " << frame;
    }
}

TEST_F(SceneTest, AngleStepsByFourAndResetsToZeroAfterAFullTurn) {
    const int presentsBefore = Info().presentCount;
    std::vector<float> used;
    for (int frame = 0; frame < 91; ++frame) {
        used.push_back(g_angle);
        RenderFrame();
    }
    ASSERT_EQ(used.size(), 91u);
    for (int frame = 0; frame < 90; ++frame) {
        EXPECT_EQ(used[frame], 4.0f * static_cast<float>(frame)) << "frame " << frame + 1;
    }
    EXPECT_EQ(used[90], 0.0f) << "after 356 the angle must become 0, never 360";
    EXPECT_EQ(g_angle, 4.0f);
    EXPECT_EQ(Info().presentCount, presentsBefore + 91);
}

TEST_F(SceneTest, WithoutARendererNoFrameDrawsAndTheAngleStands) {
    DestroyScene();
    DestroyScene();  // again: nothing left to delete twice
    const int presentsBefore = Info().presentCount;
    for (int i = 0; i < 3; ++i) {
        RenderFrame();
    }
    EXPECT_EQ(g_angle, 0.0f);
    EXPECT_EQ(Info().presentCount, presentsBefore);
    EXPECT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
}

TEST_F(SceneTest, DestroySceneWithSomeObjectsAlreadyGone) {
    delete g_cube;
    g_cube = nullptr;
    DestroyScene();
    DestroyScene();
    EXPECT_EQ(g_renderer, nullptr);
    EXPECT_EQ(g_torus, nullptr);
}

// Each of the scene's allocations failing on its own: what is left draws what it can.
TEST_F(SceneTest, AFailedAllocationLeavesItsObjectNullAndTheRestWorking) {
    struct Case {
        const char* name;
        int failIndex;  // 0 renderer, 1 cube, 2 torus
    };
    const Case cases[] = {{"renderer", 0}, {"cube", 1}, {"torus", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyScene();
        g_angle = 0.0f;
        g_failSmallNothrow = c.failIndex;
        CreateScene(window_);
        g_failSmallNothrow = -1;
        EXPECT_EQ(g_renderer == nullptr, c.failIndex == 0);
        EXPECT_EQ(g_cube == nullptr, c.failIndex == 1);
        EXPECT_EQ(g_torus == nullptr, c.failIndex == 2);

        const int presentsBefore = Info().presentCount;
        RenderFrame();
        if (c.failIndex == 0) {
            EXPECT_EQ(g_angle, 0.0f);
            EXPECT_EQ(Info().presentCount, presentsBefore);
            // A paint with nothing to copy still begins and ends.
            InvalidateRect(window_, nullptr, FALSE);
            UpdateWindow(window_);
            EXPECT_EQ(Info().presentCount, presentsBefore + 1);
        } else if (c.failIndex == 1) {
            // No cube: cleared and presented all the same.
            EXPECT_EQ(g_angle, 4.0f);
            EXPECT_EQ(Info().presentCount, presentsBefore + 1);
            for (std::uint32_t pixel : Info().picture) {
                ASSERT_EQ(pixel & 0xFFFFFF, kBackground);
            }
        } else {
            ExpectFirstFramePicture(Info().picture);
        }
    }
    EXPECT_TRUE(headless::MessageBoxes().empty());
}

class SceneProgramTest : public AppTest {};

TEST_F(SceneProgramTest, TheProgramsFirstFrameIsTheLitFrontFace) {
    RecordPresents(true);
    headless::At(20, headless::CloseRequest());
    ExpectCleanExit(RunProgram());
    // Start-up's paint at 0, then the first frame at 16.
    ASSERT_EQ(presents_.size(), 2u);
    EXPECT_EQ(presents_[1].time, 16u);
    EXPECT_EQ(presents_[1].angle, 0.0f);
    ExpectFirstFramePicture(presents_[1].picture);
}

TEST_F(SceneProgramTest, TitleShowsTheFrameRateAfterASecond) {
    RecordPresents();
    headless::At(2500, headless::CloseRequest());
    ExpectCleanExit(RunProgram());
    ASSERT_GT(presents_.size(), 100u);

    EXPECT_EQ(presents_.front().title, "kestrin");
    // Frames every 16 ms: each full counting window of at least 1000 ms holds 63 of them.
    for (std::size_t i = 2; i < presents_.size(); ++i) {
        EXPECT_EQ(presents_[i].time - presents_[i - 1].time, 16u) << "present " << i;
    }
    EXPECT_EQ(headless::Window(presents_.back().window)->title, "FPS: 63");
}

}  // namespace
