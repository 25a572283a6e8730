// Tests for the draw pipeline: the scene's first frame through every stage, the caller's arrays
// left alone, unknown modes, Gouraud vertex lighting (seen through the Gouraud rasterizer),
// FaceNormal, and geometry at or behind the eye.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/cube_mesh.h"
#include "render/renderer.h"

namespace {

using kestrin::test::DepthsOf;
using kestrin::test::kBlack;
using kestrin::test::kEmptyDepth;
using kestrin::test::kWhite;
using kestrin::test::MakeRenderer;
using kestrin::test::PixelAt;
using kestrin::test::PixelsNot;
using kestrin::test::PixelsOf;
using kestrin::test::Rgb;
using kestrin::test::ScreenVertex;

// The demo's camera, projection and viewport, and its world transform for angle 0 with the cube
// moved to z = tz (30 in the demo).
void SetUpScene(Renderer& r, float tz) {
    Vector3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    r.view.SetLookAt(eye, at, up);
    r.projection.SetPerspective(0.0f, 1000.0f, 1.0471976f, 1.0471976f);
    r.SetViewport(0, 0, 320, 240);
    Matrix4 scale, rotY, rotX, rotZ, move;
    scale.SetScaling(15, 15, 15);
    rotY.SetRotationY(0);
    rotX.SetRotationX(0);
    rotZ.SetRotationZ(0);
    move.SetTranslation(0, 0, tz);
    r.world = scale.Multiply(rotY).Multiply(rotX).Multiply(rotZ).Multiply(move);
}

struct Box {
    std::int32_t left, top, right, bottom;
};

Box BoundsOf(const std::vector<kestrin::test::Point>& points) {
    Box box{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (const auto& [x, y] : points) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x);
        box.bottom = std::max(box.bottom, y);
    }
    return box;
}

TEST(DrawPrimitivesTest, FirstFrameWireframeLandsOnTheFrontFaceCorners) {
    // Angle 0: the front face's corners land at (96.05, 72.04) … (223.95, 167.96) at depth 32.5,
    // so its outline runs on columns 96 and 223 and rows 72 and 167; the far face and the
    // connecting edges lie inside it.
    auto r = MakeRenderer(320, 240);
    ASSERT_NE(r->memoryDC, nullptr);
    SetUpScene(*r, 30);
    CubeMesh cube;
    r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount, Wireframe,
                      0, 255);

    const auto inked = PixelsNot(*r, kWhite);
    const Box box = BoundsOf(inked);
    EXPECT_EQ(box.left, 96);
    EXPECT_EQ(box.top, 72);
    EXPECT_EQ(box.right, 223);
    EXPECT_EQ(box.bottom, 167);
    for (std::int32_t x = 96; x <= 223; ++x) {
        ASSERT_EQ(PixelAt(*r, x, 72), kBlack) << "top edge at column " << x;
        ASSERT_EQ(PixelAt(*r, x, 167), kBlack) << "bottom edge at column " << x;
    }
    for (std::int32_t y = 72; y <= 167; ++y) {
        ASSERT_EQ(PixelAt(*r, 96, y), kBlack) << "left edge at row " << y;
        ASSERT_EQ(PixelAt(*r, 223, y), kBlack) << "right edge at row " << y;
    }
    // The far face (depth 47.5) is a smaller square around the centre.
    EXPECT_EQ(PixelAt(*r, 116, 87), kBlack);
    EXPECT_EQ(PixelAt(*r, 203, 152), kBlack);
    EXPECT_EQ(DepthsOf(*r), std::vector<float>(320 * 240, kEmptyDepth));

    // world × view is kept after the call.
    const Matrix4 expected = r->world.Multiply(r->view);
    EXPECT_EQ(std::memcmp(r->worldView.m, expected.m, sizeof expected.m), 0);
}

TEST(DrawPrimitivesTest, LeavesTheCallersArraysUntouchedInEveryMode) {
    CubeMesh cube;
    // Caller values in every field, so lighting or copying back would show.
    for (std::int32_t i = 0; i < cube.vertexCount; ++i) {
        cube.vertices[i].normal = Vector3(0.25f * i, -1, 2);
        cube.vertices[i].normalCount = i;
        cube.vertices[i].r = 10 + i;
        cube.vertices[i].g = 20 + i;
        cube.vertices[i].b = 30 + i;
        cube.vertices[i].lit = static_cast<std::uint8_t>(i & 1);
    }
    const auto* vertexBytes = reinterpret_cast<const unsigned char*>(cube.vertices);
    const std::vector<unsigned char> vertices(vertexBytes,
                                              vertexBytes + sizeof(Vertex) * cube.vertexCount);
    const std::vector<std::int32_t> indices(cube.indices, cube.indices + 3 * cube.primitiveCount);

    for (const std::int32_t mode : {0, 1, 2, 3, 4, -1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        auto r = MakeRenderer(320, 240);
        ASSERT_NE(r->memoryDC, nullptr);
        SetUpScene(*r, 30);
        r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount, mode,
                          mode == 2 ? 1 : 0, mode == 2 ? 128 : 255);
        r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount, mode,
                          0, 255);
        EXPECT_EQ(std::memcmp(vertexBytes, vertices.data(), vertices.size()), 0);
        EXPECT_EQ(std::vector<std::int32_t>(cube.indices, cube.indices + indices.size()), indices);
    }
}

