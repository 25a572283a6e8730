// The shared frame code beyond the demo's own frame: other meshes, modes, blending over a
// backdrop, fixed light and other surface sizes, each pinned by a property the rules fix.
#include "demo/demo_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"
#include "platform/headless/headless.h"

namespace {

namespace headless = kestrin::headless;

constexpr std::uint32_t kBackground = 0x0078C8FF;  // red 120, green 200, blue 255
constexpr float kEmptyDepth = 10000.0f;
constexpr float kTurnedAngle = 40.0f;  // frame 10: every axis turned, so many faces show

class DemoFrameTest : public ::testing::Test {
protected:
    void SetUp() override { headless::Reset(0); }

    static std::span<const std::uint32_t> Pixels(const Renderer& r) {
        return {r.pixels, static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height)};
    }
    static std::vector<std::uint32_t> Picture(const Renderer& r) {
        const std::span<const std::uint32_t> pixels = Pixels(r);
        return {pixels.begin(), pixels.end()};
    }
};

TEST_F(DemoFrameTest, GouraudTorusIsSmoothlyShaded) {
    Renderer r(nullptr, kDemoWidth, kDemoHeight);
    ASSERT_NE(r.memoryDC, nullptr);
    TorusMesh torus(24);
    FrameStyle style;
    style.mode = Gouraud;
    style.modelScale = 10.0f;
    DrawDemoFrame(r, &torus, kTurnedAngle, style);
    std::set<std::uint32_t> colours;
    int highBytes = 0;
    for (std::uint32_t p : Pixels(r)) {
        colours.insert(p);
        highBytes += (p >> 24) != 0;
    }
    // Per-vertex light interpolated across every triangle gives far more colours than the 2·24²
    // faces a flat torus could have at most.
    EXPECT_GT(colours.size(), 1000u);
    EXPECT_EQ(highBytes, 0) << "pixels with a nonzero top byte";
    EXPECT_EQ(colours.count(kBackground), 1u);
}

TEST_F(DemoFrameTest, WireframeDrawsBlackEdgesAndLeavesDepthEmpty) {
    Renderer r(nullptr, kDemoWidth, kDemoHeight);
    ASSERT_NE(r.memoryDC, nullptr);
    for (const bool torus : {false, true}) {
        SCOPED_TRACE(torus ? "torus" : "cube");
        TorusMesh ring(16);
        CubeMesh cube;
        FrameStyle style;
        style.mode = Wireframe;
        DrawDemoFrame(r, torus ? static_cast<const Mesh*>(&ring) : &cube, kTurnedAngle, style);
        int black = 0;
        int other = 0;
        for (std::uint32_t p : Pixels(r)) {
            black += p == 0;
            other += p != 0 && p != kBackground;
        }
        EXPECT_GT(black, 300);
        EXPECT_EQ(other, 0) << "pixels neither edge nor background";
        int filled = 0;
        for (int i = 0; i < r.width * r.height; ++i) {
            filled += r.depthBuffer[i] != kEmptyDepth;
        }
        EXPECT_EQ(filled, 0) << "depths written by the wireframe";
    }
}

