// The flat rasterizer: acceptance tests, the edge walk, face lighting, the row fill and the three
// ways a colour reaches a pixel, on small hand-made screen-space triangles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fixture.h"
#include "math/hsl.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/cube_mesh.h"
#include "mesh/vertex.h"
#include "render/add_pixel.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace {

using kestrin::test::DepthAt;
using kestrin::test::MakeRenderer;
using kestrin::test::PixelAt;
using kestrin::test::PixelsNot;
using kestrin::test::PixelsOf;
using kestrin::test::Point;
using kestrin::test::Rgb;
using kestrin::test::ScreenVertex;

// The same colour in two forms: pixels read back are compared with kBackground, while
// kBackgroundRef is what MakeRenderer takes for the empty surface.
constexpr std::uint32_t kBackground = Rgb(10, 20, 30);
constexpr std::uint32_t kBackgroundRef = kestrin::test::ColourRef(10, 20, 30);
constexpr std::int32_t kSentinel = 12345;  // a span value no reset or walk produces here

// Lights that make a face at constant depth (normal (0, 0, −1)) come out as kFaceColour: the light
// points along +z, so d = −1 and each channel is diffuse × 255.
void UseSimpleLight(Renderer& r) {
    r.lightDir.Set(0.0f, 0.0f, 1.0f);
    r.ambient.Set(0.0f, 0.0f, 0.0f);
    // Three different strengths make a swapped channel visible, and with the ambient light at zero
    // nothing else adds to them.
    r.diffuse.Set(1.0f, 0.5f, 0.25f);
}
constexpr std::uint32_t kFaceColour = Rgb(255, 127, 63);  // 127.5 and 63.75 truncated

// Calls DrawFlat directly, so the corners are taken as screen positions and no matrix is involved.
// The index list keeps the order a, b, c, which leaves the winding, and so whether the face is
// drawn, to the caller. The defaults select opaque drawing without adding.
void DrawTriangle(Renderer& r, const Vertex& a, const Vertex& b, const Vertex& c,
                  std::int32_t additive = 0, std::int32_t alpha = 255) {
    const Vertex v[3] = {a, b, c};
    const std::int32_t index[3] = {0, 1, 2};
    r.DrawFlat(v, index, 1, additive, alpha);
}

// Marks the two column arrays only, not the depths. It has to run after MakeRenderer and just
// before the draw: an accepted triangle resets the spans first, so marks that survive show that it
// was turned away before any edge was walked.
void FillSpansWithSentinel(Renderer& r) {
    for (std::int32_t y = 0; y < r.height; ++y) {
        r.spanLeftX[y] = kSentinel;
        r.spanRightX[y] = kSentinel;
    }
}
// One changed entry in either array is enough for false, so the result tells whether span work
// took place but not in which rows.
bool SpansUntouched(const Renderer& r) {
    for (std::int32_t y = 0; y < r.height; ++y) {
        if (r.spanLeftX[y] != kSentinel || r.spanRightX[y] != kSentinel) {
            return false;
        }
    }
    return true;
}

// A plain position, so that the case tables can write a corner as {0, 0, 5}.
struct Xyz {
    float x, y, z;
};
Vertex At(const Xyz& p) {
    return ScreenVertex(p.x, p.y, p.z);
}

