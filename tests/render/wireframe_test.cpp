// Tests for the wireframe rasterizer: the exact pixels of the midpoint walk (direction included),
// PutPixel's bounds, triangle acceptance, truncation of the ends, and coordinates no int holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace {

using kestrin::test::DepthsOf;
using kestrin::test::kBlack;
using kestrin::test::kWhite;
using kestrin::test::MakeRenderer;
using kestrin::test::PixelAt;
using kestrin::test::PixelsNot;
using kestrin::test::PixelsOf;
using kestrin::test::Point;
using kestrin::test::ScreenVertex;

// Each byte of the colour differs, so a store that swapped channels would fail the exact
// comparisons with it.
constexpr std::uint32_t kInk = 0x00123456;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Orders by row, then by column, the order in which the tests compare lists with PixelsNot.
// Expected points can therefore be written in walk order. Duplicates are kept, so a point listed
// twice makes the comparison fail.
std::vector<Point> Sorted(std::vector<Point> points) {
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return points;
}

// Both ends are included, and fromX must not exceed toX or the run is empty. The result is already
// in row order, left to right.
std::vector<Point> RowRun(std::int32_t y, std::int32_t fromX, std::int32_t toX) {
    std::vector<Point> points;
    for (std::int32_t x = fromX; x <= toX; ++x) {
        points.emplace_back(x, y);
    }
    return points;
}

// The expected points are those that land on the surface, in whatever order reads best; the tests
// sort them before comparing.
struct LineCase {
    const char* name;
    std::int32_t x0, y0, x1, y1;
    std::vector<Point> expected;
};