TEST(DrawPrimitivesTest, UnknownModesAndEmptyListsDrawNothing) {
    CubeMesh cube;
    struct Case {
        std::int32_t mode, vertexCount, primitiveCount;
    };
    const Case cases[] = {
        {1, 8, 12}, {4, 8, 12}, {-1, 8, 12}, {0, 8, 0}, {2, 8, 0}, {3, 8, 0}, {3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", " << c.vertexCount
                                          << " vertices, " << c.primitiveCount << " triangles");
        auto r = MakeRenderer(320, 240);
        ASSERT_NE(r->memoryDC, nullptr);
        SetUpScene(*r, 30);
        r->worldView.SetScaling(3, 3, 3);  // stale; every call rebuilds it
        const auto pixels = PixelsOf(*r);
        const auto depths = DepthsOf(*r);
        r->DrawPrimitives(cube.vertices, c.vertexCount, cube.indices, c.primitiveCount, c.mode, 0,
                          255);
        EXPECT_EQ(PixelsOf(*r), pixels);
        EXPECT_EQ(DepthsOf(*r), depths);
        const Matrix4 expected = r->world.Multiply(r->view);
        EXPECT_EQ(std::memcmp(r->worldView.m, expected.m, sizeof expected.m), 0);
    }
}

TEST(FaceNormalTest, IsTheUnitNormalOfTheWinding) {
    auto r = MakeRenderer(4, 4);
    Vector4 a, b, c;
    b.x = 1;
    c.y = 1;
    const Vector3 n = r->FaceNormal(a, b, c);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.z, 1.0f);
    const Vector3 swapped = r->FaceNormal(a, c, b);
    EXPECT_EQ(swapped.z, -1.0f);
    // w takes no part, and the length is 1 whatever the edge lengths.
    b.x = 40;
    b.w = 7;
    c.y = 0.25f;
    c.w = -3;
    const Vector3 scaled = r->FaceNormal(a, b, c);
    EXPECT_EQ(scaled.z, 1.0f);
}

// Gouraud lighting, seen through the Gouraud rasterizer. With every matrix left at identity the
// positions are pixels and depths directly; P is the top vertex of its triangles, alone on its
// row, so pixel (20, 4) shows P's lit colour exactly.
const Vertex kP = ScreenVertex(20, 4, 20);
const Vertex kFlatQ = ScreenVertex(16, 16, 20);  // P, Q, R: normal (0, 0, −1), facing the eye
const Vertex kFlatR = ScreenVertex(24, 16, 20);
const Vertex kQ1 = ScreenVertex(16, 16, 17);  // P, Q1, R1: normal (0.6, 0, −0.8)
const Vertex kR1 = ScreenVertex(24, 16, 23);
const Vertex kQ2 = ScreenVertex(17, 16, 24);  // P, Q2, R2: normal (−0.8, 0, −0.6)
const Vertex kR2 = ScreenVertex(23, 16, 16);
const Vertex kMid = ScreenVertex(18, 10, 18.5f);   // halfway from P to Q1: P, Q1, Mid has no area
const Vertex kEdgeOnQ = ScreenVertex(20, 16, 30);  // P, Q, R edge-on: normal (−1, 0, 0)
const Vertex kEdgeOnR = ScreenVertex(20, 16, 10);

struct LightingCase {
    const char* name;
    std::vector<Vertex> vertices;
    std::vector<std::int32_t> indices;
    Vector3 lightDir;
    std::uint32_t atP;
};