// Blending over the backdrop: at alpha 0 the blended cube changes no pixel, so the picture is the
// backdrop alone; at alpha 128 or added, it shows over every part of the backdrop it covers and
// the backdrop still shows through (the pixel differs from the cube over the sky alone), while
// away from the backdrop the cube looks as it does without one.
TEST_F(DemoFrameTest, TranslucentCubeOverTheBackdrop) {
    Renderer r(nullptr, kDemoWidth, kDemoHeight);
    ASSERT_NE(r.memoryDC, nullptr);
    CubeMesh cube;
    CubeMesh backdrop;
    FrameStyle onlyBackdrop;
    onlyBackdrop.backdrop = &backdrop;
    DrawDemoFrame(r, nullptr, kTurnedAngle, onlyBackdrop);
    const std::vector<std::uint32_t> behind = Picture(r);

    FrameStyle invisible = onlyBackdrop;
    invisible.alpha = 0;
    DrawDemoFrame(r, &cube, kTurnedAngle, invisible);
    EXPECT_EQ(Picture(r), behind);

    for (const std::int32_t additive : {0, 1}) {
        SCOPED_TRACE(additive != 0 ? "additive" : "alpha 128");
        FrameStyle blended;
        blended.alpha = 128;
        blended.additive = additive;
        DrawDemoFrame(r, &cube, kTurnedAngle, blended);
        const std::vector<std::uint32_t> overSky = Picture(r);
        blended.backdrop = &backdrop;
        DrawDemoFrame(r, &cube, kTurnedAngle, blended);
        const std::vector<std::uint32_t> overBackdrop = Picture(r);
        int overlap = 0;
        int showsThrough = 0;
        int changedElsewhere = 0;  // the backdrop (and its light) changes only where it shows
        for (std::size_t i = 0; i < behind.size(); ++i) {
            if (behind[i] == kBackground) {
                changedElsewhere += overBackdrop[i] != overSky[i];
            } else if (overSky[i] != kBackground) {
                ++overlap;
                showsThrough += overBackdrop[i] != overSky[i] && overBackdrop[i] != behind[i];
            }
        }
        EXPECT_GT(overlap, 500) << "the cubes should overlap on the picture";
        EXPECT_EQ(showsThrough, overlap);
        EXPECT_EQ(changedElsewhere, 0);
    }
}

// The fields of view stay, so the first frame's front face covers the same share of any surface:
// at 320 × 240 exactly columns 96–223 and rows 72–167; at 4096 × 4096 the face's edges scale by
// 12.8 and 17.07, within a pixel. At 1 × 1 the one pixel is the face's centre.
TEST_F(DemoFrameTest, FirstFrameScalesWithTheSurface) {
    constexpr std::uint32_t kFrontFace = 0x00C63333;
    const struct {
        std::int32_t width, height;
        int left, right, top, bottom;  // face columns and rows, inclusive
    } kSizes[] = {
        {320, 240, 96, 223, 72, 167},
        {4096, 4096, 1229, 2866, 1229, 2866},
        {1, 1, 0, 0, 0, 0},
    };
    CubeMesh cube;
    for (const auto& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        Renderer r(nullptr, size.width, size.height);
        ASSERT_NE(r.memoryDC, nullptr);
        DrawDemoFrame(r, &cube, 0.0f);
        int wrong = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const bool edge =
                    x == size.left || x == size.right || y == size.top || y == size.bottom;
                const bool inside =
                    x >= size.left && x <= size.right && y >= size.top && y <= size.bottom;
                if (edge && size.width > 320) {
                    continue;  // where the face's edge falls within a pixel of the estimate
                }
                const std::uint32_t want = inside ? kFrontFace : kBackground;
                wrong += r.pixels[static_cast<std::size_t>(y) * size.width + x] != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(DemoFrameTest, FixedLightReplacesTheHue) {
    Renderer r(nullptr, kDemoWidth, kDemoHeight);
    ASSERT_NE(r.memoryDC, nullptr);
    CubeMesh cube;
    FrameStyle white;
    white.lightFollowsHue = false;
    white.light = Vector3(1.0f, 1.0f, 1.0f);
    for (const float angle : {0.0f, 120.0f, 240.0f}) {
        DrawDemoFrame(r, &cube, angle, white);
        EXPECT_EQ(r.diffuse.x, 1.0f);
        EXPECT_EQ(r.diffuse.z, 1.0f);
        // A grey light keeps every lit face grey: red, green and blue equal.
        int coloured = 0;
        for (std::uint32_t p : Pixels(r)) {
            if (p != kBackground) {
                coloured += ((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF);
            }
        }
        EXPECT_EQ(coloured, 0) << "angle " << angle;
    }
}

}  // namespace