TEST(DrawFlatTest, FirstSceneFrameShowsTheFrontFaceOnly) {
    auto r = MakeRenderer(320, 240, kestrin::test::ColourRef(120, 200, 255));
    ASSERT_NE(r->memoryDC, nullptr);
    Matrix4 m;
    m.SetLookAt(Vector3(0.0f, 0.0f, -10.0f), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    r->view = m;
    m.SetPerspective(0.0f, 1000.0f, 1.0471976f, 1.0471976f);
    r->projection = m;
    r->SetViewport(0.0f, 0.0f, 320.0f, 240.0f);
    std::uint8_t bgr[3];
    // Hue 0 at full saturation and half lightness is pure red. The bytes come back blue first,
    // which is why bgr[2] feeds the red channel below.
    HslToRgb(0.0f, 100.0f, 50.0f, bgr);
    const float k = 0.003921569f;
    // With bgr at (0, 0, 255) the diffuse light becomes about (1, 0, 0). Each product is formed in
    // double and narrowed to float once.
    r->diffuse.Set(static_cast<float>(bgr[2] * static_cast<double>(k)),
                   static_cast<float>(bgr[1] * static_cast<double>(k)),
                   static_cast<float>(bgr[0] * static_cast<double>(k)));
    Matrix4 world;  // scale, the three rotations by angle 0 in the scene's order, translation
    world.SetScaling(15.0f, 15.0f, 15.0f);
    m.SetRotationY(0.0f);
    world = world.Multiply(m);
    m.SetRotationX(0.0f);
    world = world.Multiply(m);
    m.SetRotationZ(0.0f);
    world = world.Multiply(m);
    // Coming last, the shift is not scaled by 15: the cube's centre ends up at z = 30, which is 40
    // in front of the camera at z = −10.
    m.SetTranslation(0.0f, 0.0f, 30.0f);
    r->world = world.Multiply(m);

    CubeMesh cube;
    r->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount, Flat, 0,
                      255);

    // Every wrong pixel is counted, but only the first five are reported, since one misplaced edge
    // would otherwise print a message for each of its pixels.
    int wrongPixels = 0;
    for (std::int32_t y = 0; y < 240; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            // The near face lies at 40 − 7.5 = 32.5 and is 15 wide. With a 60° field of view its
            // half width maps to 7.5 / 32.5 × 1.732 = 0.4 of half the screen: 160 ± 63.95 gives
            // 96.05 to 223.95, and 120 ± 47.96 gives 72.04 to 167.96, all truncated to whole
            // pixels.
            const bool face = x >= 96 && x <= 223 && y >= 72 && y <= 167;
            // Red is 255 × (0.577 + 0.2) = 198.2; green and blue have no diffuse part and keep the
            // ambient 255 × 0.2 = 51.
            const std::uint32_t want = face ? Rgb(198, 51, 51) : Rgb(120, 200, 255);
            // 10000 is the depth of a pixel to which nothing was drawn.
            const float wantDepth = face ? 32.5f : 10000.0f;
            if (PixelAt(*r, x, y) != want || DepthAt(*r, x, y) != wantDepth) {
                if (++wrongPixels <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                                  << PixelAt(*r, x, y) << " at depth " << DepthAt(*r, x, y)
                                  << ", want " << want << " at " << wantDepth;
                }
            }
        }
    }
    EXPECT_EQ(wrongPixels, 0);
}

