// Coordinates no rasterizer can walk (NaN, infinities, 1e30, the float maximum, values beyond
// int32) handed to DrawPrimitives in every mode. A triangle whose screen x or y is such a value is
// skipped whole and everything else is drawn exactly as without it; hostile depths, w values,
// matrices and lights may change what their own triangle shows but nothing else, never produce a
// NaN depth or a top byte, and never walk far. The sanitizer build runs the same cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "math/matrix.h"
#include "mesh/cube_mesh.h"
#include "mesh/vertex.h"
#include "platform/headless/headless.h"
#include "render/renderer.h"
#include "vertex_bits.h"

namespace {

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;
constexpr std::uint32_t kBackgroundRef = 0x00336699;  // a colour reference, 0x00BBGGRR
constexpr std::uint32_t kBackground = 0x00996633;     // the same as a pixel
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

const float kHostile[] = {kNan,   -kNan, kInf,  -kInf,         1e30f,
                          -1e30f, kMax,  -kMax, 2147483648.0f, -2147483904.0f};

struct Mode {
    const char* name;
    std::int32_t mode, additive, alpha;
};
const Mode kModes[] = {
    {"wireframe", Wireframe, 0, 255},
    {"flat", Flat, 0, 255},
    {"flat translucent", Flat, 0, 128},
    {"flat additive", Flat, 1, 255},
    {"flat additive translucent", Flat, 1, 77},
    {"gouraud", Gouraud, 0, 255},
    {"no such mode", 1, 0, 255},
};

// A renderer whose whole pipeline is the identity: model x, y are pixels and z is the depth.
std::unique_ptr<Renderer> MakeRenderer() {
    auto r = std::make_unique<Renderer>(nullptr, kWidth, kHeight);
    EXPECT_NE(r->memoryDC, nullptr);
    r->Clear(kBackgroundRef);
    return r;
}

Vertex At(float x, float y, float z, std::int32_t grey = 200) {
    Vertex v;
    v.position.x = x;
    v.position.y = y;
    v.position.z = z;
    v.position.w = 1.0f;
    v.r = v.g = v.b = grey;  // what Gouraud shows for a vertex it does not light
    return v;
}

// Two triangles apart: 0 to 2 a sane one on the right (clockwise on screen, so the flat
// rasterizer's facing test passes), 3 to 5 the one that gets the hostile value, on the left. A
// huge or infinite w pulls a vertex to the origin, which stays on the hostile side.
std::vector<Vertex> TwoTriangles() {
    return {At(34, 4, 5), At(60, 4, 5), At(34, 30, 5), At(4, 4, 6), At(28, 4, 6), At(4, 40, 6)};
}
const std::int32_t kBoth[] = {0, 1, 2, 3, 4, 5};
constexpr std::int32_t kSaneLeft = 32;  // columns from here on belong to the sane triangle only

std::vector<std::uint32_t> PixelsOf(const Renderer& r) {
    return {r.pixels, r.pixels + static_cast<std::size_t>(kWidth) * kHeight};
}
std::vector<float> DepthsOf(const Renderer& r) {
    return {r.depthBuffer, r.depthBuffer + static_cast<std::size_t>(kWidth) * kHeight};
}

// What must hold after any call: no NaN depth, no top byte, and the caller's vertices unchanged.
void ExpectSane(const Renderer& r) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) {
        ASSERT_FALSE(std::isnan(r.depthBuffer[i])) << "depth at index " << i;
        ASSERT_EQ(r.pixels[i] >> 24, 0u) << "top byte at index " << i;
    }
}

void Draw(Renderer& r, const std::vector<Vertex>& v, const std::int32_t* indices,
          std::int32_t triangles, const Mode& m) {
    const std::vector<Vertex> before = v;
    r.DrawPrimitives(v.data(), static_cast<std::int32_t>(v.size()), indices, triangles, m.mode,
                     m.additive, m.alpha);
    EXPECT_TRUE(kestrin::fuzz::SameVertices(before, v.data())) << "caller's vertices changed";
}

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override { kestrin::headless::Reset(); }
    void TearDown() override {
        EXPECT_EQ(kestrin::headless::LiveGdiObjects().Total(), 0);
        kestrin::headless::Reset();
    }
};

