// The Gouraud rasterizer: the depth acceptance, the coloured edge walk, the interpolating row fill
// with its carried clamp, and a lit torus through the whole pipeline.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "fixture.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/torus_mesh.h"
#include "mesh/vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace {

using kestrin::test::DepthAt;
using kestrin::test::MakeRenderer;
using kestrin::test::PixelAt;
using kestrin::test::PixelsNot;
using kestrin::test::Point;
using kestrin::test::Rgb;
using kestrin::test::ScreenVertex;

// The checks tell drawn from untouched pixels by this colour, so a test colour of 200 in all three
// channels would count as not drawn.
constexpr std::uint32_t kBackground = Rgb(200, 200, 200);
constexpr std::uint32_t kBackgroundRef = kestrin::test::ColourRef(200, 200, 200);
// Neither a reset nor a walk puts this value into the spans of the small surface it is used on, so
// finding it again means that they were left alone.
constexpr std::int32_t kSentinel = 12345;

// Colours are full 32-bit integers, so a corner can lie outside 0 to 255, as the clamp and the
// overflow cases need.
struct Corner {
    float x, y, z;
    std::int32_t r, g, b;
};
Vertex At(const Corner& c) {
    return ScreenVertex(c.x, c.y, c.z, c.r, c.g, c.b);
}

// Goes straight to DrawGouraud with screen positions, so neither matrices nor lighting touch the
// corner colours.
void DrawTriangle(Renderer& r, const Corner& a, const Corner& b, const Corner& c) {
    const Vertex v[3] = {At(a), At(b), At(c)};
    const std::int32_t index[3] = {0, 1, 2};
    r.DrawGouraud(v, index, 1);
}