TEST(DrawFlatTest, DepthRangeNeedsAVertexBeyondTheEyeAndOneNearerThanTheFarLimit) {
    struct Case {
        float za, zb, zc;
        bool drawn;
    };
    // x and y form the same clockwise triangle in every case, so the depths alone decide. Both
    // comparisons are strict: 0 is not beyond the eye and 1000 is not nearer than the limit, so
    // 999, 1000, 1000 passes on its first vertex alone.
    const Case cases[] = {
        {-5.0f, -1.0f, 0.0f, false},         // nothing beyond 0 (0 itself does not count)
        {-5.0f, 0.5f, 2000.0f, true},        // the two limits met by different vertices
        {1500.0f, 2000.0f, 1000.0f, false},  // nothing nearer than 1000
        {999.0f, 1000.0f, 1000.0f, true},   {0.0f, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depths " << c.za << ", " << c.zb << ", " << c.zc);
        auto r = MakeRenderer(16, 16, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        DrawTriangle(*r, ScreenVertex(0, 0, c.za), ScreenVertex(10, 0, c.zb),
                     ScreenVertex(0, 10, c.zc));
        EXPECT_EQ(PixelsNot(*r, kBackground).empty(), !c.drawn);
    }
}

TEST(DrawFlatTest, ScreenRangeTestsAbsoluteCoordinates) {
    // Width 16, height 8. "walked" means the triangle passed both range tests (its spans were
    // reset); "pixels" how many pixels it set.
    struct Case {
        const char* what;
        Xyz a, b, c;
        bool walked;
        std::size_t pixels;
    };
    // A triangle is skipped when no corner has |x| below 16 or none has |y| below 8. This looks at
    // corners, not at overlap: corners at x = −15 and −1 pass and still set nothing. In the last
    // case the slanted edge is at x = 40 − 55 × 7 / 20 = 20.75 in row 7, so all 8 × 16 pixels are
    // covered.
    const Case cases[] = {
        {"all x at or beyond width", {16, 0, 5}, {30, 0, 5}, {16, 5, 5}, false, 0},
        {"all |y| at or beyond height", {0, -8, 5}, {10, -8, 5}, {0, -20, 5}, false, 0},
        {"all y at or below height", {0, 8, 5}, {10, 8, 5}, {0, 12, 5}, false, 0},
        {"all x left of the surface", {-15, 0, 5}, {-1, 0, 5}, {-15, 5, 5}, true, 0},
        // Every |x| ≥ 16 although the triangle crosses the whole surface: skipped.
        {"spans the surface, all |x| large", {-20, 0, 5}, {40, 0, 5}, {-20, 20, 5}, false, 0},
        // The same with one vertex at x = −15, which counts as inside: drawn.
        {"spans the surface, one |x| small", {-15, 0, 5}, {40, 0, 5}, {-15, 20, 5}, true, 8 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(16, 8, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        FillSpansWithSentinel(*r);
        DrawTriangle(*r, At(c.a), At(c.b), At(c.c));
        // Pixels alone could not tell a skipped triangle from one that was walked and found
        // nothing on the surface, hence the separate look at the spans.
        EXPECT_EQ(!SpansUntouched(*r), c.walked);
        EXPECT_EQ(PixelsNot(*r, kBackground).size(), c.pixels);
    }
}

TEST(DrawFlatTest, OnlyClockwiseScreenTrianglesAreDrawn) {
    struct Case {
        const char* what;
        Xyz a, b, c;
        bool drawn;
    };
    // With y pointing down, the edges from the first corner, (10, 0) and (0, 10), have the cross
    // product 10 × 10 − 0 × 0 = 100; swapping the last two corners makes it −100. Zero counts as
    // not facing: the edge-on case has edges (5, 5, 4) and (10, 10, 0), whose cross product is
    // (−40, 40, 0). In the last three cases the whole cross product is zero, so there is no normal
    // direction at all.
    const Case cases[] = {
        {"clockwise on screen", {0, 0, 5}, {10, 0, 5}, {0, 10, 5}, true},
        {"the same, counter-clockwise", {0, 0, 5}, {0, 10, 5}, {10, 0, 5}, false},
        // On one screen line but not in depth: the normal is finite and its z exactly 0.
        {"zero screen area, edge-on", {0, 0, 5}, {5, 5, 9}, {10, 10, 5}, false},
        {"collinear in depth too", {0, 0, 5}, {5, 5, 6}, {10, 10, 7}, false},
        {"collinear, constant depth", {0, 0, 5}, {5, 5, 5}, {10, 10, 5}, false},
        {"one point", {3, 3, 5}, {3, 3, 5}, {3, 3, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(16, 16, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        DrawTriangle(*r, At(c.a), At(c.b), At(c.c));
        EXPECT_EQ(PixelsNot(*r, kBackground).empty(), !c.drawn);
    }
}

TEST(DrawFlatTest, FaceColourComesFromTheLightWithItsYFlipped) {
    // "flat" lies at constant depth: normal (0, 0, −1). "tilted" gets deeper downwards: its normal
    // is (0, √½, −√½), so only the light's y decides how much of it is lit.
    const Xyz flat[3] = {{0, 0, 5}, {10, 0, 5}, {0, 10, 5}};
    const Xyz tilted[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 10}};
    struct Case {
        const char* what;
        // Points at one of the two arrays above, so they must outlive the case table.
        const Xyz* triangle;
        Vector3 lightDir, ambient, diffuse;
        std::uint32_t colour;
    };
    // A channel is 255 × (ambient + diffuse × lit), truncated and held within 0 to 255, where lit
    // is the negated dot product of the normal and the flipped light, or 0 when that is negative.
    // For the default light on the flat face lit is 0.577, which gives 255 × (0.2 + 0.8 × 0.577) =
    // 168.8, stored as 168.
    const Case cases[] = {
        {"510 in every channel clamps to 255", flat, {0, 0, 1}, {1, 1, 1}, {1, 1, 1}, 0xFFFFFF},
        {"lit from behind: ambient only",
         flat,
         {0, 0, -1},
         {0.2f, 0.2f, 0.2f},
         {1, 1, 1},
         Rgb(51, 51, 51)},
        {"default light",
         flat,
         {0.57735026f, -0.57735026f, 0.57735026f},
         {0.2f, 0.2f, 0.2f},
         {0.8f, 0.8f, 0.8f},
         Rgb(168, 168, 168)},
        {"light y +1 reaches the tilted face as −1",
         tilted,
         {0, 1, 0},
         {0, 0, 0},
         {1, 1, 1},
         Rgb(180, 180, 180)},  // √½ × 255 = 180.3
        {"light y −1 leaves it unlit", tilted, {0, -1, 0}, {0, 0, 0}, {1, 1, 1}, 0},
        {"channels land in red, green, blue order",
         flat,
         {0, 0, 1},
         {0, 0, 0},
         {1, 0.5f, 0.25f},
         kFaceColour},
        {"negative light colour clamps to 0",
         flat,
         {0, 0, 1},
         {0, 0, 0},
         {-1, 0.5f, 0.25f},
         Rgb(0, 127, 63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(16, 16, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        r->lightDir = c.lightDir;
        r->ambient = c.ambient;
        r->diffuse = c.diffuse;
        DrawTriangle(*r, At(c.triangle[0]), At(c.triangle[1]), At(c.triangle[2]));
        // (1, 1) lies inside both triangles, and since a face has a single normal, one pixel
        // stands for all of them.
        EXPECT_EQ(PixelAt(*r, 1, 1), c.colour) << std::hex << PixelAt(*r, 1, 1);
    }
}

TEST(DrawFlatTest, PixelRulesForOpaqueTranslucentAndAdditiveDrawing) {
    // A face at depth 50 over the background (10, 20, 30), every depth preset to stored.
    struct Case {
        const char* what;
        float stored;
        std::int32_t additive, alpha;
        // With alpha 128 red blends to (255 × 128 + 10 × 128) / 256 = 132.5, stored as 132. Adding
        // scales the colour first: green's 127 × 255 / 256 is cut to 126, plus 20 makes 146, while
        // red's 254 + 10 stops at 255.
        std::uint32_t pixel;
        float depth;
    };
    // Opaque drawing needs a depth strictly below the stored one. Translucent drawing asks for a
    // gap of more than 2 in either direction instead, so a face at 50 is drawn over a stored 40
    // and moves the stored depth back to 50.
    const Case cases[] = {
        {"opaque, nearer: stored", 10000.0f, 0, 255, kFaceColour, 50.0f},
        {"opaque, equal depth: untouched", 50.0f, 0, 255, kBackground, 50.0f},
        {"opaque, farther: untouched", 49.5f, 0, 255, kBackground, 49.5f},
        {"only alpha's low byte counts: opaque", 10000.0f, 0, 0x1FF, kFaceColour, 50.0f},
        {"translucent over empty: blended", 10000.0f, 0, 128, Rgb(132, 73, 46), 50.0f},
        {"translucent within 2: untouched", 51.0f, 0, 128, kBackground, 51.0f},
        {"translucent exactly 2 apart: untouched", 48.0f, 0, 128, kBackground, 48.0f},
        {"translucent over a nearer surface: blended", 40.0f, 0, 128, Rgb(132, 73, 46), 50.0f},
        {"additive opaque: saturating add", 10000.0f, 1, 255, Rgb(255, 146, 92), 50.0f},
        {"additive opaque, equal depth: untouched", 50.0f, 1, 255, kBackground, 50.0f},
        {"additive translucent", 40.0f, 1, 128, Rgb(137, 83, 61), 50.0f},
        {"only additive's low byte counts", 10000.0f, 0x100, 255, kFaceColour, 50.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(8, 8, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        UseSimpleLight(*r);
        // MakeRenderer leaves 10000 everywhere, so this has to come after it. 64 is the full 8 × 8
        // surface.
        std::fill(r->depthBuffer, r->depthBuffer + 64, c.stored);
        DrawTriangle(*r, ScreenVertex(0, 0, 50), ScreenVertex(6, 0, 50), ScreenVertex(0, 6, 50),
                     c.additive, c.alpha);
        EXPECT_EQ(PixelAt(*r, 1, 1), c.pixel) << std::hex << PixelAt(*r, 1, 1);
        // The depth changes exactly when the pixel is drawn; a refused pixel keeps both its colour
        // and its depth.
        EXPECT_EQ(DepthAt(*r, 1, 1), c.depth);
    }
}

TEST(DrawFlatTest, RowDepthsStepByThePixelCountFromTheLeftEnd) {
    // Row 0 runs from x0 (depth 0) to x0 + 3 (depth 8): depths 0, 2, 4, 6, whether or not its
    // columns are on the 8-pixel-wide surface. Row 1 holds the three pixels x0 .. x0 + 2.
    for (const std::int32_t x0 : {0, 2, -2, 6}) {
        SCOPED_TRACE(testing::Message() << "row 0 starts at x = " << x0);
        auto r = MakeRenderer(8, 4, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        const float x = static_cast<float>(x0);
        // Row 0 has four pixels for a difference of 8, so a step is 8 / 4 = 2 and the last pixel
        // gets 6; the right corner's own depth of 8 is not stored there.
        DrawTriangle(*r, ScreenVertex(x, 0, 0), ScreenVertex(x + 3, 0, 8), ScreenVertex(x, 1, 0));
        // The vectors are compared in order, so the list is built row by row and left to right, as
        // PixelsNot returns its points.
        std::vector<Point> expected;
        for (std::int32_t row = 0; row < 2; ++row) {
            // Row 1 is one pixel shorter because the slanted edge changes rows on its first step:
            // from (x0 + 3, 0) it goes straight to (x0 + 2, 1).
            for (std::int32_t j = x0; j <= x0 + 3 - row; ++j) {
                if (j >= 0 && j < 8) {
                    expected.emplace_back(j, row);
                }
            }
        }
        EXPECT_EQ(PixelsNot(*r, kBackground), expected);
        for (std::int32_t j = x0; j <= x0 + 3; ++j) {
            if (j >= 0 && j < 8) {
                EXPECT_EQ(DepthAt(*r, j, 0), 2.0f * static_cast<float>(j - x0)) << "column " << j;
            }
        }
    }
}

TEST(DrawFlatTest, RowsReachingOnlyRightOfTheSurfaceStayEmpty) {
    // Edge B–A runs down x = 20 and C–A climbs from (−12, 6) to it, so the top rows are touched
    // only at columns ≥ 16. Every filled row ends at the last column and never spills over.
    auto r = MakeRenderer(16, 10, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    DrawTriangle(*r, ScreenVertex(20, 0, 5), ScreenVertex(20, 6, 5), ScreenVertex(-12, 6, 5));
    for (std::int32_t y = 0; y < 10; ++y) {
        std::int32_t first = 16;
        // Walks left from the last column while pixels are coloured, so first is where the run
        // touching the right edge begins, or 16 if there is none.
        for (std::int32_t x = 15; x >= 0 && PixelAt(*r, x, y) != kBackground; --x) {
            first = x;
        }
        // A coloured pixel left of that run would mean a gap in the row or a spill from the row
        // above.
        for (std::int32_t x = 0; x < first; ++x) {
            ASSERT_EQ(PixelAt(*r, x, y), kBackground) << "(" << x << ", " << y << ")";
        }
        // A left end pulled back to column 15 would colour (15, 0), although the triangle meets
        // this row only beyond the surface.
        if (y == 0) {
            EXPECT_EQ(first, 16) << "row 0 is touched only at x = 20";
        } else if (y == 6) {
            EXPECT_EQ(first, 0) << "row 6 is the full bottom edge";
        } else if (y > 6) {
            EXPECT_EQ(first, 16) << "row " << y << " is below the triangle";
        } else {
            // The exact start of the slanted rows is not pinned down here, only that each of them
            // has a run at the right edge.
            EXPECT_LT(first, 16) << "row " << y << " reaches the surface";
        }
    }
}

TEST(DrawFlatTest, LaterTrianglesAreDepthTestedAgainstEarlierOnes) {
    // A small triangle at depth 5 inside a larger one at depth 7; drawn in either order in one
    // call, the nearer one shows where they overlap.
    const Vertex v[6] = {ScreenVertex(0, 0, 5), ScreenVertex(10, 0, 5), ScreenVertex(0, 10, 5),
                         ScreenVertex(0, 0, 7), ScreenVertex(14, 0, 7), ScreenVertex(0, 14, 7)};
    // Both lists name the same vertices, so the drawing order is the only difference. Far first
    // needs the nearer triangle to overwrite; near first needs the later one to be refused.
    const std::int32_t nearFirst[6] = {0, 1, 2, 3, 4, 5};
    const std::int32_t farFirst[6] = {3, 4, 5, 0, 1, 2};
    for (const std::int32_t* index : {nearFirst, farFirst}) {
        SCOPED_TRACE(index == nearFirst ? "near first" : "far first");
        auto r = MakeRenderer(16, 16, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        r->DrawFlat(v, index, 2, 0, 255);
        // (1, 1) is in both triangles, (11, 1) only in the larger, whose slanted side is x + y =
        // 14 against 10 for the smaller, and (15, 1) is in neither.
        EXPECT_EQ(DepthAt(*r, 1, 1), 5.0f);
        EXPECT_EQ(DepthAt(*r, 11, 1), 7.0f);
        EXPECT_EQ(DepthAt(*r, 15, 1), 10000.0f);
    }
}

// What one row's spans should hold after a walk: the outermost columns recorded in it, each with
// the depth at that column.
struct SpanRow {
    std::int32_t y, left;
    float leftZ;
    std::int32_t right;
    float rightZ;
};

TEST(ScanEdgeTest, RecordsEveryVisitedPixelAndTheEndWithItsOwnDepth) {
    struct Case {
        const char* what;
        Xyz start, end;
        std::vector<SpanRow> rows;  // every row not listed stays empty
    };
    // From (0, 0) to (5, 2), y reads 0, 1, 1, 1, 2, 2 for x = 0 to 5: the minor axis moves on the
    // very first step and then waits. Walking back therefore gives other rows, since from (5, 2)
    // the pixel at x = 4 is already in row 1. Depth rises by 10 / 5 = 2 a step. Rows above the
    // surface still count as steps, so the walk starting at y = −2 reaches row 0 with depth 2.
    const Case cases[] = {
        {"x-major (0, 0) to (5, 2)",
         {0, 0, 0},
         {5, 2, 10},
         {{0, 0, 0, 0, 0}, {1, 1, 2, 3, 6}, {2, 4, 8, 5, 10}}},
        {"the same, walked back",
         {5, 2, 10},
         {0, 0, 0},
         {{0, 0, 0, 1, 2}, {1, 2, 4, 4, 8}, {2, 5, 10, 5, 10}}},
        {"y-major (0, 0) to (2, 5): the minor axis steps first",
         {0, 0, 0},
         {2, 5, 5},
         {{0, 0, 0, 0, 0},
          {1, 1, 1, 1, 1},
          {2, 1, 2, 1, 2},
          {3, 1, 3, 1, 3},
          {4, 2, 4, 2, 4},
          {5, 2, 5, 2, 5}}},
        {"fractions truncate toward zero", {-0.9f, 0.9f, 7}, {2.9f, 0.5f, 9}, {{0, 0, 7, 2, 9}}},
        // Six steps of 7/6 as a float sum reach 6.9999995; the end is recorded with 7.
        {"the end keeps its depth where the sum drifts", {0, 0, 0}, {6, 0, 7}, {{0, 0, 0, 6, 7}}},
        {"one pixel: only the end is recorded", {4, 3, 1}, {4.5f, 3.5f, 2}, {{3, 4, 2, 4, 2}}},
        {"rows off the surface are dropped",
         {1, -2, 0},
         {1, 9, 11},
         {{0, 1, 2, 1, 2},
          {1, 1, 3, 1, 3},
          {2, 1, 4, 1, 4},
          {3, 1, 5, 1, 5},
          {4, 1, 6, 1, 6},
          {5, 1, 7, 1, 7}}},
        {"columns are not clamped", {-30, 1, 0}, {40, 1, 7}, {{1, -30, 0, 40, 7}}},
        // Far apart in 32 bits: 2^31 + 3 pixels, of which only four are on the surface.
        {"ends 2^31 apart",
         {3, 3, 0},
         {-2147483648.0f, -2147483648.0f, 0},
         {{0, 0, 0, 0, 0}, {1, 1, 0, 1, 0}, {2, 2, 0, 2, 0}, {3, 3, 0, 3, 0}}},
        {"a long row above the surface", {-2147483520.0f, -5, 0}, {2147483520.0f, -5, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(8, 6, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        // ScanEdge adds to what the spans already hold, so they must be emptied before the walk.
        kestrin::raster::ResetSpans(*r);
        r->ScanEdge(At(c.start).position, At(c.end).position);
        for (std::int32_t y = 0; y < r->height; ++y) {
            SCOPED_TRACE(testing::Message() << "row " << y);
            // An empty row has its left end at the width, 8, and its right end at −1, so left lies
            // beyond right and there is nothing to fill.
            SpanRow want{y, 8, 10000, -1, 10000};
            for (const SpanRow& row : c.rows) {
                if (row.y == y) {
                    want = row;
                }
            }
            EXPECT_EQ(r->spanLeftX[y], want.left);
            EXPECT_EQ(r->spanLeftZ[y], want.leftZ);
            EXPECT_EQ(r->spanRightX[y], want.right);
            EXPECT_EQ(r->spanRightZ[y], want.rightZ);
        }
    }
}

TEST(ScanEdgeTest, OnATieTheFirstRecordedDepthStays) {
    auto r = MakeRenderer(8, 4, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    kestrin::raster::ResetSpans(*r);
    Vector4 a, b;
    a.x = 2, a.y = 1, a.z = 3;
    b.x = 5, b.y = 1, b.z = 4;
    r->ScanEdge(a, b);
    a.z = 30;
    b.z = 40;
    // Walking back over the same pixels offers 30 and 40 for columns that are already the ends. An
    // equal column does not replace an end, so the order in which edges are walked decides which
    // depth a shared column keeps.
    r->ScanEdge(b, a);
    EXPECT_EQ(r->spanLeftZ[1], 3.0f);
    EXPECT_EQ(r->spanRightZ[1], 4.0f);
}

TEST(DrawFlatTest, CoordinatesThatDoNotFitAnIntSkipTheTriangle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 2147483648 is 2^31, one more than the largest int, and −2147483904 is the first float below
    // −2^31. Converting such a value, or NaN, to int is undefined behaviour in C++, so the check
    // has to come before the conversion.
    const float bad[] = {nan, inf, -inf, 2147483648.0f, -2147483904.0f, 3.0e9f, -1.0e30f};
    for (const float value : bad) {
        // Each bad value is tried in every corner and on both axes, so a check that looks at only
        // one corner or one coordinate fails here.
        for (int corner = 0; corner < 3; ++corner) {
            for (const bool inX : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << "corner " << corner << (inX ? " x = " : " y = ") << value);
                auto r = MakeRenderer(16, 16, kBackgroundRef);
                ASSERT_NE(r->memoryDC, nullptr);
                Vertex v[3] = {ScreenVertex(0, 0, 5), ScreenVertex(10, 0, 5),
                               ScreenVertex(0, 10, 5)};
                (inX ? v[corner].position.x : v[corner].position.y) = value;
                FillSpansWithSentinel(*r);
                const std::int32_t index[3] = {0, 1, 2};
                r->DrawFlat(v, index, 1, 0, 255);
                // The marks must survive the draw itself: the triangle is turned away as a whole
                // before the spans are reset, not one edge at a time.
                EXPECT_TRUE(SpansUntouched(*r));
                EXPECT_TRUE(PixelsNot(*r, kBackground).empty());

                // Called directly, ScanEdge has to refuse on its own, with the bad corner once as
                // the start and once as the end. For corner 0 these are the edges 0–1 and 2–0.
                r->ScanEdge(v[corner].position, v[(corner + 1) % 3].position);
                r->ScanEdge(v[(corner + 2) % 3].position, v[corner].position);
                EXPECT_TRUE(SpansUntouched(*r));
            }
        }
    }
}

TEST(DrawFlatTest, NothingHappensWithoutASurfaceOrTriangles) {
    auto r = MakeRenderer(8, 8, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    const Vertex v[3] = {ScreenVertex(0, 0, 5), ScreenVertex(6, 0, 5), ScreenVertex(0, 6, 5)};
    const std::int32_t index[3] = {0, 1, 2};
    // A count of zero or below means no triangles, and null arrays are turned away even with a
    // count of 1.
    r->DrawFlat(v, index, 0, 0, 255);
    r->DrawFlat(v, index, -3, 0, 255);
    r->DrawFlat(nullptr, nullptr, 1, 0, 255);
    EXPECT_TRUE(PixelsNot(*r, kBackground).empty());

    // Without a surface the pixel pointer is stale; aim it at memory of ours to see any write.
    r->DestroySurface();
    // As large as the old 8 × 8 surface, so a stray write to any of its pixels lands in the vector
    // and shows in the comparison.
    std::vector<std::uint32_t> canary(64, kBackground);
    r->pixels = canary.data();
    r->DrawFlat(v, index, 1, 0, 255);
    r->ScanEdge(v[0].position, v[1].position);
    r->BlendPixel(1, 1, kFaceColour, 128);
    r->AddPixel(1, 1, kFaceColour, 128);
    EXPECT_EQ(canary, std::vector<std::uint32_t>(64, kBackground));
}

TEST(BlendPixelTest, MixesEachColourByteAndKeepsTheTopByte) {
    struct Case {
        const char* what;
        std::uint32_t pixel, colour;
        std::int32_t alpha;
        std::uint32_t result;
    };
    // A colour byte becomes (colour × alpha + pixel × (256 − alpha)) / 256, rounded down. Alpha
    // 255 over black gives 255 × 255 / 256 = 254, one short of white, while alpha 0 gives the
    // pixel back exactly.
    const Case cases[] = {
        {"alpha 255, white over black: one below white", 0, 0xFFFFFF, 255, Rgb(254, 254, 254)},
        {"alpha 0 leaves the pixel", 0xAB123456, 0xFFFFFF, 0, 0xAB123456},
        {"only alpha's low byte counts", 0x00123456, 0xFFFFFF, 0x100, 0x00123456},
        {"top byte kept, colour's top byte ignored", 0xAA000000, 0x55FFFFFF, 255, 0xAAFEFEFE},
        {"half", Rgb(10, 20, 30), Rgb(255, 127, 63), 128, Rgb(132, 73, 46)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(4, 4, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        // The index is 1 × 4 + 1 on a surface 4 wide. The pixel is stored directly so that its top
        // byte can be set too.
        r->pixels[5] = c.pixel;  // (1, 1)
        r->BlendPixel(1, 1, c.colour, c.alpha);
        EXPECT_EQ(r->pixels[5], c.result) << std::hex << r->pixels[5];
    }
}

TEST(AddPixelTest, AddsScaledBytesWithSaturationTopByteIncluded) {
    struct Case {
        const char* what;
        std::uint32_t pixel, colour;
        std::int32_t alpha;
        std::uint32_t result;
    };
    // The colour byte is scaled before the sum: 32 × 255 / 256 is cut to 31, so 240 + 31 = 271
    // stops at 255 and 0x10 becomes 0x2F. Unlike in BlendPixel, the top byte goes through the same
    // sum: 0xF0 + 31 ends at 0xFF.
    const Case cases[] = {
        {"each byte adds 31 to 240 and saturates", Rgb(240, 240, 240), Rgb(32, 32, 32), 255,
         Rgb(255, 255, 255)},
        {"the top byte gains nothing from a colour without one", 0x7F102030, Rgb(32, 32, 32), 255,
         0x7F2F3F4F},
        {"the colour's top byte is added like the others", 0xF0000000, 0x20000000, 255, 0xFF000000},
        {"alpha 0 adds nothing", 0x01020304, 0xFFFFFFFF, 0, 0x01020304},
        {"only alpha's low byte counts", 0x01020304, 0xFFFFFFFF, 0x300, 0x01020304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(4, 4, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        r->pixels[5] = c.pixel;
        r->AddPixel(1, 1, c.colour, c.alpha);
        EXPECT_EQ(r->pixels[5], c.result) << std::hex << r->pixels[5];
    }
}

TEST(PixelWriteTest, OutsideTheSurfaceNothingIsWritten) {
    auto r = MakeRenderer(4, 4, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    const auto before = PixelsOf(*r);
    // One point past each side and one past two sides at once. Turned into an index without a
    // check, (4, 0) would be pixel 4, the start of the next row, and (0, 4) would lie beyond the
    // 16 pixels.
    for (const Point& p : {Point{-1, 0}, Point{4, 0}, Point{0, -1}, Point{0, 4}, Point{-5, 9}}) {
        r->BlendPixel(p.first, p.second, 0xFFFFFF, 128);
        r->AddPixel(p.first, p.second, 0xFFFFFF, 255);
    }
    EXPECT_EQ(PixelsOf(*r), before);
}

// The scalar formula the packed forms must match, byte by byte.
std::uint32_t AddScalar(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sum = ((dst >> shift) & 0xFFu) + ((((src >> shift) & 0xFFu) * a) >> 8);
        out |= (sum > 255u ? 255u : sum) << shift;
    }
    return out;
}

TEST(AddPixelTest, PackedFormsMatchTheScalarSumForEveryAlpha) {
    // Bytes chosen to cover 0, 1, 127, 128, 254, 255 and mixed values in every lane, plus a
    // deterministic pseudo-random spread.
    std::vector<std::uint32_t> samples = {0x00000000, 0xFFFFFFFF, 0x01807FFE, 0xFE7F8001,
                                          0x80808080, 0x7F7F7F7F, 0x00FF00FF, 0xFF00FF00};
    // The fixed seed gives the same values on every run. Unsigned arithmetic wraps modulo 2^32 by
    // definition, so the multiplication may overflow. The 24 values bring the samples to 32.
    std::uint32_t seed = 0x9E3779B9u;
    for (int i = 0; i < 24; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples.push_back(seed);
    }
    auto r = MakeRenderer(1, 1, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    int mismatches = 0;
    // 256 alphas with 32 × 32 pairs make 262144 combinations, each checked against the scalar sum.
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (const std::uint32_t dst : samples) {
            for (const std::uint32_t src : samples) {
                const std::uint32_t want = AddScalar(dst, src, a);
                // Slots 1 and 2 start out as the wanted value. Where the SSE2 form is not compiled
                // in, slot 1 keeps it and simply counts as a match.
                std::uint32_t got[3] = {kestrin::raster::AddPackedPortable(dst, src, a), want,
                                        want};
#if defined(__SSE2__)
                got[1] = kestrin::raster::AddPackedSse2(dst, src, a);
#endif
                // AddPixel works in place, so the target must be set again for every combination.
                r->pixels[0] = dst;
                r->AddPixel(0, 0, src, static_cast<std::int32_t>(a));
                got[2] = r->pixels[0];
                for (const std::uint32_t g : got) {
                    // The increment is evaluated before the limit of five, so every mismatch is
                    // counted and only the messages stop.
                    if (g != want && ++mismatches <= 5) {
                        ADD_FAILURE() << std::hex << "dst " << dst << " src " << src << " alpha "
                                      << a << ": got " << g << ", want " << want;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