TEST(DrawPrimitivesTest, LightsGouraudVertices) {
    const Vector3 towardsScreen(0, 0, 1);
    const LightingCase cases[] = {
        // ambient 0.2 and diffuse 0.8 as floats: d = −1 gives 255, d = 0 gives 51 (0.2f lies
        // just above 0.2), d = 1 gives (−0.8 + 0.2) × 255 clamped to 0.
        {"d = -1", {kP, kFlatQ, kFlatR}, {0, 1, 2}, towardsScreen, Rgb(255, 255, 255)},
        {"d = 0", {kP, kFlatQ, kFlatR}, {0, 1, 2}, Vector3(1, 0, 0), Rgb(51, 51, 51)},
        {"d = 1", {kP, kFlatQ, kFlatR}, {0, 1, 2}, Vector3(0, 0, -1), Rgb(0, 0, 0)},
        // One face: d = −0.8, (0.64 + 0.2) × 255 = 214.2.
        {"single face", {kP, kQ1, kR1}, {0, 1, 2}, towardsScreen, Rgb(214, 214, 214)},
        // P shared by perpendicular faces: the average (−0.1, 0, −0.7) has length √2/2 and is
        // not renormalized, so d = −0.7 and (0.56 + 0.2) × 255 = 193.8. Renormalized it would
        // give 252.
        {"averaged",
         {kP, kQ1, kR1, kQ2, kR2},
         {0, 1, 2, 0, 3, 4},
         towardsScreen,
         Rgb(193, 193, 193)},
        // Zero-area faces add nothing to P, so it keeps the single face's light.
        {"with a collinear face",
         {kP, kQ1, kR1, kMid},
         {0, 1, 2, 0, 1, 3},
         towardsScreen,
         Rgb(214, 214, 214)},
        {"with a point face",
         {kP, kQ1, kR1},
         {0, 0, 0, 0, 1, 2},
         towardsScreen,
         Rgb(214, 214, 214)},
    };
    for (const LightingCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = MakeRenderer(40, 24);
        ASSERT_NE(r->memoryDC, nullptr);
        r->lightDir = c.lightDir;
        r->DrawPrimitives(c.vertices.data(), static_cast<std::int32_t>(c.vertices.size()),
                          c.indices.data(), static_cast<std::int32_t>(c.indices.size() / 3),
                          Gouraud, 0, 255);
        EXPECT_EQ(PixelAt(*r, 20, 4), c.atP);
    }
}

TEST(DrawPrimitivesTest, VerticesNotFacingTheEyeKeepTheirColours) {
    // Facing away, and edge-on (Dot(viewDir, normal) exactly 0, which is not facing): lit stays
    // 0 and the caller's colours pass to the rasterizer, which draws every winding.
    struct Case {
        const char* name;
        Vertex q, r;
    };
    const Case cases[] = {{"facing away", kFlatR, kFlatQ}, {"edge-on", kEdgeOnQ, kEdgeOnR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = MakeRenderer(40, 24);
        ASSERT_NE(r->memoryDC, nullptr);
        r->lightDir = Vector3(-1, 0, 0);  // would light the edge-on face fully
        std::vector<Vertex> v = {kP, c.q, c.r};
        for (Vertex& each : v) {
            each.r = 10;
            each.g = 20;
            each.b = 30;
        }
        const std::int32_t indices[] = {0, 1, 2};
        r->DrawPrimitives(v.data(), 3, indices, 1, Gouraud, 0, 255);
        EXPECT_EQ(PixelAt(*r, 20, 4), Rgb(10, 20, 30));
    }
}

TEST(DrawPrimitivesTest, GeometryAtOrBehindTheEyeIsSafeInEveryMode) {
    // The eye sits at z = −10 and nothing is clipped against it. Placements: wholly behind the
    // eye, around it, and with a face exactly on the eye plane (w = 0 there, so x and y turn
    // into ±inf or NaN) or just in front of it (coordinates in the hundreds of thousands).
    struct Case {
        const char* name;
        float tz;
        bool drawsNothing;
    };
    const Case cases[] = {
        {"behind the eye", -30, true},
        {"around the eye", -10, false},
        {"near face on the eye plane", -2.5f, false},
        {"far face on the eye plane", -17.5f, true},
        {"near face just in front", -2.49f, false},
    };
    CubeMesh cube;
    for (const Case& c : cases) {
        for (const std::int32_t mode : {Wireframe, Flat, Gouraud}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", mode " << mode);
            auto r = MakeRenderer(320, 240);
            ASSERT_NE(r->memoryDC, nullptr);
            SetUpScene(*r, c.tz);
            const auto pixels = PixelsOf(*r);
            r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount,
                              mode, 0, 255);
            if (c.drawsNothing) {
                EXPECT_EQ(PixelsOf(*r), pixels);
            }
            for (const std::uint32_t pixel : PixelsOf(*r)) {
                ASSERT_EQ(pixel >> 24, 0u) << "no rasterizer writes a top byte";
            }
        }
    }

    // With the near face on the eye plane, the far face (depth 15) is still drawn in full: its
    // corners truncate to (21, 16) and (298, 223).
    auto r = MakeRenderer(320, 240);
    ASSERT_NE(r->memoryDC, nullptr);
    SetUpScene(*r, -2.5f);
    r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount, Wireframe,
                      0, 255);
    EXPECT_EQ(PixelAt(*r, 21, 16), kBlack);
    EXPECT_EQ(PixelAt(*r, 298, 16), kBlack);
    EXPECT_EQ(PixelAt(*r, 21, 223), kBlack);
    EXPECT_EQ(PixelAt(*r, 298, 223), kBlack);
}

}  // namespace