TEST_F(HostileInputTest, ScreenCoordinatesNoIntHoldsSkipTheirTriangleWhole) {
    for (const Mode& m : kModes) {
        auto reference = MakeRenderer();
        const std::vector<Vertex> sane = TwoTriangles();
        Draw(*reference, sane, kBoth, 1, m);
        const auto pixels = PixelsOf(*reference);
        const auto depths = DepthsOf(*reference);
        if (m.mode != 1) {
            ASSERT_NE(pixels, std::vector<std::uint32_t>(pixels.size(), kBackground)) << m.name;
        }

        for (const float value : kHostile) {
            for (int corner = 3; corner < 6; ++corner) {
                for (const bool inX : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << m.name << ", vertex " << corner
                                                      << (inX ? " x = " : " y = ") << value);
                    std::vector<Vertex> v = TwoTriangles();
                    (inX ? v[corner].position.x : v[corner].position.y) = value;
                    auto r = MakeRenderer();
                    Draw(*r, v, kBoth, 2, m);
                    EXPECT_EQ(PixelsOf(*r), pixels);
                    EXPECT_EQ(DepthsOf(*r), depths);
                }
            }
        }
    }
}

TEST_F(HostileInputTest, HostileDepthOrWChangesOnlyItsOwnTriangle) {
    for (const Mode& m : kModes) {
        auto reference = MakeRenderer();
        Draw(*reference, TwoTriangles(), kBoth, 1, m);
        for (const float value : kHostile) {
            for (const bool inZ : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << m.name << (inZ ? ", z = " : ", w = ") << value);
                std::vector<Vertex> v = TwoTriangles();
                (inZ ? v[4].position.z : v[4].position.w) = value;
                auto r = MakeRenderer();
                Draw(*r, v, kBoth, 2, m);
                ExpectSane(*r);
                for (std::int32_t y = 0; y < kHeight; ++y) {
                    for (std::int32_t x = kSaneLeft; x < kWidth; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                        ASSERT_EQ(r->pixels[i], reference->pixels[i]) << x << ", " << y;
                        ASSERT_EQ(r->depthBuffer[i], reference->depthBuffer[i]) << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST_F(HostileInputTest, AHostileVertexSharedByTrianglesDoesNotPoisonTheirNeighbours) {
    // Gouraud adds every face normal into its vertices; a NaN one must not spread to the sane
    // triangle through the vertex they share (vertex 1 here), so the sane half looks the same.
    std::vector<Vertex> v = TwoTriangles();
    const std::int32_t shared[] = {0, 1, 2, 1, 4, 5};
    auto reference = MakeRenderer();
    Draw(*reference, v, shared, 1, kModes[5]);
    for (const float value : kHostile) {
        SCOPED_TRACE(::testing::Message() << "x = " << value);
        std::vector<Vertex> hostile = TwoTriangles();
        hostile[4].position.x = value;
        auto r = MakeRenderer();
        Draw(*r, hostile, shared, 2, kModes[5]);
        EXPECT_EQ(PixelsOf(*r), PixelsOf(*reference));
        EXPECT_EQ(DepthsOf(*r), DepthsOf(*reference));
    }
}

TEST_F(HostileInputTest, HostileMatricesAndLightsDrawNothingOrDrawSafely) {
    struct Case {
        const char* name;
        void (*set)(Renderer&, float);
        bool drawsNothing;  // every hostile value makes every screen x and y one no int holds
    };
    const Case cases[] = {
        {"world scaling", [](Renderer& r, float v) { r.world.SetScaling(v, v, v); }, true},
        {"view element", [](Renderer& r, float v) { r.view.m[0][0] = r.view.m[1][1] = v; }, true},
        {"viewport scale", [](Renderer& r, float v) { r.viewport.SetViewportMatrix(0, 0, v, v); },
         true},
        {"projection w", [](Renderer& r, float v) { r.projection.m[3][3] = v; }, false},
        {"light direction", [](Renderer& r, float v) { r.lightDir.Set(v, v, v); }, false},
        {"diffuse", [](Renderer& r, float v) { r.diffuse.Set(v, -v, v); }, false},
        {"ambient", [](Renderer& r, float v) { r.ambient.Set(v, v, -v); }, false},
        {"view direction", [](Renderer& r, float v) { r.viewDir.Set(0, 0, v); }, false},
    };
    for (const Case& c : cases) {
        for (const Mode& m : kModes) {
            for (const float value : kHostile) {
                SCOPED_TRACE(::testing::Message() << c.name << ", " << m.name << ", " << value);
                auto r = MakeRenderer();
                c.set(*r, value);
                const auto pixels = PixelsOf(*r);
                const auto depths = DepthsOf(*r);
                Draw(*r, TwoTriangles(), kBoth, 2, m);
                ExpectSane(*r);
                if (c.drawsNothing) {
                    EXPECT_EQ(PixelsOf(*r), pixels);
                    EXPECT_EQ(DepthsOf(*r), depths);
                }
            }
        }
    }
}

TEST_F(HostileInputTest, TheDemoCubeAtHugeScalesStaysOnTheSurfaceOrIsSkipped) {
    // Through the demo's own camera a cube scaled by 1e30 has finite screen coordinates (x / w
    // stays near the surface) but depths of ±1e31; beyond that the products overflow to inf.
    CubeMesh cube;
    for (const float scale : {1e30f, -1e30f, 1e36f, kMax, kInf, kNan}) {
        for (const Mode& m : kModes) {
            SCOPED_TRACE(::testing::Message() << m.name << ", scale " << scale);
            auto r = std::make_unique<Renderer>(nullptr, 320, 240);
            ASSERT_NE(r->memoryDC, nullptr);
            r->Clear(kBackgroundRef);
            Matrix4 scaling, translation;
            scaling.SetScaling(scale, scale, scale);
            translation.SetTranslation(0, 0, 30);
            r->world = scaling.Multiply(translation);
            r->view.SetLookAt(Vector3(0, 0, -10), Vector3(0, 0, 0), Vector3(0, 1, 0));
            r->projection.SetPerspective(0, 1000, 1.0471976f, 1.0471976f);
            r->SetViewport(0, 0, 320, 240);
            r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount,
                              m.mode, m.additive, m.alpha);
            for (std::size_t i = 0; i < 320u * 240u; ++i) {
                ASSERT_FALSE(std::isnan(r->depthBuffer[i])) << i;
                ASSERT_EQ(r->pixels[i] >> 24, 0u) << i;
            }
        }
    }
}

TEST_F(HostileInputTest, SurfaceSizesNoSurfaceCanHaveAreRefusedLikeAFailedSection) {
    constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t width, height;
    };
    const Case cases[] = {{0, 240},       {320, 0},           {-1, 10},          {10, -1},
                          {kMinInt, 5},   {kMaxInt, 1},       {1, kMaxInt},      {65536, 8192},
                          {46341, 46341}, {kMaxInt, kMaxInt}, {kMinInt, kMinInt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        kestrin::headless::Reset();
        Renderer r(nullptr, c.width, c.height);
        EXPECT_EQ(r.memoryDC, nullptr);
        EXPECT_EQ(r.depthBuffer, nullptr);
        EXPECT_EQ(kestrin::headless::MessageBoxes().size(), 1u);
        EXPECT_EQ(r.Clear(kBackgroundRef), 1);
        Draw(r, TwoTriangles(), kBoth, 2, kModes[1]);
        EXPECT_EQ(kestrin::headless::LiveGdiObjects().Total(), 0);
    }
}

TEST_F(HostileInputTest, ARendererWithoutSurfaceIgnoresEverything) {
    kestrin::headless::FailDibSections(1);
    Renderer r(nullptr, kWidth, kHeight);
    ASSERT_EQ(r.memoryDC, nullptr);
    std::vector<Vertex> v = TwoTriangles();
    v[4].position.x = kNan;
    for (const Mode& m : kModes) {
        r.Clear(kBackgroundRef);
        Draw(r, v, kBoth, 2, m);
    }
    EXPECT_EQ(r.depthBuffer, nullptr);
    EXPECT_EQ(kestrin::headless::MessageBoxes().size(), 1u);
}

}  // namespace