TEST(DrawLineTest, StoresExactlyTheWalkedPixels) {
    // The walk depends on its direction. After k steps along the longer axis, of length L, the
    // shorter one, of length S, has moved (k·S + ceil(L/2)) / L, rounded down. From (0, 0) to (10,
    // 3), step 5 gives (15 + 5) / 10 = 2, hence (5, 2); from the other end the same step gives 3 −
    // 2 = 1, hence (5, 1).
    const LineCase cases[] = {
        {"x-major",
         0,
         0,
         10,
         3,
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}}},
        {"x-major reversed",
         10,
         3,
         0,
         0,
         {{10, 3}, {9, 3}, {8, 2}, {7, 2}, {6, 2}, {5, 1}, {4, 1}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {"tie takes the minor step", 0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
        {"tie reversed", 2, 1, 0, 0, {{2, 1}, {1, 0}, {0, 0}}},
        {"y-major tie", 0, 0, 1, 3, {{0, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"y-major tie reversed", 1, 3, 0, 0, {{1, 3}, {0, 2}, {0, 1}, {0, 0}}},
        {"diagonal is y-major", 0, 0, 5, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"anti-diagonal", 5, 0, 0, 5, {{5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}}},
        {"single point", 3, 3, 3, 3, {{3, 3}}},
        {"horizontal right to left", 6, 2, 1, 2, RowRun(2, 1, 6)},
        {"vertical upwards", 4, 9, 4, 5, {{4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}}},
        {"one step", 0, 0, 1, 0, {{0, 0}, {1, 0}}},
        // PutPixel drops what lies off the 16 × 16 surface; the walk itself is not clipped.
        {"enters from the left", -100, 10, 10, 10, RowRun(10, 0, 10)},
        {"leaves at the right", 12, 15, 40, 15, RowRun(15, 12, 15)},
        {"entirely outside", -50, -5, -1, -20, {}},
        {"below the surface", 0, 16, 15, 30, {}},
        {"crosses the surface",
         -1000,
         -1000,
         1000,
         1000,
         {{0, 0},
          {1, 1},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {6, 6},
          {7, 7},
          {8, 8},
          {9, 9},
          {10, 10},
          {11, 11},
          {12, 12},
          {13, 13},
          {14, 14},
          {15, 15}}},
    };
    // A fresh renderer for each case keeps the pixels of one line out of the next comparison.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = MakeRenderer(16, 16);
        ASSERT_NE(r->memoryDC, nullptr);
        r->DrawLine(c.x0, c.y0, c.x1, c.y1, kInk);
        // Comparing the whole surface catches stray pixels as well as absent ones, but says
        // nothing of their colour beyond not being white; the loop below checks that.
        EXPECT_EQ(PixelsNot(*r, kWhite), Sorted(c.expected));
        for (const Point& p : c.expected) {
            EXPECT_EQ(PixelAt(*r, p.first, p.second), kInk) << "colour is stored unchanged";
        }
    }
}

// The walk step by step, every visited point, as the line rule defines it; the reference for
// DrawLine, which starts its walk at the first step that can land on the surface.
std::vector<Point> WalkStepByStep(std::int64_t x0, std::int64_t y0, std::int64_t x1,
                                  std::int64_t y1) {
    // The differences are taken in 64 bits because two 32-bit coordinates can lie almost 2^32
    // apart.
    const std::int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const std::int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    std::int64_t x = x0, y = y0;
    std::vector<Point> points;
    // The comparison is strict, so equal lengths take the y-major branch. There err starts at or
    // above 0 and returns to the same value after each row, so x moves every time.
    if (dx > dy) {
        // err decides the minor step before the next point is stored. From (0, 0) to (2, 1) it
        // starts at 1 − 2 / 2 = 0, which counts as a step, so the second point is (1, 1) and not
        // (1, 0).
        for (std::int64_t err = dy - dx / 2; x != x1; err += dy) {
            points.emplace_back(x, y);
            x += sx;
            if (err >= 0) {
                y += sy;
                err -= dx;
            }
        }
    } else {
        for (std::int64_t err = dx - dy / 2; y != y1; err += dx) {
            points.emplace_back(x, y);
            y += sy;
            if (err >= 0) {
                x += sx;
                err -= dy;
            }
        }
    }
    // The end is stored from x1 and y1, not from the running x and y. For a line of length 1 along
    // an axis err starts at 0, so the minor coordinate has moved off the line by the time the loop
    // stops: from (0, 0) to (1, 0), y is −1 there. Equal ends skip the loop and store their one
    // point here.
    points.emplace_back(x1, y1);
    return points;
}

// Reduces a walk to what a surface of this size can show: off-surface points are dropped and the
// rest put into row order.
std::vector<Point> OnSurface(const std::vector<Point>& points, std::int32_t width,
                             std::int32_t height) {
    std::vector<Point> inside;
    for (const Point& p : points) {
        if (p.first >= 0 && p.first < width && p.second >= 0 && p.second < height) {
            inside.push_back(p);
        }
    }
    // The default pair order puts equal points side by side, as std::unique requires; Sorted then
    // restores the row order.
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    return Sorted(inside);
}

TEST(DrawLineTest, MatchesTheStepByStepWalkFromAnyStart) {
    // Ends on and around a 16 × 12 surface, then far beyond it, every direction and slope.
    std::mt19937 random(20240611);
    struct Spread {
        std::int32_t low, high, count;
    };
    // The wide spread gets few lines because the reference walk visits every point, up to 200001
    // of them for one line.
    for (const Spread spread : {Spread{-40, 56, 20000}, Spread{-100000, 100000, 60}}) {
        // Both bounds can be drawn. The generator's seed is fixed, but how the distribution maps
        // its output is left to the standard library, so the lines may differ between
        // implementations.
        std::uniform_int_distribution<std::int32_t> coordinate(spread.low, spread.high);
        auto r = MakeRenderer(16, 12);
        ASSERT_NE(r->memoryDC, nullptr);
        for (std::int32_t i = 0; i < spread.count; ++i) {
            // Separate declarators are evaluated in order, so the draws go to x0, y0, x1, y1 in
            // turn; calls placed directly in an argument list would have no fixed order.
            const std::int32_t x0 = coordinate(random), y0 = coordinate(random);
            const std::int32_t x1 = coordinate(random), y1 = coordinate(random);
            // The renderer is reused for the whole spread, so the previous line has to be wiped
            // first.
            r->Clear(kWhite);
            r->DrawLine(x0, y0, x1, y1, kInk);
            // An ASSERT ends the test at the first mismatch, which keeps one broken rule from
            // printing thousands of failures.
            ASSERT_EQ(PixelsNot(*r, kWhite), OnSurface(WalkStepByStep(x0, y0, x1, y1), 16, 12))
                << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";
        }
    }
}

TEST(DrawLineTest, FarApartEndsStoreTheirVisiblePixels) {
    // Lengths near 2^32: the step-by-step walk takes seconds here; these are its pixels.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    std::vector<Point> diagonal, halfUp, halfDown;
    // The surface has 12 rows, so the diagonal leaves it after (11, 11) although there are 16
    // columns.
    for (std::int32_t i = 0; i < 12; ++i) {
        diagonal.emplace_back(i, i);
    }
    for (std::int32_t x = 0; x < 16; ++x) {
        halfUp.emplace_back(x, (x + 1) / 2);  // slope 1/2: ties step first, upwards…
        halfDown.emplace_back(x, x / 2);      // …and downwards when walked the other way
    }
    // With dx = 2^32 − 1, y keeps pace with x for the first 2^31 steps and is one behind
    // afterwards. Step 2^31 reaches x = 0 at y = 1, and the next step stays on that row, giving
    // (0, 1), (1, 1), (2, 2).
    std::vector<Point> offByOne = diagonal;  // dy = dx − 1: the one flat step falls at x = 0
    offByOne[0] = {0, 1};
    // The same line mirrored in the diagonal: column 1 is held for rows 0 and 1.
    std::vector<Point> offByOneBack = diagonal;
    offByOneBack[0] = {1, 0};
    // Walked from the far end, the flat step comes after 2^31 steps again, which is now at −1,
    // just off the surface. Both reversed flat-step cases therefore show the plain diagonal.
    const LineCase cases[] = {
        {"horizontal", kMin, 3, kMax, 3, RowRun(3, 0, 15)},
        {"diagonal", kMin, kMin, kMax, kMax, diagonal},
        {"diagonal reversed", kMax, kMax, kMin, kMin, diagonal},
        {"slope 1/2", kMin, -(1 << 30), kMax - 1, (1 << 30) - 1, halfUp},
        {"slope 1/2 reversed", kMax - 1, (1 << 30) - 1, kMin, -(1 << 30), halfDown},
        {"x-major, one flat step", kMin, kMin + 1, kMax, kMax, offByOne},
        {"x-major, one flat step reversed", kMax, kMax, kMin, kMin + 1, diagonal},
        {"y-major, one flat step", kMin + 1, kMin, kMax, kMax, offByOneBack},
        {"y-major, one flat step reversed", kMax, kMax, kMin + 1, kMin, diagonal},
        {"vertical, off to the left", -1, kMin, -1, kMax, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = MakeRenderer(16, 12);
        ASSERT_NE(r->memoryDC, nullptr);
        r->DrawLine(c.x0, c.y0, c.x1, c.y1, kInk);
        EXPECT_EQ(PixelsNot(*r, kWhite), Sorted(c.expected));
    }
}

TEST(PutPixelTest, StoresOnlyInsideTheSurface) {
    auto r = MakeRenderer(5, 3);
    ASSERT_NE(r->memoryDC, nullptr);
    // Each bound needs its own check, as an index alone can't tell: on a surface 5 wide, (5, 0)
    // would compute to index 5, which is the valid pixel (0, 1). The extreme values sit beside a
    // valid other coordinate, so nothing else rejects them.
    const Point outside[] = {{-1, 0},
                             {5, 0},
                             {0, -1},
                             {0, 3},
                             {5, 3},
                             {-1, -1},
                             {std::numeric_limits<std::int32_t>::min(), 1},
                             {1, std::numeric_limits<std::int32_t>::max()}};
    for (const Point& p : outside) {
        r->PutPixel(p.first, p.second, kInk);
    }
    EXPECT_TRUE(PixelsNot(*r, kWhite).empty());

    r->PutPixel(4, 2, 0xAB000001);  // the last pixel, top byte and all
    r->PutPixel(0, 0, kInk);
    // Pixels are stored row by row from the top, so (4, 2) is index 14, the last of 15.
    EXPECT_EQ(r->pixels[2 * 5 + 4], 0xAB000001u);
    EXPECT_EQ(r->pixels[0], kInk);
    EXPECT_EQ(PixelsNot(*r, kWhite).size(), 2u);
}

struct DepthCase {
    float za, zb, zc;
    bool drawn;
};

TEST(DrawWireframeTest, AcceptsTrianglesByDepthRange) {
    // A triangle is drawn when some vertex has a depth above 0 and some vertex, not necessarily
    // the same one, has a depth below 1000. NaN fails both comparisons, so such a vertex neither
    // helps nor blocks the others.
    const DepthCase cases[] = {
        {5, 5, 5, true},
        {-5, 2000, 2000, true},  // one vertex nearer than 1000, two beyond 0
        {1000, 0.5f, 2000, true},
        {0, 1000, 500, true},
        {kNan, 5, 5, true},  // the other vertices meet both conditions
        {0, 0, 0, false},    // exactly 0 is not beyond the eye
        {-1, -2, -3, false},
        {1000, 1000, 1000, false},  // exactly 1000 is not nearer than the far limit
        {2000, 1500, 1000, false},
        {0, -1, 1000, true},  // 1000 is beyond 0 and −1 nearer than 1000
        {kNan, -1, 2000, true},
        {kNan, kNan, kNan, false},
        {kNan, 0, -1, false},
        {kNan, 1000, 2000, false},
    };
    const std::int32_t indices[] = {0, 1, 2};
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "depths " << c.za << ", " << c.zb << ", " << c.zc);
        auto r = MakeRenderer(16, 16);
        ASSERT_NE(r->memoryDC, nullptr);
        // The screen positions stay the same and lie on the surface, so depth alone decides the
        // outcome.
        const Vertex v[] = {ScreenVertex(2, 2, c.za), ScreenVertex(12, 2, c.zb),
                            ScreenVertex(2, 12, c.zc)};
        r->DrawWireframe(v, indices, 1);
        EXPECT_EQ(PixelsNot(*r, kWhite).empty(), !c.drawn);
        if (c.drawn) {
            EXPECT_EQ(PixelAt(*r, 2, 2), kBlack);
            EXPECT_EQ(PixelAt(*r, 12, 2), kBlack);
            EXPECT_EQ(PixelAt(*r, 2, 12), kBlack);
        }
    }
}

TEST(DrawWireframeTest, TruncatesEndsAndDrawsEdgesInOrder) {
    // Truncation toward zero puts x = −0.5 on column 0 (floor would give −1, rounding would move
    // the other ends), and each edge runs from its first vertex to the second: A→B, B→C, C→A.
    const Vertex v[] = {ScreenVertex(-0.5f, 1.9f, 5), ScreenVertex(9.99f, 4.5f, 5),
                        ScreenVertex(2.7f, 13.2f, 5)};
    const std::int32_t indices[] = {0, 1, 2};
    auto drawn = MakeRenderer(16, 16);
    ASSERT_NE(drawn->memoryDC, nullptr);
    drawn->DrawWireframe(v, indices, 1);

    auto expected = MakeRenderer(16, 16);
    // The ends become (0, 1), (9, 4) and (2, 13); rounding would have moved 9.99 to 10 and 1.9 to
    // 2.
    expected->DrawLine(0, 1, 9, 4, kBlack);
    expected->DrawLine(9, 4, 2, 13, kBlack);
    expected->DrawLine(2, 13, 0, 1, kBlack);
    EXPECT_EQ(PixelsOf(*drawn), PixelsOf(*expected));

    // The comparison has teeth: floor or reversed edges give other pixels.
    auto floored = MakeRenderer(16, 16);
    floored->DrawLine(-1, 1, 9, 4, kBlack);
    floored->DrawLine(9, 4, 2, 13, kBlack);
    floored->DrawLine(2, 13, -1, 1, kBlack);
    EXPECT_NE(PixelsOf(*floored), PixelsOf(*expected));
    auto reversed = MakeRenderer(16, 16);
    // A→B covers the same pixels either way, so the difference comes from the other two edges. C→A
    // crosses row 10 at column 1, but walked from A to C it crosses there at column 2.
    reversed->DrawLine(9, 4, 0, 1, kBlack);
    reversed->DrawLine(2, 13, 9, 4, kBlack);
    reversed->DrawLine(0, 1, 2, 13, kBlack);
    EXPECT_NE(PixelsOf(*reversed), PixelsOf(*expected));
}

TEST(DrawWireframeTest, LeavesDepthAloneAndRedrawsIdentically) {
    auto r = MakeRenderer(16, 16);
    ASSERT_NE(r->memoryDC, nullptr);
    const std::vector<float> depths = DepthsOf(*r);
    const Vertex v[] = {ScreenVertex(1, 1, 5), ScreenVertex(14, 3, 700), ScreenVertex(4, 15, 0.5f),
                        ScreenVertex(15, 15, 20)};
    // The shared edge is walked from 1 to 2 by the first triangle and from 2 to 1 by the second,
    // so it may cover two slightly different sets of pixels. Both are drawn in one colour, which
    // is why a second pass changes nothing.
    const std::int32_t indices[] = {0, 1, 2, 2, 1, 3};  // two triangles sharing an edge
    r->DrawWireframe(v, indices, 2);
    const std::vector<std::uint32_t> once = PixelsOf(*r);
    EXPECT_FALSE(PixelsNot(*r, kWhite).empty());
    r->DrawWireframe(v, indices, 2);
    EXPECT_EQ(PixelsOf(*r), once);
    EXPECT_EQ(DepthsOf(*r), depths);

    // The count is in triangles, and zero or a negative one must draw nothing.
    r->DrawWireframe(v, indices, 0);
    r->DrawWireframe(v, indices, -3);
    EXPECT_EQ(PixelsOf(*r), once);
}

TEST(DrawWireframeTest, SkipsCoordinatesNoIntHolds) {
    // What vertices at or behind the eye turn into; truncating any of these would be undefined.
    const float wild[] = {kInf, -kInf, kNan, 3e9f, -3e9f, 2147483648.0f, -2147483904.0f, 1e30f};
    // Vertex 1, the one given the wild value, belongs to the first triangle alone; the second
    // shares vertices 0 and 2 with it.
    const std::int32_t indices[] = {0, 1, 2, 0, 2, 3};
    for (const float value : wild) {
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(::testing::Message() << (axis == 0 ? "x = " : "y = ") << value);
            auto r = MakeRenderer(16, 16);
            ASSERT_NE(r->memoryDC, nullptr);
            Vertex v[] = {ScreenVertex(2, 2, 5), ScreenVertex(12, 2, 5), ScreenVertex(12, 12, 5),
                          ScreenVertex(2, 12, 5)};
            (axis == 0 ? v[1].position.x : v[1].position.y) = value;
            // All depths are 5, so the depth rule accepts both triangles and the coordinate is the
            // sole reason to skip one.
            r->DrawWireframe(v, indices, 2);
            // The first triangle is dropped whole; the second, all in range, is still drawn.
            auto expected = MakeRenderer(16, 16);
            expected->DrawLine(2, 2, 12, 12, kBlack);
            expected->DrawLine(12, 12, 2, 12, kBlack);
            expected->DrawLine(2, 12, 2, 2, kBlack);
            EXPECT_EQ(PixelsOf(*r), PixelsOf(*expected));
        }
    }
}

TEST(RasterTest, TruncationCheckFindsWhatAnIntHolds) {
    struct Case {
        float value;
        bool fits;
    };
    // The limits lie between neighbouring floats: they are 128 apart just below 2^31 and 256 apart
    // just below −2^31.
    const Case cases[] = {
        {0.0f, true},           {-0.5f, true},
        {2147483520.0f, true},                            // the largest float below 2^31
        {-2147483648.0f, true},                           // −2^31 itself
        {2147483648.0f, false}, {-2147483904.0f, false},  // the next float below −2^31
        {kInf, false},          {-kInf, false},
        {kNan, false},          {std::numeric_limits<float>::max(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kestrin::raster::TruncationFitsInt32(c.value), c.fits) << c.value;
        // Truncation is called only after the check has passed, since converting a value outside
        // the range is undefined. The expected value goes through double, which holds every float
        // exactly, and the cast then drops the fraction, so −0.5 gives 0.
        if (c.fits) {
            EXPECT_EQ(kestrin::raster::TruncateToInt32(c.value),
                      static_cast<std::int64_t>(static_cast<double>(c.value)));
        }
    }
}

}  // namespace