TEST(DrawGouraudTest, DrawnWhenAVertexIsAtDepthZeroOrBeyondWithNoFarLimit) {
    struct Case {
        float za, zb, zc;
        bool drawn;
    };
    // The flat rasterizer refuses a triangle whose largest depth is 0 and one at 1000 throughout;
    // here both are drawn. The last case stays below 10000, the depth of an empty pixel, so it
    // passes the depth test as well.
    const Case cases[] = {
        {-1.0f, -2.0f, 0.0f, true},  // zero counts, on any vertex
        {0.0f, -1.0f, -2.0f, true},        {-2.0f, 0.0f, -1.0f, true},
        {-1.0f, -2.0f, -0.5f, false},      {1000.0f, 1000.0f, 1000.0f, true},
        {5000.0f, 6000.0f, 9000.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depths " << c.za << ", " << c.zb << ", " << c.zc);
        auto r = MakeRenderer(16, 16, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        // All three corners share one colour, so interpolation cannot change what (1, 1) shows.
        DrawTriangle(*r, {0, 0, c.za, 10, 20, 30}, {10, 0, c.zb, 10, 20, 30},
                     {0, 10, c.zc, 10, 20, 30});
        EXPECT_EQ(PixelAt(*r, 1, 1), c.drawn ? Rgb(10, 20, 30) : kBackground)
            << std::hex << PixelAt(*r, 1, 1);
    }
}

TEST(DrawGouraudTest, EitherWindingIsDrawnAndTheNearerTriangleWins) {
    // Two overlapping triangles, red first and blue second, both covering (1, 1).
    struct Case {
        const char* what;
        bool reverseWinding;
        float redDepth, blueDepth;
        std::uint32_t shown;
    };
    // Red is drawn first in every case. When it is nearer, blue must be refused; when blue is
    // nearer, it must overwrite. An equal depth does not count as nearer, so red stays.
    const Case cases[] = {
        {"red nearer", false, 5, 6, Rgb(255, 0, 0)},
        {"blue nearer", false, 6, 5, Rgb(0, 0, 255)},
        {"equal depth: the first drawn stays", false, 5, 5, Rgb(255, 0, 0)},
        {"red nearer, other winding", true, 5, 6, Rgb(255, 0, 0)},
        {"blue nearer, other winding", true, 6, 5, Rgb(0, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(16, 16, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        const Vertex v[6] = {
            ScreenVertex(0, 0, c.redDepth, 255, 0, 0),
            ScreenVertex(10, 0, c.redDepth, 255, 0, 0),
            ScreenVertex(0, 10, c.redDepth, 255, 0, 0),
            ScreenVertex(0, 0, c.blueDepth, 0, 0, 255),
            ScreenVertex(12, 0, c.blueDepth, 0, 0, 255),
            ScreenVertex(0, 12, c.blueDepth, 0, 0, 255),
        };
        const std::int32_t forward[6] = {0, 1, 2, 3, 4, 5};
        // Swapping the last two corners of each triangle turns the winding round, while red still
        // comes before blue.
        const std::int32_t backward[6] = {0, 2, 1, 3, 5, 4};
        r->DrawGouraud(v, c.reverseWinding ? backward : forward, 2);
        EXPECT_EQ(PixelAt(*r, 1, 1), c.shown) << std::hex << PixelAt(*r, 1, 1);
        // In row 0 red ends at x = 10 and blue at 12, so blue shows here even when it is the
        // farther one.
        EXPECT_EQ(PixelAt(*r, 11, 0), Rgb(0, 0, 255)) << "only blue reaches (11, 0)";
    }
}

TEST(DrawGouraudTest, RowColoursStepByThePixelCountAndClampInPlace) {
    // Row 0 runs four pixels from x0 (red left) to x0 + 3 (red right) at depth 1 on an 8-pixel
    // wide surface. blocked is a column of the row whose stored depth is nearer (−1 for none).
    // want lists the red byte of each of the four columns; −1 means the pixel stays background.
    struct Case {
        const char* what;
        std::int32_t x0, left, right, blocked;
        int want[4];
    };
    // Four pixels share the difference, so the ramp steps by 255 / 4 = 63.75 and its last pixel
    // gets 191, not 255. From 300 to 200 the step is −25: 300 is cut to 255 and the next pixel
    // continues from there with 230; without the carried clamp it would be 275, shown as 255
    // again. A blocked first pixel is stepped over unclamped, so the second starts from 275.
    const Case cases[] = {
        {"ramp", 0, 0, 255, -1, {0, 63, 127, 191}},
        {"the clamp carries on", 0, 300, 200, -1, {255, 230, 205, 180}},
        {"no clamp where the depth test fails", 0, 300, 200, 0, {-1, 255, 230, 205}},
        {"clamp below zero carries on too", 0, -60, 60, -1, {0, 30, 60, 90}},
        {"columns left of the surface still step", -2, 0, 255, -1, {0, 63, 127, 191}},
        {"the row stops at the last column", 6, 0, 255, -1, {0, 63, 127, 191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(8, 4, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        if (c.blocked >= 0) {
            // In row 0 the buffer index is the column itself. 0.5 is nearer than the row's depth
            // of 1, so this one pixel is refused.
            r->depthBuffer[c.x0 + c.blocked] = 0.5f;
        }
        const float x = static_cast<float>(c.x0);
        DrawTriangle(*r, {x, 0, 1, c.left, 0, 0}, {x + 3, 0, 1, c.right, 0, 0},
                     {x, 1, 1, c.left, 0, 0});
        for (std::int32_t k = 0; k < 4; ++k) {
            const std::int32_t column = c.x0 + k;
            // Columns off the surface have no pixel to read, but they still advance the colour:
            // starting at −2, column 0 is the third of the row and expects 127.
            if (column < 0 || column >= 8) {
                continue;
            }
            const std::uint32_t want =
                c.want[k] < 0 ? kBackground : Rgb(static_cast<std::uint32_t>(c.want[k]), 0, 0);
            EXPECT_EQ(PixelAt(*r, column, 0), want) << "column " << column;
        }
        // Row 1 holds x0 .. x0 + 2; nothing else is touched, so nothing spilled past the edge.
        std::vector<Point> touched;
        for (std::int32_t row = 0; row < 2; ++row) {
            // The slanted edge changes rows on its first step, so row 1 ends one column earlier.
            for (std::int32_t j = c.x0; j <= c.x0 + 3 - row; ++j) {
                // With blocked at −1 the excluded column would be x0 − 1, which the loop never
                // reaches, so nothing is left out.
                if (j >= 0 && j < 8 && !(row == 0 && j == c.x0 + c.blocked)) {
                    touched.emplace_back(j, row);
                }
            }
        }
        EXPECT_EQ(PixelsNot(*r, kBackground), touched);
    }
}

TEST(DrawGouraudTest, RowsReachingOnlyRightOfTheSurfaceStayEmpty) {
    // The flat suite's triangle: the top row is touched only at x ≥ 16, every other row of the
    // triangle is a run ending at the last column.
    auto r = MakeRenderer(16, 10, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    DrawTriangle(*r, {20, 0, 5, 9, 9, 9}, {20, 6, 5, 9, 9, 9}, {-12, 6, 5, 9, 9, 9});
    for (std::int32_t y = 0; y < 10; ++y) {
        std::int32_t first = 16;
        // Compares with the exact corner colour rather than with the background, so a pixel whose
        // colour drifted ends the run and then fails the check below.
        for (std::int32_t x = 15; x >= 0 && PixelAt(*r, x, y) == Rgb(9, 9, 9); --x) {
            first = x;
        }
        for (std::int32_t x = 0; x < first; ++x) {
            ASSERT_EQ(PixelAt(*r, x, y), kBackground) << "(" << x << ", " << y << ")";
        }
        // Row 0 meets the triangle only at x = 20, and rows 7 to 9 lie below it.
        const bool reaches = y >= 1 && y <= 6;
        EXPECT_EQ(first < 16, reaches) << "row " << y;
    }
    EXPECT_EQ(PixelAt(*r, 0, 6), Rgb(9, 9, 9));
}

struct ShadeRow {
    std::int32_t y, x;
    float z, r, g, b;  // the same at both ends: each row holds one point
};

TEST(ScanEdgeGouraudTest, CarriesColourStepsOfTheIntegerDifferences) {
    struct Case {
        const char* what;
        Corner start, end;
        std::vector<ShadeRow> rows;  // rows not listed stay empty (x width, −1 colours)
    };
    // Over three steps red moves by 30 / 3 = 10, green by −255 / 3 = −85 and depth by 1. In the
    // 64-bit case the step is (2^32 − 1) / 2, which brings the lowest int to about 0 in the middle
    // row; a 32-bit subtraction would overflow. As a float the largest int rounds up to
    // 2147483648, hence the value in the last row.
    const Case cases[] = {
        {"three steps down",
         {0, 0, 1, 0, 255, 7},
         {0, 3, 4, 30, 0, 7},
         {{0, 0, 1, 0, 255, 7}, {1, 0, 2, 10, 170, 7}, {2, 0, 3, 20, 85, 7}, {3, 0, 4, 30, 0, 7}}},
        {"one pixel: the end's own values",
         {2, 2, 1, 5, 6, 7},
         {2.5f, 2.5f, 9, 50, 60, 70},
         {{2, 2, 9, 50, 60, 70}}},
        // A difference of 2^32 − 1: stepped as a 64-bit difference, halfway is about 0.
        {"differences beyond 32 bits",
         {0, 0, 1, std::numeric_limits<std::int32_t>::min(), 0, 0},
         {0, 2, 1, std::numeric_limits<std::int32_t>::max(), 0, 0},
         {{0, 0, 1, -2147483648.0f, 0, 0}, {1, 0, 1, 0, 0, 0}, {2, 0, 1, 2147483648.0f, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeRenderer(4, 5, kBackgroundRef);
        ASSERT_NE(r->memoryDC, nullptr);
        // Has to come before the walk, so that rows the edge does not reach can be checked for
        // still being empty.
        kestrin::raster::ResetSpansWithColour(*r);
        r->ScanEdgeGouraud(At(c.start), At(c.end));
        for (std::int32_t y = 0; y < r->height; ++y) {
            SCOPED_TRACE(testing::Message() << "row " << y);
            ShadeRow want{y, -1, 10000, -1, -1, -1};
            for (const ShadeRow& row : c.rows) {
                if (row.y == y) {
                    want = row;
                }
            }
            // The two ends of an empty row differ: the left one is the width, 4, and the right one
            // −1. In a row with a point both are its column.
            EXPECT_EQ(r->spanLeftX[y], want.x < 0 ? 4 : want.x);
            EXPECT_EQ(r->spanRightX[y], want.x);
            EXPECT_EQ(r->spanLeftZ[y], want.z);
            EXPECT_EQ(r->spanRightZ[y], want.z);
            EXPECT_EQ(r->spanLeftR[y], want.r);
            EXPECT_EQ(r->spanRightR[y], want.r);
            EXPECT_EQ(r->spanLeftG[y], want.g);
            EXPECT_EQ(r->spanRightG[y], want.g);
            EXPECT_EQ(r->spanLeftB[y], want.b);
            EXPECT_EQ(r->spanRightB[y], want.b);
        }
    }
}

TEST(DrawGouraudTest, CoordinatesThatDoNotFitAnIntSkipTheTriangle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and the infinities have no int value, 2147483648 is one past the largest int and −3.0e9
    // is below the smallest.
    for (const float value : {nan, inf, -inf, 2147483648.0f, -3.0e9f}) {
        for (int corner = 0; corner < 3; ++corner) {
            for (const bool inX : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << "corner " << corner << (inX ? " x = " : " y = ") << value);
                auto r = MakeRenderer(16, 16, kBackgroundRef);
                ASSERT_NE(r->memoryDC, nullptr);
                Vertex v[3] = {ScreenVertex(0, 0, 5, 1, 2, 3), ScreenVertex(10, 0, 5, 1, 2, 3),
                               ScreenVertex(0, 10, 5, 1, 2, 3)};
                (inX ? v[corner].position.x : v[corner].position.y) = value;
                // Set before the draw, the marks show that the triangle is refused before the
                // spans are reset.
                for (std::int32_t y = 0; y < 16; ++y) {
                    r->spanLeftX[y] = kSentinel;
                    r->spanRightX[y] = kSentinel;
                }
                const std::int32_t index[3] = {0, 1, 2};
                r->DrawGouraud(v, index, 1);
                // The direct calls have no triangle check in front of them, so the walk must
                // refuse the bad corner itself, first as the start and then as the end.
                r->ScanEdgeGouraud(v[corner], v[(corner + 1) % 3]);
                r->ScanEdgeGouraud(v[(corner + 2) % 3], v[corner]);
                EXPECT_TRUE(PixelsNot(*r, kBackground).empty());
                // Looked at once after all three calls, so a failure does not tell which of them
                // wrote.
                bool untouched = true;
                for (std::int32_t y = 0; y < 16; ++y) {
                    untouched =
                        untouched && r->spanLeftX[y] == kSentinel && r->spanRightX[y] == kSentinel;
                }
                EXPECT_TRUE(untouched);
            }
        }
    }
}

TEST(DrawGouraudTest, NothingHappensWithoutASurfaceOrTriangles) {
    auto r = MakeRenderer(8, 8, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    const Vertex v[3] = {ScreenVertex(0, 0, 5, 9, 9, 9), ScreenVertex(6, 0, 5, 9, 9, 9),
                         ScreenVertex(0, 6, 5, 9, 9, 9)};
    const std::int32_t index[3] = {0, 1, 2};
    r->DrawGouraud(v, index, 0);
    r->DrawGouraud(v, index, -1);
    // The count is valid here, so only a check of the pointers themselves can stop this call.
    r->DrawGouraud(nullptr, nullptr, 1);
    EXPECT_TRUE(PixelsNot(*r, kBackground).empty());

    r->DestroySurface();  // pixels is stale now; aim it at memory of ours to see any write
    // 64 entries match the old 8 × 8 surface, so a write to any of its pixels stays inside the
    // vector.
    std::vector<std::uint32_t> canary(64, kBackground);
    r->pixels = canary.data();
    r->DrawGouraud(v, index, 1);
    r->ScanEdgeGouraud(v[0], v[1]);
    EXPECT_EQ(canary, std::vector<std::uint32_t>(64, kBackground));
}

TEST(DrawGouraudTest, TorusThroughThePipelineIsSmoothlyShaded) {
    auto r = MakeRenderer(320, 240, kBackgroundRef);
    ASSERT_NE(r->memoryDC, nullptr);
    Matrix4 m;
    // The camera sits at z = −10 and looks along +z, so the ring's centre, moved to z = 30, lies
    // 40 away.
    m.SetLookAt(Vector3(0.0f, 0.0f, -10.0f), Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f));
    r->view = m;
    m.SetPerspective(0.0f, 1000.0f, 1.0471976f, 1.0471976f);
    r->projection = m;
    r->SetViewport(0.0f, 0.0f, 320.0f, 240.0f);
    r->diffuse.Set(0.8f, 0.5f, 0.3f);  // a tinted light, so shades differ in more than grey
    Matrix4 world;  // tipped towards the camera so the hole and both sides of the ring show
    world.SetScaling(15.0f, 15.0f, 15.0f);
    // 0.9 radians is about 52°. The turn comes before the shift, so the ring tips about its own
    // centre.
    m.SetRotationX(0.9f);
    world = world.Multiply(m);
    m.SetTranslation(0.0f, 0.0f, 30.0f);
    r->world = world.Multiply(m);

    TorusMesh torus(10);
    r->DrawPrimitives(torus.vertices, torus.vertexCount, torus.indices, torus.primitiveCount,
                      Gouraud, 0, 255);

    std::size_t drawn = 0;
    std::size_t topBytes = 0;
    std::set<std::uint32_t> colours;
    std::size_t neighbours = 0;  // horizontally adjacent pairs of drawn pixels
    std::size_t equal = 0;
    std::size_t gentle = 0;  // within 8 of each other in every channel
    for (std::int32_t y = 0; y < 240; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            const std::uint32_t p = PixelAt(*r, x, y);
            if (p == kBackground) {
                continue;
            }
            ++drawn;
            // The three channels fill the low 24 bits, so anything above them would mean that a
            // channel outgrew its byte.
            topBytes += (p >> 24) != 0;
            colours.insert(p);
            // Looks only to the right, so each pair counts once, and the bound keeps the last
            // column from being paired with a pixel off the surface.
            if (x + 1 < 320 && PixelAt(*r, x + 1, y) != kBackground) {
                const std::uint32_t q = PixelAt(*r, x + 1, y);
                bool close = true;
                for (int shift = 0; shift < 24; shift += 8) {
                    // Converted to int because a negative difference of unsigned values would wrap
                    // to a huge number.
                    const int a = static_cast<int>((p >> shift) & 0xFF);
                    const int b = static_cast<int>((q >> shift) & 0xFF);
                    close = close && std::abs(a - b) <= 8;
                }
                ++neighbours;
                equal += p == q;
                // Equal pairs differ by 0 and so count as gentle too.
                gentle += close;
            }
        }
    }
    // The ring covers about 40% of the surface. Drawn flat, 200 triangles give at most 200
    // colours (about 50 show) and some 95% of neighbours are equal; interpolated, thousands of
    // colours show and most neighbours differ, yet only slightly.
    EXPECT_GT(drawn, 320u * 240u / 5);
    // Together the two limits allow 15360 to 57600 of the 76800 pixels, a wide band around the
    // expected share.
    EXPECT_LT(drawn, 320u * 240u * 3 / 4);
    EXPECT_EQ(topBytes, 0u);
    // 1000 is five times what 200 single-coloured triangles could show.
    EXPECT_GT(colours.size(), 1000u);
    // Multiplying instead of dividing keeps both tests in whole numbers: fewer than half of the
    // pairs equal, more than 95 in 100 close. Where one part of the ring passes in front of
    // another, a pair may jump by more.
    EXPECT_LT(equal * 2, neighbours) << equal << " of " << neighbours << " neighbours equal";
    EXPECT_GT(gentle * 100, neighbours * 95) << gentle << " of " << neighbours << " close";
}

}  // namespace
