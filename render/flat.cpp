// Flat-shaded triangles: range tests, the edge walk into the span buffers, one lit colour per face
// and a row fill under the depth test, with optional alpha or additive blending.
//
// Numbers: depth steps are formed in double and stored as floats; the running depth of an edge or a
// row is a float sum, one float addition per pixel, so a pixel's depth depends on its position in
// the walk and not on a recomputed product. A row's depth step divides by the pixel count, so the
// last pixel of a row stops one step short of the right end's depth.
//
// Coordinates: vertices at or behind the eye arrive with non-finite or huge x and y, since nothing
// is clipped. A triangle whose x or y would not truncate into a 32-bit int is skipped before any
// buffer is touched; for every other triangle the walk and fill keep lengths and error terms in 64
// bits, so ends far apart but in range are walked exactly.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/add_pixel.h"
#include "render/blend_span.h"
#include "render/cpu_features.h"
#include "render/edge_shapes.h"
#include "render/edge_walk.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"
#include "render/span_fill.h"

#if KESTRIN_AVX2_FORMS
#include <immintrin.h>
#endif

namespace {

using kestrin::raster::BlendRule;
using kestrin::raster::Facing;
using kestrin::raster::FacingTest;
using kestrin::raster::Normal;
using kestrin::raster::TruncateToInt32;

// Carries one depth along an edge into spanLeftX/Z and spanRightX/Z. The four arrays are held as
// plain pointers: a store through one of them cannot then make the compiler reload the others.
class DepthRecorder {
public:
    DepthRecorder(Renderer& r, float startZ, float endZ)
        : DepthRecorder(r.spanLeftX, r.spanRightX, r.spanLeftZ, r.spanRightZ, startZ, endZ) {}
    DepthRecorder(std::int32_t* leftX, std::int32_t* rightX, float* leftZ, float* rightZ,
                  float startZ, float endZ)
        : leftX_(leftX),
          rightX_(rightX),
          leftZ_(leftZ),
          rightZ_(rightZ),
          startZ_(startZ),
          endZ_(endZ),
          z_(startZ) {}

    void SetMajorLength(std::int64_t major) { step_ = DepthStep(startZ_, endZ_, major); }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, z_); }
    void Step() { z_ += step_; }
    void RecordEnd(std::int32_t x, std::int32_t y) { Put(x, y, endZ_); }

    // (end − start) / major in double, stored as a float.
    static float DepthStep(float startZ, float endZ, std::int64_t major) {
        return static_cast<float>((static_cast<double>(endZ) - static_cast<double>(startZ)) /
                                  static_cast<double>(major));
    }

private:
    // The leftmost and rightmost columns of a row win; on a tie the first recorded depth stays.
    void Put(std::int32_t x, std::int32_t y, float z) {
        if (x < leftX_[y]) {
            leftX_[y] = x;
            leftZ_[y] = z;
        }
        if (x > rightX_[y]) {
            rightX_[y] = x;
            rightZ_[y] = z;
        }
    }

    std::int32_t* leftX_;
    std::int32_t* rightX_;
    float* leftZ_;
    float* rightZ_;
    float startZ_;
    float endZ_;
    float z_;
    float step_ = 0.0f;
};

// ScanEdge(a, b), (b, c), (c, a) without their checks, for DrawFlat, which has made them for the
// whole triangle. One loop over the three edges keeps one copy of the walk.
template <typename Position>
void WalkDepthEdges(Renderer& r, const Position& a, const Position& b, const Position& c) {
    const Position* ends[4] = {&a, &b, &c, &a};
    for (int e = 0; e < 3; ++e) {
        const Position& start = *ends[e];
        const Position& end = *ends[e + 1];
        DepthRecorder recorder(r, start.z, end.z);
        kestrin::raster::WalkEdge(TruncateToInt32(start.x), TruncateToInt32(start.y),
                                  TruncateToInt32(end.x), TruncateToInt32(end.y), r.height,
                                  recorder);
    }
}

// Triangles of few rows and columns, wholly on the surface: the same walk and row fill as
// WalkDepthEdges and FillBand, with the spans in a small buffer of the rasterizer's own instead
// of the renderer's arrays, walked with rows counted from the triangle's top (the walk only moves
// between its ends, so shifting every y by the same amount shifts its points and nothing else),
// and each row filled without FillBand's tests: every row is on the surface, starts at column 0
// or beyond, ends at column width − 4 or before and holds at most 16 pixels. Most triangles of a
// detailed mesh are this small.
constexpr std::int32_t kSmallFlatRows = 16;
constexpr std::int32_t kSmallFlatColumns = 16;  // a row's pixel count is at most this

// One row more than the band holds: FirstEdgeRecorder's stores that change nothing go there.
struct SmallFlatSpans {
    std::int32_t leftX[kSmallFlatRows + 1];
    std::int32_t rightX[kSmallFlatRows + 1];
    float leftZ[kSmallFlatRows + 1];
    float rightZ[kSmallFlatRows + 1];
};

// DepthRecorder for the first edge of a small band, whose rows all start empty, without reading
// them. The edge's points come row by row, and within a row x moves one way, from x0 towards x1
// (only an x-major edge has more than one point in a row). On an empty row the first point is
// both the leftmost and the rightmost (every column of a small band is below width and above
// −1); each later point in the row lies further the way x moves, so it replaces that side and
// never the other. So every point is stored on the moving side, and on the other side only when
// it opens a row (else into the spare row), as DepthRecorder's comparisons would decide.
class FirstEdgeRecorder {
public:
    FirstEdgeRecorder(SmallFlatSpans& spans, bool rightward, float startZ, float endZ)
        : movingX_(rightward ? spans.rightX : spans.leftX),
          movingZ_(rightward ? spans.rightZ : spans.leftZ),
          openingX_(rightward ? spans.leftX : spans.rightX),
          openingZ_(rightward ? spans.leftZ : spans.rightZ),
          endZ_(endZ),
          z_(startZ) {}

    void SetMajorLength(std::int64_t major) { step_ = DepthRecorder::DepthStep(z_, endZ_, major); }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, z_); }
    void Step() { z_ += step_; }
    void RecordEnd(std::int32_t x, std::int32_t y) { Put(x, y, endZ_); }

private:
    void Put(std::int32_t x, std::int32_t y, float z) {
        const std::int32_t opening = y != lastY_ ? y : kSmallFlatRows;
        lastY_ = y;
        movingX_[y] = x;
        movingZ_[y] = z;
        openingX_[opening] = x;
        openingZ_[opening] = z;
    }

    std::int32_t* movingX_;
    float* movingZ_;
    std::int32_t* openingX_;
    float* openingZ_;
    float endZ_;
    float z_;
    float step_ = 0.0f;
    std::int32_t lastY_ = -1;  // no row yet
};

// The triangle's truncated corners, and whether it fits the small band: all three rows on the
// surface and within kSmallFlatRows of each other; all three columns from 0 to width − 4 and
// within kSmallFlatColumns of each other (so a row's pixels, and the four columns from the start
// of each group of four that a packed short row reads, stay inside its surface row).
struct Corners {
    std::int32_t x[3];
    std::int32_t y[3];
};
bool FitsSmallFlatBand(const Corners& c, std::int32_t width, std::int32_t height) {
    std::int32_t minX = c.x[0], maxX = c.x[0], minY = c.y[0], maxY = c.y[0];
    for (int k = 1; k < 3; ++k) {
        minX = c.x[k] < minX ? c.x[k] : minX;
        maxX = c.x[k] > maxX ? c.x[k] : maxX;
        minY = c.y[k] < minY ? c.y[k] : minY;
        maxY = c.y[k] > maxY ? c.y[k] : maxY;
    }
    return minY >= 0 && maxY < height && maxY - minY < kSmallFlatRows && minX >= 0 &&
           maxX <= width - 4 && maxX - minX < kSmallFlatColumns;
}

template <typename Position, typename Rule>
void DrawSmallFlatBand(Renderer& r, const Corners& c, const Position& a, const Position& b,
                       const Position& cc, kestrin::raster::RowBand band, const Rule& rule) {
    SmallFlatSpans spans;
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t width = r.width;
    // Every row of the buffer, not just the band's: a fixed count is a few packed stores, where a
    // count known only now would become a call to memset.
    for (std::int32_t i = 0; i < kSmallFlatRows; ++i) {
        spans.leftX[i] = width;
        spans.rightX[i] = -1;
    }
    const float z[3] = {a.z, b.z, cc.z};
    {
        FirstEdgeRecorder recorder(spans, c.x[0] < c.x[1], z[0], z[1]);
        kestrin::raster::WalkEdgePoints<true>(c.x[0], c.y[0] - band.first, c.x[1],
                                              c.y[1] - band.first, rows, recorder);
    }
    // The other two edges written out, each its own copy of the walk: their branches then
    // predict from their own history.
    const auto walk = [&](int e, int f) {
        DepthRecorder recorder(spans.leftX, spans.rightX, spans.leftZ, spans.rightZ, z[e], z[f]);
        kestrin::raster::WalkEdgePoints<true>(c.x[e], c.y[e] - band.first, c.x[f],
                                              c.y[f] - band.first, rows, recorder);
    };
    walk(1, 2);
    walk(2, 0);
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t left = spans.leftX[i];
        const std::int32_t right = spans.rightX[i];
        if (left > right) {
            continue;  // not reached: an edge joins the top and bottom corners through every row
        }
        const std::int32_t count = right - left + 1;
        const float step = static_cast<float>(
            (static_cast<double>(spans.rightZ[i]) - static_cast<double>(spans.leftZ[i])) /
            static_cast<double>(count));
        const std::size_t at =
            static_cast<std::size_t>(band.first + i) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(left);
        std::uint32_t* const p = r.pixels + at;
        float* const d = r.depthBuffer + at;
        float zr = spans.leftZ[i];
        if constexpr (Rule::kShortRows) {
            // Four columns at a time; each group starts from the running depth after the
            // previous group's four additions, the same sums the row takes column by column.
            for (std::int32_t k = 0;; k += 4) {
                const std::int32_t rest = count - k;
                rule.ShortRow(p + k, d + k, zr, step, rest < 4 ? rest : 4);
                if (rest <= 4) {
                    break;
                }
                zr += step;
                zr += step;
                zr += step;
                zr += step;
            }
        } else {
            for (std::int32_t k = 0; k < count; ++k) {
                rule.Pixel(p + k, d + k, zr);
                zr += step;
            }
        }
    }
}

#if KESTRIN_AVX2_FORMS
// Small bands of up to eight rows with the opaque rule, for AVX2 processors: the spans that
// DrawSmallFlatBand's three walks record, formed for all eight rows at once (a lane per row), and
// the rows filled from them, with no branch on an edge's or a row's length. Which steps of a walk
// fall in which row, and where, depends only on the edge's lengths dx and dy (EdgeShape, taken
// from the walk itself), and a row's extremes along one edge are its first and last step there,
// since x moves one way. The depth at step k is the edge's running sum after k additions of its
// step, the same float additions as the walk, and the end's own depth at the last step. The
// three edges' extremes then meet in the order the walk records them, A → B, B → C, C → A, each
// replacing a row's side only when strictly further out, so a tie keeps the first record. Lanes
// past the band, or outside an edge's rows, compute values that are never used.
constexpr std::int32_t kTableBandRows = kestrin::raster::kShapeRows;

// Each edge's rows from its shape (render/edge_shapes.h), in 32-bit entries: a row is a 32-byte
// line, so a lane lookup reads it straight from memory.
static_assert(kSmallFlatColumns == kestrin::raster::kShapeColumns);
using EdgeShape = kestrin::raster::EdgeShapeOf<std::int32_t>;
using EdgeShapes = kestrin::raster::EdgeShapeTableOf<std::int32_t>;
// Built when the program starts (a few hundred short walks), so a band reads it without the
// first-use check of a local static.
const EdgeShapes kEdgeShapes;

// One edge's extremes in each row: the leftmost and rightmost column it visits there, with the
// depths recorded at them; covered marks the rows it visits.
struct EdgeRows {
    __m256i covered;
    __m256i leftX;
    __m256 leftZ;
    __m256i rightX;
    __m256 rightZ;
};

__attribute__((target("avx2"))) inline __m256i ShapeRow(const std::int32_t* values, __m256i index) {
    return _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(values)),
                                       index);
}

// The depth after k steps, lane by lane, from depths (steps 0 to 7 and, where longEdges, 8 to 15).
__attribute__((target("avx2"))) inline __m256 DepthAtStep(__m256i k, const __m256* depths,
                                                          bool longEdges) {
    __m256 z = _mm256_permutevar8x32_ps(depths[0], k);
    if (longEdges) {
        const __m256 high = _mm256_permutevar8x32_ps(depths[1], k);  // the index's low three bits
        z = _mm256_blendv_ps(z, high,
                             _mm256_castsi256_ps(_mm256_cmpgt_epi32(k, _mm256_set1_epi32(7))));
    }
    return z;
}

// Edge from (x0, y0) to (x1, y1), rows counted from the band's top; sums[0] and sums[1] hold its
// running depth after 0 to 15 steps, endZ is the end's depth.
struct EdgeEnds {
    std::int32_t x0, y0, x1, y1;  // rows counted from the band's top
    std::int32_t dx, dy;          // |x1 − x0|, |y1 − y0|
};
__attribute__((target("avx2"))) inline EdgeRows EdgeRowsAvx2(const EdgeShapes& shapes,
                                                             const EdgeEnds& ends,
                                                             const __m256* sums, bool longEdges,
                                                             float endZ) {
    const std::int32_t x0 = ends.x0;
    const std::int32_t y0 = ends.y0;
    const std::int32_t x1 = ends.x1;
    const std::int32_t y1 = ends.y1;
    const std::int32_t dx = ends.dx;
    const std::int32_t dy = ends.dy;
    const EdgeShape& shape = shapes.shape[dx][dy];
    // j: the row's place along the edge, 0 at y0; covered where 0 ≤ j ≤ dy.
    const __m256i j = _mm256_sign_epi32(
        _mm256_sub_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(y0)),
        _mm256_set1_epi32(y0 < y1 ? 1 : -1));
    const __m256i covered = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), j),
                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(dy + 1), j));
    const __m256i index = _mm256_and_si256(j, _mm256_set1_epi32(kTableBandRows - 1));
    // Moving right, the first step of a row is its leftmost; moving left (or not at all), its
    // rightmost.
    const bool rightward = x0 < x1;
    const std::int32_t* const leftSteps = rightward ? shape.first : shape.last;
    const std::int32_t* const leftXs = rightward ? shape.firstX : shape.lastX;
    const std::int32_t* const rightSteps = rightward ? shape.last : shape.first;
    const std::int32_t* const rightXs = rightward ? shape.lastX : shape.firstX;
    // The depth at each step: the running sums, and at the last step (major) the end's own depth;
    // the sum there is never read.
    const std::int32_t major = dx > dy ? dx : dy;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 end = _mm256_set1_ps(endZ);
    __m256 depths[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};  // [1] read where longEdges
    depths[0] = _mm256_blendv_ps(
        sums[0], end, _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(major))));
    if (longEdges) {
        depths[1] = _mm256_blendv_ps(
            sums[1], end,
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(lanes, _mm256_set1_epi32(major - 8))));
    }
    const __m256i sx = _mm256_set1_epi32(rightward ? 1 : -1);
    const __m256i vx0 = _mm256_set1_epi32(x0);
    return {covered, _mm256_add_epi32(vx0, _mm256_sign_epi32(ShapeRow(leftXs, index), sx)),
            DepthAtStep(ShapeRow(leftSteps, index), depths, longEdges),
            _mm256_add_epi32(vx0, _mm256_sign_epi32(ShapeRow(rightXs, index), sx)),
            DepthAtStep(ShapeRow(rightSteps, index), depths, longEdges)};
}

// The band's rows from the three edges' rows, their extremes met in the walk's order. Each row's
// step is (right depth − left depth) / count, in double, rounded to float; the fills below take
// its depths as the float sums from its left end, a lane per row, and apply the opaque rule.
struct TableBandRows {
    __m256i left;   // each row's leftmost column
    __m256 leftZ;   // the depth recorded there
    __m256 rightZ;  // the depth recorded at its rightmost
    __m256i count;  // its pixel count
};
__attribute__((target("avx2"), always_inline)) inline TableBandRows TableBandRowsOf(
    const Corners& c, const float (&z)[3], kestrin::raster::RowBand band, std::int32_t width) {
    EdgeEnds ends[3];
    double major[3];
    std::int32_t longest = 0;
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        EdgeEnds& d = ends[e];
        d.x0 = c.x[e];
        d.y0 = c.y[e] - band.first;
        d.x1 = c.x[f];
        d.y1 = c.y[f] - band.first;
        d.dx = d.x1 > d.x0 ? d.x1 - d.x0 : d.x0 - d.x1;
        d.dy = d.y1 > d.y0 ? d.y1 - d.y0 : d.y0 - d.y1;
        const std::int32_t m = d.dx > d.dy ? d.dx : d.dy;
        major[e] = m > 0 ? m : 1;  // a single point takes no step
        longest = m > longest ? m : longest;
    }
    // The edges' steps as DepthRecorder::DepthStep forms them, and their running sums.
    const __m128 edgeSteps = _mm256_cvtpd_ps(_mm256_div_pd(
        _mm256_sub_pd(_mm256_setr_pd(z[1], z[2], z[0], 0.0), _mm256_setr_pd(z[0], z[1], z[2], 0.0)),
        _mm256_setr_pd(major[0], major[1], major[2], 1.0)));
    // steps[k] holds the three edges' sums after k steps (no edge takes kSmallFlatColumns),
    // transposed into each edge's sums in registers: steps 0 to 7, and 8 to 15 only where an
    // edge takes eight steps or more (its depth at step 8 is read then, the end's own depth in the
    // lane of step 8). The sums are one chain of dependent additions, and the rest of the band
    // waits for them, so most bands wait for eight, not sixteen.
    __m128 steps[kSmallFlatColumns];
    steps[0] = _mm_setr_ps(z[0], z[1], z[2], 0.0f);
    for (std::int32_t k = 1; k < 8; ++k) {
        steps[k] = _mm_add_ps(steps[k - 1], edgeSteps);
    }
    const bool longEdges = longest >= 8;
    __m256 sums[3][2];
    if (longEdges) {
        for (std::int32_t k = 8; k < kSmallFlatColumns; ++k) {
            steps[k] = _mm_add_ps(steps[k - 1], edgeSteps);
        }
        _MM_TRANSPOSE4_PS(steps[8], steps[9], steps[10], steps[11]);
        _MM_TRANSPOSE4_PS(steps[12], steps[13], steps[14], steps[15]);
        for (int e = 0; e < 3; ++e) {
            sums[e][1] =
                _mm256_insertf128_ps(_mm256_castps128_ps256(steps[8 + e]), steps[12 + e], 1);
        }
    }
    _MM_TRANSPOSE4_PS(steps[0], steps[1], steps[2], steps[3]);
    _MM_TRANSPOSE4_PS(steps[4], steps[5], steps[6], steps[7]);
    for (int e = 0; e < 3; ++e) {
        sums[e][0] = _mm256_insertf128_ps(_mm256_castps128_ps256(steps[e]), steps[4 + e], 1);
    }
    __m256i left = _mm256_set1_epi32(width);
    __m256i right = _mm256_set1_epi32(-1);
    __m256 leftZ = _mm256_setzero_ps();
    __m256 rightZ = _mm256_setzero_ps();
    for (int e = 0; e < 3; ++e) {
        const EdgeRows edge =
            EdgeRowsAvx2(kEdgeShapes, ends[e], sums[e], longEdges, z[e == 2 ? 0 : e + 1]);
        const __m256i takeLeft =
            _mm256_and_si256(edge.covered, _mm256_cmpgt_epi32(left, edge.leftX));
        left = _mm256_blendv_epi8(left, edge.leftX, takeLeft);
        leftZ = _mm256_blendv_ps(leftZ, edge.leftZ, _mm256_castsi256_ps(takeLeft));
        const __m256i takeRight =
            _mm256_and_si256(edge.covered, _mm256_cmpgt_epi32(edge.rightX, right));
        right = _mm256_blendv_epi8(right, edge.rightX, takeRight);
        rightZ = _mm256_blendv_ps(rightZ, edge.rightZ, _mm256_castsi256_ps(takeRight));
    }
    // right − left + 1; the rows past the band, which no edge visits, have none.
    const __m256i count = _mm256_add_epi32(_mm256_sub_epi32(right, left), _mm256_set1_epi32(1));
    return {left, leftZ, rightZ, count};
}

// Each row's depth step, (right depth − left depth) / count in double, rounded to float; rows
// without pixels divide by 1 (their steps are never used).
__attribute__((target("avx2"))) inline __m256 RowSteps(const TableBandRows& rows) {
    const __m256i divisor = _mm256_max_epi32(rows.count, _mm256_set1_epi32(1));
    const __m256d stepLo =
        _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(rows.rightZ)),
                                    _mm256_cvtps_pd(_mm256_castps256_ps128(rows.leftZ))),
                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(divisor)));
    const __m256d stepHi =
        _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(rows.rightZ, 1)),
                                    _mm256_cvtps_pd(_mm256_extractf128_ps(rows.leftZ, 1))),
                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(divisor, 1)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(stepLo)),
                                _mm256_cvtpd_ps(stepHi), 1);
}

// RowSteps in eight double lanes at once (AVX-512): the same subtraction, division and rounding.
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m256 RowStepsOfEight(
    const TableBandRows& rows) {
    const __m256i divisor = _mm256_max_epi32(rows.count, _mm256_set1_epi32(1));
    const __m512d difference = _mm512_sub_pd(_mm512_maskz_cvtps_pd(0xFF, rows.rightZ),
                                             _mm512_maskz_cvtps_pd(0xFF, rows.leftZ));
    return _mm512_maskz_cvtpd_ps(
        0xFF, _mm512_div_pd(difference, _mm512_maskz_cvtepi32_pd(0xFF, divisor)));
}

// The columns from the band's leftmost corner to its rightmost: no row has more.
inline std::int32_t BandColumns(const Corners& c) {
    std::int32_t minX = c.x[0] < c.x[1] ? c.x[0] : c.x[1];
    minX = c.x[2] < minX ? c.x[2] : minX;
    std::int32_t maxX = c.x[0] > c.x[1] ? c.x[0] : c.x[1];
    maxX = c.x[2] > maxX ? c.x[2] : maxX;
    return maxX - minX + 1;
}

// The whole band, each row four columns at a time as the packed short row does (masked to the
// row's count, the other lanes written back as read: FitsSmallFlatBand leaves four columns from
// every column of the band).
__attribute__((target("avx2"))) void DrawSmallOpaqueBandAvx2(Renderer& r, const Corners& c,
                                                             const float (&z)[3],
                                                             kestrin::raster::RowBand band,
                                                             std::uint32_t colour) {
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t width = r.width;
    const TableBandRows spans = TableBandRowsOf(c, z, band, width);
    const __m256 step = RowSteps(spans);
    const __m256i count = spans.count;
    alignas(32) std::int32_t starts[kTableBandRows];
    _mm256_store_si256(reinterpret_cast<__m256i*>(starts), spans.left);
    const std::int32_t columns = BandColumns(c);
    const std::size_t stride = static_cast<std::size_t>(width);
    std::uint32_t* const pixels = r.pixels + static_cast<std::size_t>(band.first) * stride;
    float* const depths = r.depthBuffer + static_cast<std::size_t>(band.first) * stride;
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i fill = _mm_set1_epi32(static_cast<int>(colour));
    __m256 zk = spans.leftZ;  // each row's depth at column k
    for (std::int32_t k = 0; k < columns; k += 4) {
        const __m256 c0 = zk;
        const __m256 c1 = _mm256_add_ps(c0, step);
        const __m256 c2 = _mm256_add_ps(c1, step);
        const __m256 c3 = _mm256_add_ps(c2, step);
        zk = _mm256_add_ps(c3, step);
        // In-lane 4 x 4 transposes, then each row's four depths in a row of block.
        const __m256 t0 = _mm256_unpacklo_ps(c0, c1);
        const __m256 t1 = _mm256_unpackhi_ps(c0, c1);
        const __m256 t2 = _mm256_unpacklo_ps(c2, c3);
        const __m256 t3 = _mm256_unpackhi_ps(c2, c3);
        const __m256 q0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // rows 0 and 4
        const __m256 q1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // rows 1 and 5
        const __m256 q2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // rows 2 and 6
        const __m256 q3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // rows 3 and 7
        alignas(32) float block[kTableBandRows][4];
        _mm256_store_ps(block[0], _mm256_permute2f128_ps(q0, q1, 0x20));
        _mm256_store_ps(block[2], _mm256_permute2f128_ps(q2, q3, 0x20));
        _mm256_store_ps(block[4], _mm256_permute2f128_ps(q0, q1, 0x31));
        _mm256_store_ps(block[6], _mm256_permute2f128_ps(q2, q3, 0x31));
        alignas(32) std::int32_t rest[kTableBandRows];  // each row's columns from k on
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest),
                           _mm256_sub_epi32(count, _mm256_set1_epi32(k)));
        std::size_t rowAt = 0;
        for (std::int32_t l = 0; l < rows; ++l, rowAt += stride) {
            // A row done before column k is read and written back unchanged at its start.
            const std::size_t at =
                rowAt + static_cast<std::size_t>(starts[l] + (rest[l] > 0 ? k : 0));
            const __m128 depth = _mm_load_ps(block[l]);
            const __m128i in = _mm_cmpgt_epi32(_mm_set1_epi32(rest[l]), lanes);
            __m128i* const p = reinterpret_cast<__m128i*>(pixels + at);
            const __m128 stored = _mm_loadu_ps(depths + at);
            const __m128 pass = _mm_and_ps(_mm_cmplt_ps(depth, stored), _mm_castsi128_ps(in));
            _mm_storeu_si128(p, _mm_blendv_epi8(_mm_loadu_si128(p), fill, _mm_castps_si128(pass)));
            _mm_storeu_ps(depths + at, _mm_blendv_ps(stored, depth, pass));
        }
    }
}

// The whole band with AVX-512's masks, each row eight columns a step: the depths of eight
// columns of every row summed in lanes and transposed, and each row's eight read, tested and
// stored under the mask of its remaining count, so nothing outside the row is read or written and
// one step covers most rows.
__attribute__((target("avx2,avx512f,avx512vl,bmi2"))) void DrawSmallOpaqueBandAvx512(
    Renderer& r, const Corners& c, const float (&z)[3], kestrin::raster::RowBand band,
    std::uint32_t colour) {
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t width = r.width;
    const TableBandRows spans = TableBandRowsOf(c, z, band, width);
    const __m256 step = RowStepsOfEight(spans);
    alignas(32) std::int32_t starts[kTableBandRows];
    _mm256_store_si256(reinterpret_cast<__m256i*>(starts), spans.left);
    const std::int32_t columns = BandColumns(c);
    const std::size_t stride = static_cast<std::size_t>(width);
    std::uint32_t* const pixels = r.pixels + static_cast<std::size_t>(band.first) * stride;
    float* const depths = r.depthBuffer + static_cast<std::size_t>(band.first) * stride;
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(colour));
    __m256 zk = spans.leftZ;  // each row's depth at column k
    for (std::int32_t k = 0; k < columns; k += 8) {
        const __m256 c0 = zk;
        const __m256 c1 = _mm256_add_ps(c0, step);
        const __m256 c2 = _mm256_add_ps(c1, step);
        const __m256 c3 = _mm256_add_ps(c2, step);
        const __m256 c4 = _mm256_add_ps(c3, step);
        const __m256 c5 = _mm256_add_ps(c4, step);
        const __m256 c6 = _mm256_add_ps(c5, step);
        const __m256 c7 = _mm256_add_ps(c6, step);
        zk = _mm256_add_ps(c7, step);
        // 8 x 8 transpose: each row's eight depths in a row of block.
        const __m256 t0 = _mm256_unpacklo_ps(c0, c1);
        const __m256 t1 = _mm256_unpackhi_ps(c0, c1);
        const __m256 t2 = _mm256_unpacklo_ps(c2, c3);
        const __m256 t3 = _mm256_unpackhi_ps(c2, c3);
        const __m256 t4 = _mm256_unpacklo_ps(c4, c5);
        const __m256 t5 = _mm256_unpackhi_ps(c4, c5);
        const __m256 t6 = _mm256_unpacklo_ps(c6, c7);
        const __m256 t7 = _mm256_unpackhi_ps(c6, c7);
        const __m256 q0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // rows 0 and 4
        const __m256 q1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // rows 1 and 5
        const __m256 q2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // rows 2 and 6
        const __m256 q3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // rows 3 and 7
        const __m256 q4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 q5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 q6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 q7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        alignas(32) float block[kTableBandRows][8];
        _mm256_store_ps(block[0], _mm256_permute2f128_ps(q0, q4, 0x20));
        _mm256_store_ps(block[1], _mm256_permute2f128_ps(q1, q5, 0x20));
        _mm256_store_ps(block[2], _mm256_permute2f128_ps(q2, q6, 0x20));
        _mm256_store_ps(block[3], _mm256_permute2f128_ps(q3, q7, 0x20));
        _mm256_store_ps(block[4], _mm256_permute2f128_ps(q0, q4, 0x31));
        _mm256_store_ps(block[5], _mm256_permute2f128_ps(q1, q5, 0x31));
        _mm256_store_ps(block[6], _mm256_permute2f128_ps(q2, q6, 0x31));
        _mm256_store_ps(block[7], _mm256_permute2f128_ps(q3, q7, 0x31));
        alignas(32) std::int32_t rest[kTableBandRows];  // each row's columns from k on, at least 0
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest),
                           _mm256_max_epi32(_mm256_sub_epi32(spans.count, _mm256_set1_epi32(k)),
                                            _mm256_setzero_si256()));
        std::size_t rowAt = static_cast<std::size_t>(k);
        for (std::int32_t l = 0; l < rows; ++l, rowAt += stride) {
            const __mmask8 in =
                static_cast<__mmask8>(_bzhi_u32(0xFFu, static_cast<unsigned>(rest[l])));
            const std::size_t at = rowAt + static_cast<std::size_t>(starts[l]);
            const __m256 depth = _mm256_load_ps(block[l]);
            const __m256 stored = _mm256_maskz_loadu_ps(in, depths + at);
            const __mmask8 pass = _mm256_mask_cmp_ps_mask(in, depth, stored, _CMP_LT_OQ);
            _mm256_mask_storeu_epi32(pixels + at, pass, fill);
            _mm256_mask_storeu_ps(depths + at, pass, depth);
        }
    }
}
#endif

// How the face colour reaches the pixels: the fill rules (FillRule in render/span_fill.h).
// The rule's fields are read into locals first: a pixel store could alias them as far as the
// compiler knows, and would make it reload (and redo the set-up of) the colour at every pixel.
struct OpaqueStore {  // strictly nearer wins, depth written
    static constexpr bool kShortRows = true;
    // Span is StoreNearerSpan with colour; only the AVX2 fill asks (a build without it does not).
    [[maybe_unused]] static constexpr bool kNearerStore = true;
    std::uint32_t colour;
    void ShortRow(std::uint32_t* p, float* d, float z, float step, std::int32_t count) const {
        kestrin::raster::StoreNearerShortRow(p, d, z, step, count, colour);
    }
    void Pixel(std::uint32_t* p, float* d, float z) const {
        if (*d > z) {
            *p = colour;
            *d = z;
        }
    }
    void Span(std::uint32_t* p, float* d, const float* z, std::int32_t count) const {
        kestrin::raster::StoreNearerSpan(p, d, z, count, colour);
    }
};
// The additive and translucent rules of render/blend_span.h. Translucent rules are not
// nearer-than tests: a pixel is blended over a surface in front of it or behind it alike, unless
// the two depths lie within 2 of each other; the depth is written either way.
template <kestrin::raster::BlendRule rule>
struct Blended {
    static constexpr bool kShortRows = false;
    std::uint32_t colour;
    std::uint32_t alpha;
    void Pixel(std::uint32_t* p, float* d, float z) const {
        kestrin::raster::BlendOnePixel<rule>(p, d, z, colour, alpha);
    }
    void Span(std::uint32_t* p, float* d, const float* z, std::int32_t count) const {
        const Blended local = *this;
        kestrin::raster::BlendSpan<rule>(p, d, z, count, local.colour, local.alpha);
    }
};

// The face colour from the light's dot with the face normal, rounded to float: capped at 0 (lit
// from behind: ambient only), then each channel by LitChannel.
inline std::uint32_t FaceColour(const Renderer& r, float d) {
    if (d > 0.0f) {
        d = 0.0f;
    }
    return kestrin::raster::LitChannel(r.ambient.x, r.diffuse.x, d) << 16 |
           kestrin::raster::LitChannel(r.ambient.y, r.diffuse.y, d) << 8 |
           kestrin::raster::LitChannel(r.ambient.z, r.diffuse.z, d);
}

// What the triangle loop decides of up to kGroupLanes consecutive triangles before drawing one,
// lane i for triangle t0 + i: bit i of drawn is set where it faces the viewer (as the one-lane
// facing test decides it), passes the depth and screen range tests, truncates into 32 bits and has
// a row on the surface; then its truncated corners, its rows on the surface, its face colour, and
// bit i of small where it fits the small band (FitsSmallFlatBand). The rest holds meaning only
// where drawn is set. The four-lane pass fills lanes 0 to 3, the eight-lane one all eight.
constexpr std::int32_t kFacingLanes = 4;
constexpr std::int32_t kGroupLanes = 8;
struct FacingGroup {
    std::int32_t x[3][kGroupLanes];
    std::int32_t y[3][kGroupLanes];
    std::int32_t first[kGroupLanes];
    std::int32_t last[kGroupLanes];
    std::uint32_t colour[kGroupLanes];
    unsigned drawn;
    unsigned small;
};

#if KESTRIN_AVX2_FORMS
// LitChannel for four values of d at once: the same double sum and product, and where it is above
// 0 and below 255 its truncation, else 0 (not above 0, NaN included) or 255.
__attribute__((target("avx2"))) inline __m128i LitChannelOfFour(float ambient, float diffuse,
                                                                __m256d d) {
    const __m256d value = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_set1_pd(ambient), _mm256_mul_pd(d, _mm256_set1_pd(diffuse))),
        _mm256_set1_pd(255.0));
    const __m256d above = _mm256_cmp_pd(value, _mm256_setzero_pd(), _CMP_GT_OQ);
    const __m256d full = _mm256_cmp_pd(value, _mm256_set1_pd(255.0), _CMP_GE_OQ);
    const __m256d held = _mm256_blendv_pd(_mm256_and_pd(value, above), _mm256_set1_pd(255.0), full);
    return _mm256_cvttpd_epi32(held);
}

// The loop's range tests, truncations, rows, band fit and face colour of four lanes whose facing
// answers (toward) and light are known, into lanes 0 to 3 of group.
__attribute__((target("avx2"), always_inline)) inline void FinishFour(
    const kestrin::raster::CornerLanes (&c)[3], unsigned toward, __m128 faceLit, const Renderer& r,
    FacingGroup& group) {
    // DepthRangeAccepts, the screen range on absolute values and TriangleFitsInt32, as floats;
    // NaN fails every comparison, as there.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 w = _mm_set1_ps(static_cast<float>(r.width));
    const __m128 h = _mm_set1_ps(static_cast<float>(r.height));
    const __m128 low = _mm_set1_ps(-2147483648.0f);
    const __m128 high = _mm_set1_ps(2147483648.0f);
    __m128 beyondEye = _mm_setzero_ps();
    __m128 nearerThanFar = _mm_setzero_ps();
    __m128 xInside = _mm_setzero_ps();
    __m128 yInside = _mm_setzero_ps();
    __m128 fits = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int k = 0; k < 3; ++k) {
        beyondEye = _mm_or_ps(beyondEye, _mm_cmpgt_ps(c[k].z, _mm_setzero_ps()));
        nearerThanFar =
            _mm_or_ps(nearerThanFar, _mm_cmplt_ps(c[k].z, _mm_set1_ps(kestrin::raster::kFarDepth)));
        xInside = _mm_or_ps(xInside, _mm_cmplt_ps(_mm_and_ps(c[k].x, magnitude), w));
        yInside = _mm_or_ps(yInside, _mm_cmplt_ps(_mm_and_ps(c[k].y, magnitude), h));
        fits = _mm_and_ps(
            fits, _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(c[k].x, low), _mm_cmplt_ps(c[k].x, high)),
                             _mm_and_ps(_mm_cmpge_ps(c[k].y, low), _mm_cmplt_ps(c[k].y, high))));
    }
    const __m128 accepted = _mm_and_ps(_mm_and_ps(beyondEye, nearerThanFar),
                                       _mm_and_ps(_mm_and_ps(xInside, yInside), fits));

    // The truncated corners (meaningful where they fit), TriangleRows and FitsSmallFlatBand.
    __m128i x[3];
    __m128i y[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = _mm_cvttps_epi32(c[k].x);
        y[k] = _mm_cvttps_epi32(c[k].y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group.x[k]), x[k]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group.y[k]), y[k]);
    }
    const __m128i minX = _mm_min_epi32(_mm_min_epi32(x[0], x[1]), x[2]);
    const __m128i maxX = _mm_max_epi32(_mm_max_epi32(x[0], x[1]), x[2]);
    const __m128i minY = _mm_min_epi32(_mm_min_epi32(y[0], y[1]), y[2]);
    const __m128i maxY = _mm_max_epi32(_mm_max_epi32(y[0], y[1]), y[2]);
    const __m128i first = _mm_max_epi32(minY, _mm_setzero_si128());
    const __m128i last = _mm_min_epi32(maxY, _mm_set1_epi32(r.height - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(group.first), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(group.last), last);
    const __m128i onSurface = _mm_cmpgt_epi32(_mm_add_epi32(last, _mm_set1_epi32(1)), first);
    const __m128i none = _mm_set1_epi32(-1);
    const __m128i smallRows = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(minY, none), _mm_cmpgt_epi32(_mm_set1_epi32(r.height), maxY)),
        _mm_cmpgt_epi32(_mm_set1_epi32(kSmallFlatRows), _mm_sub_epi32(maxY, minY)));
    const __m128i smallColumns = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(minX, none),
                      _mm_cmpgt_epi32(_mm_set1_epi32(r.width - 3), maxX)),
        _mm_cmpgt_epi32(_mm_set1_epi32(kSmallFlatColumns), _mm_sub_epi32(maxX, minX)));
    group.small = static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(smallRows, smallColumns))));
    group.drawn = toward & static_cast<unsigned>(
                               _mm_movemask_ps(_mm_and_ps(accepted, _mm_castsi128_ps(onSurface))));

    // FaceColour: the dot capped at 0 (a positive one becomes +0, NaN stays), then each channel.
    const __m128 lit = _mm_andnot_ps(_mm_cmpgt_ps(faceLit, _mm_setzero_ps()), faceLit);
    const __m256d d = _mm256_cvtps_pd(lit);
    const __m128i colour =
        _mm_or_si128(_mm_or_si128(_mm_slli_epi32(LitChannelOfFour(r.ambient.x, r.diffuse.x, d), 16),
                                  _mm_slli_epi32(LitChannelOfFour(r.ambient.y, r.diffuse.y, d), 8)),
                     LitChannelOfFour(r.ambient.z, r.diffuse.z, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(group.colour), colour);
}

// Triangles t0 .. t0 + lanes − 1 (lanes 1 to 4) of a PreparedVertex list, four at once: each
// corner's position loaded whole and the four transposed into x, y and z lanes, then
// FaceCrossOfFour (A, C, B, as the loop takes FaceCrossOf), FacingTest::OfFour and
// FaceLightOfFour, and the loop's range tests, truncations, rows and face colour lane by lane.
// Lanes past lanes repeat triangle t0, so nothing past the index list is read; their answers are
// not used.
__attribute__((target("avx2"))) FacingGroup FacingOfFour(const kestrin::raster::PreparedVertex* v,
                                                         const std::int32_t* indices,
                                                         std::int32_t t0, std::int32_t lanes,
                                                         const FacingTest& test, bool signOnly,
                                                         const Vector3& light, const Renderer& r) {
    const Vector3& view = r.viewDir;
    __m128 corner[3][kFacingLanes];
    for (std::int32_t i = 0; i < kFacingLanes; ++i) {
        const std::size_t base = static_cast<std::size_t>(i < lanes ? t0 + i : t0) * 3;
        for (int k = 0; k < 3; ++k) {
            corner[k][i] = _mm_loadu_ps(&v[indices[base + static_cast<std::size_t>(k)]].position.x);
        }
    }
    kestrin::raster::CornerLanes c[3];
    for (int k = 0; k < 3; ++k) {
        _MM_TRANSPOSE4_PS(corner[k][0], corner[k][1], corner[k][2], corner[k][3]);
        c[k] = {corner[k][0], corner[k][1], corner[k][2]};
    }
    const kestrin::raster::NormalLanes n = kestrin::raster::FaceCrossOfFour(c[0], c[2], c[1]);
    FacingGroup quad;
    const FacingTest::Answers answers = signOnly ? test.OfFour(n) : FacingTest::Answers{0u, 0u};
    // A closed mesh's neighbours mostly face alike, so whole groups facing away are common: they
    // need no normal at all.
    if (answers.away == 0xFu) {
        quad.drawn = 0u;
        return quad;
    }
    // Otherwise the normal and both its dots for every lane: where the sign alone was unsure, the
    // dot with the view decides, as in the loop; every lane's answer is then Toward or Away.
    const kestrin::raster::FaceLightLanes face = kestrin::raster::FaceLightOfFour(n, light, view);
    const unsigned unsure = ~(answers.toward | answers.away) & 0xFu;
    const unsigned toward = answers.toward | (unsure & face.viewNegative);

    FinishFour(c, toward, face.lit, r, quad);
    return quad;
}

// LitChannelOfFour for eight values of d (AVX-512).
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m256i LitChannelOfEight(float ambient,
                                                                                  float diffuse,
                                                                                  __m512d d) {
    const __m512d value = _mm512_mul_pd(
        _mm512_sub_pd(_mm512_set1_pd(ambient), _mm512_mul_pd(d, _mm512_set1_pd(diffuse))),
        _mm512_set1_pd(255.0));
    const __mmask8 above = _mm512_cmp_pd_mask(value, _mm512_setzero_pd(), _CMP_GT_OQ);
    const __mmask8 full = _mm512_cmp_pd_mask(value, _mm512_set1_pd(255.0), _CMP_GE_OQ);
    const __m512d held =
        _mm512_mask_blend_pd(full, _mm512_maskz_mov_pd(above, value), _mm512_set1_pd(255.0));
    return _mm512_maskz_cvttpd_epi32(0xFF, held);
}

// FinishFour for eight lanes (AVX-512's doubles for the colour): the same comparisons, truncations
// and sums lane by lane.
__attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline void FinishEight(
    const kestrin::raster::CornerLanes8 (&c)[3], unsigned toward, __m256 faceLit, const Renderer& r,
    FacingGroup& group) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 w = _mm256_set1_ps(static_cast<float>(r.width));
    const __m256 h = _mm256_set1_ps(static_cast<float>(r.height));
    const __m256 low = _mm256_set1_ps(-2147483648.0f);
    const __m256 high = _mm256_set1_ps(2147483648.0f);
    const __m256 zero = _mm256_setzero_ps();
    __m256 beyondEye = zero;
    __m256 nearerThanFar = zero;
    __m256 xInside = zero;
    __m256 yInside = zero;
    __m256 fits = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (int k = 0; k < 3; ++k) {
        beyondEye = _mm256_or_ps(beyondEye, _mm256_cmp_ps(c[k].z, zero, _CMP_GT_OQ));
        nearerThanFar = _mm256_or_ps(
            nearerThanFar,
            _mm256_cmp_ps(c[k].z, _mm256_set1_ps(kestrin::raster::kFarDepth), _CMP_LT_OQ));
        xInside =
            _mm256_or_ps(xInside, _mm256_cmp_ps(_mm256_and_ps(c[k].x, magnitude), w, _CMP_LT_OQ));
        yInside =
            _mm256_or_ps(yInside, _mm256_cmp_ps(_mm256_and_ps(c[k].y, magnitude), h, _CMP_LT_OQ));
        fits = _mm256_and_ps(fits,
                             _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(c[k].x, low, _CMP_GE_OQ),
                                                         _mm256_cmp_ps(c[k].x, high, _CMP_LT_OQ)),
                                           _mm256_and_ps(_mm256_cmp_ps(c[k].y, low, _CMP_GE_OQ),
                                                         _mm256_cmp_ps(c[k].y, high, _CMP_LT_OQ))));
    }
    const __m256 accepted = _mm256_and_ps(_mm256_and_ps(beyondEye, nearerThanFar),
                                          _mm256_and_ps(_mm256_and_ps(xInside, yInside), fits));
    __m256i x[3];
    __m256i y[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = _mm256_cvttps_epi32(c[k].x);
        y[k] = _mm256_cvttps_epi32(c[k].y);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.x[k]), x[k]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.y[k]), y[k]);
    }
    const __m256i minX = _mm256_min_epi32(_mm256_min_epi32(x[0], x[1]), x[2]);
    const __m256i maxX = _mm256_max_epi32(_mm256_max_epi32(x[0], x[1]), x[2]);
    const __m256i minY = _mm256_min_epi32(_mm256_min_epi32(y[0], y[1]), y[2]);
    const __m256i maxY = _mm256_max_epi32(_mm256_max_epi32(y[0], y[1]), y[2]);
    const __m256i first = _mm256_max_epi32(minY, _mm256_setzero_si256());
    const __m256i last = _mm256_min_epi32(maxY, _mm256_set1_epi32(r.height - 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.first), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.last), last);
    const __m256i onSurface =
        _mm256_cmpgt_epi32(_mm256_add_epi32(last, _mm256_set1_epi32(1)), first);
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i smallRows = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(minY, none),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(r.height), maxY)),
        _mm256_cmpgt_epi32(_mm256_set1_epi32(kSmallFlatRows), _mm256_sub_epi32(maxY, minY)));
    const __m256i smallColumns = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(minX, none),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(r.width - 3), maxX)),
        _mm256_cmpgt_epi32(_mm256_set1_epi32(kSmallFlatColumns), _mm256_sub_epi32(maxX, minX)));
    group.small = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(smallRows, smallColumns))));
    group.drawn = toward & static_cast<unsigned>(_mm256_movemask_ps(
                               _mm256_and_ps(accepted, _mm256_castsi256_ps(onSurface))));
    // FaceColour: the dot capped at 0 (a positive one becomes +0, NaN stays), then each channel.
    const __m256 lit = _mm256_andnot_ps(_mm256_cmp_ps(faceLit, zero, _CMP_GT_OQ), faceLit);
    const __m512d d = _mm512_maskz_cvtps_pd(0xFF, lit);
    const __m256i colour = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(LitChannelOfEight(r.ambient.x, r.diffuse.x, d), 16),
                        _mm256_slli_epi32(LitChannelOfEight(r.ambient.y, r.diffuse.y, d), 8)),
        LitChannelOfEight(r.ambient.z, r.diffuse.z, d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(group.colour), colour);
}

// FacingOfFour for eight triangles (lanes 1 to 8), with AVX-512: the cross products, facing
// shortcuts and face light in eight double lanes (FaceCrossOfEight, FacingTest::OfEight,
// FaceLightOfEight), then FinishEight. Lanes past lanes repeat triangle t0.
__attribute__((target("avx2,avx512f,avx512vl"))) FacingGroup FacingOfEight(
    const kestrin::raster::PreparedVertex* v, const std::int32_t* indices, std::int32_t t0,
    std::int32_t lanes, const FacingTest& test, bool signOnly, const Vector3& light,
    const Renderer& r) {
    // corner[k][i]: corner k of triangle i in the low half and of triangle i + 4 in the high half,
    // so the four-lane transpose in each half gives x, y and z of lanes 0 to 7.
    __m256 corner[3][kFacingLanes];
    for (std::int32_t i = 0; i < kFacingLanes; ++i) {
        const std::size_t low = static_cast<std::size_t>(i < lanes ? t0 + i : t0) * 3;
        const std::size_t high = static_cast<std::size_t>(i + 4 < lanes ? t0 + i + 4 : t0) * 3;
        for (int k = 0; k < 3; ++k) {
            const std::size_t kk = static_cast<std::size_t>(k);
            corner[k][i] = _mm256_insertf128_ps(
                _mm256_castps128_ps256(_mm_loadu_ps(&v[indices[low + kk]].position.x)),
                _mm_loadu_ps(&v[indices[high + kk]].position.x), 1);
        }
    }
    kestrin::raster::CornerLanes8 c[3];
    for (int k = 0; k < 3; ++k) {
        const __m256 t0l = _mm256_unpacklo_ps(corner[k][0], corner[k][1]);
        const __m256 t1l = _mm256_unpacklo_ps(corner[k][2], corner[k][3]);
        const __m256 t0h = _mm256_unpackhi_ps(corner[k][0], corner[k][1]);
        const __m256 t1h = _mm256_unpackhi_ps(corner[k][2], corner[k][3]);
        c[k] = {_mm256_shuffle_ps(t0l, t1l, _MM_SHUFFLE(1, 0, 1, 0)),
                _mm256_shuffle_ps(t0l, t1l, _MM_SHUFFLE(3, 2, 3, 2)),
                _mm256_shuffle_ps(t0h, t1h, _MM_SHUFFLE(1, 0, 1, 0))};
    }
    const kestrin::raster::NormalLanes8 n = kestrin::raster::FaceCrossOfEight(c[0], c[2], c[1]);
    FacingGroup group;
    const FacingTest::Answers answers = signOnly ? test.OfEight(n) : FacingTest::Answers{0u, 0u};
    if (answers.away == 0xFFu) {
        group.drawn = 0u;
        return group;
    }
    const kestrin::raster::FaceLightLanes8 face =
        kestrin::raster::FaceLightOfEight(n, light, r.viewDir);
    const unsigned unsure = ~(answers.toward | answers.away) & 0xFFu;
    const unsigned toward = answers.toward | (unsure & face.viewNegative);
    FinishEight(c, toward, face.lit, r, group);
    return group;
}
#endif

}  // namespace

namespace kestrin::raster {

template <typename V>
void DrawFlatTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                       std::int32_t primitiveCount, std::int32_t additive, std::int32_t alpha) {
    if (primitiveCount <= 0 || vertices == nullptr || indices == nullptr ||
        !TriangleBuffersReady(r)) {
        return;
    }
    const std::int32_t height = r.height;
    const std::uint32_t a = static_cast<std::uint32_t>(alpha) & 0xFFu;
    const bool add = (static_cast<std::uint32_t>(additive) & 0xFFu) != 0;
    const float w = static_cast<float>(r.width);
    const float h = static_cast<float>(height);
    // The light's y is flipped to match screen rows growing down; lightDir itself is unchanged.
    const Vector3 light(r.lightDir.x, -r.lightDir.y, r.lightDir.z);
    const FacingTest facingTest(r.viewDir);
    const bool signOnly = FastFormOn(FastForm::SignOnlyFacing);
    const bool smallBand = FastFormOn(FastForm::SmallFlatBand);
#if KESTRIN_AVX2_FORMS
    const bool shapeTableBand = UseAvx2() && FastFormOn(FastForm::ShapeTableBand);
    const bool avx512Rows = UseAvx512() && FastFormOn(FastForm::Avx512BandRows);
#endif

    // The cross products and facing shortcuts of four triangles at a time, where the processor
    // has AVX2 and the vertices are the pipeline's plain copies; each triangle is then taken in
    // its turn as before, so the drawing order and every decision stay.
#if KESTRIN_AVX2_FORMS
    constexpr bool kPlainPositions = std::is_same_v<V, PreparedVertex>;
    const bool fourAtOnce = kPlainPositions && UseAvx2() && FastFormOn(FastForm::FourFacing);
#endif
#if KESTRIN_AVX2_FORMS
    const bool eightAtOnce = fourAtOnce && UseAvx512() && FastFormOn(FastForm::EightFacing);
    const std::int32_t groupLanes = eightAtOnce ? kGroupLanes : kFacingLanes;
#else
    const std::int32_t groupLanes = kFacingLanes;
#endif
    for (std::int32_t t0 = 0; t0 < primitiveCount; t0 += groupLanes) {
        const std::int32_t lanes =
            primitiveCount - t0 < groupLanes ? primitiveCount - t0 : groupLanes;
        [[maybe_unused]] FacingGroup quad;
        [[maybe_unused]] bool quadDone = false;
#if KESTRIN_AVX2_FORMS
        if constexpr (kPlainPositions) {
            if (eightAtOnce) {
                quad = FacingOfEight(vertices, indices, t0, lanes, facingTest, signOnly, light, r);
                quadDone = true;
            } else if (fourAtOnce) {
                quad = FacingOfFour(vertices, indices, t0, lanes, facingTest, signOnly, light, r);
                quadDone = true;
            }
        }
#endif
        // The lanes to take, in order: where the group's pass has decided, only the drawn ones.
        unsigned pending = (1u << lanes) - 1u;
        if (quadDone) {
            pending &= quad.drawn;
        }
        while (pending != 0u) {
            const std::int32_t i = std::countr_zero(pending);
            pending &= pending - 1u;
            const std::int32_t t = t0 + i;
            const std::size_t base = static_cast<std::size_t>(t) * 3;
            const auto& pa = vertices[indices[base]].position;
            const auto& pb = vertices[indices[base + 1]].position;
            const auto& pc = vertices[indices[base + 2]].position;

            // The face normal is taken from the screen-space positions, (C − A) × (B − A):
            // clockwise on screen faces the viewer. It needs nothing from the edge walk, so the
            // facing test comes before any walk: the spans of a triangle that is not drawn would
            // never be filled, and walking them is wasted (they mean nothing after the draw either
            // way). It also comes before the range tests, since it drops far more faces; the tests
            // only decide together, and none of them touches anything.
            // Most faces are told apart by the cross product's sign alone (FacingTest); the square
            // root and the division of the normal are then made only for faces that are drawn.
            Corners corners;
            RowBand band;
            std::uint32_t colour;
            bool small;
            if (quadDone) {
                corners = {{quad.x[0][i], quad.x[1][i], quad.x[2][i]},
                           {quad.y[0][i], quad.y[1][i], quad.y[2][i]}};
                band = {quad.first[i], quad.last[i]};
                colour = quad.colour[i];
                small = smallBand && (quad.small >> i & 1u) != 0u;
            } else {
                const Normal cross = FaceCrossOf(pa, pc, pb);
                Facing facing = signOnly ? facingTest.Of(cross) : Facing::Unsure;
                if (facing == Facing::Unsure) {
                    const Normal n = NormalizedOf(cross, SquaredLengthOf(cross));
                    facing = DotOf(n, r.viewDir) < 0.0 ? Facing::Toward : Facing::Away;
                }
                if (facing != Facing::Toward) {
                    continue;  // facing away or edge-on (a zero-area face gives no direction)
                }

                if (!DepthRangeAccepts(pa.z, pb.z, pc.z)) {
                    continue;
                }
                // Screen range on absolute values: x = −100 counts as inside, as does |y| <
                // height.
                const bool xInside =
                    std::fabs(pa.x) < w || std::fabs(pb.x) < w || std::fabs(pc.x) < w;
                const bool yInside =
                    std::fabs(pa.y) < h || std::fabs(pb.y) < h || std::fabs(pc.y) < h;
                if (!xInside || !yInside) {
                    continue;
                }
                // Only now are coordinates truncated; those that would not fit an int skip the
                // triangle.
                if (!TriangleFitsInt32(pa, pb, pc)) {
                    continue;
                }

                band = TriangleRows(TruncateToInt32(pa.y), TruncateToInt32(pb.y),
                                    TruncateToInt32(pc.y), height);
                if (band.first > band.last) {
                    continue;  // every row is off the surface: nothing would be recorded or filled
                }
                corners = {{TruncateToInt32(pa.x), TruncateToInt32(pb.x), TruncateToInt32(pc.x)},
                           {TruncateToInt32(pa.y), TruncateToInt32(pb.y), TruncateToInt32(pc.y)}};
                small = smallBand && FitsSmallFlatBand(corners, r.width, height);
                colour = FaceColour(r, static_cast<float>(DotOf(
                                           NormalizedOf(cross, SquaredLengthOf(cross)), light)));
            }
            if (!small) {
                ClearSpanRows(r, band);
                WalkDepthEdges(r, pa, pb, pc);
            }

            const auto fill = [&](const auto& rule) {
#if KESTRIN_AVX2_FORMS
                if constexpr (std::is_same_v<std::decay_t<decltype(rule)>, OpaqueStore>) {
                    if (small && shapeTableBand && band.last - band.first < kTableBandRows) {
                        const float z[3] = {pa.z, pb.z, pc.z};
                        if (avx512Rows) {
                            DrawSmallOpaqueBandAvx512(r, corners, z, band, rule.colour);
                        } else {
                            DrawSmallOpaqueBandAvx2(r, corners, z, band, rule.colour);
                        }
                        return;
                    }
                }
#endif
                if (small) {
                    DrawSmallFlatBand(r, corners, pa, pb, pc, band, rule);
                } else {
                    FillBand(r, band, rule);
                }
            };
            if (a == 255u) {
                if (add) {
                    fill(Blended<BlendRule::NearerAdd>{colour, 255u});
                } else {
                    fill(OpaqueStore{colour});
                }
            } else if (add) {
                fill(Blended<BlendRule::ApartAdd>{colour, a});
            } else {
                fill(Blended<BlendRule::ApartBlend>{colour, a});
            }
        }
    }
}

template void DrawFlatTriangles(Renderer&, const Vertex*, const std::int32_t*, std::int32_t,
                                std::int32_t, std::int32_t);
template void DrawFlatTriangles(Renderer&, const PreparedVertex*, const std::int32_t*, std::int32_t,
                                std::int32_t, std::int32_t);

}  // namespace kestrin::raster

void Renderer::DrawFlat(const Vertex* vertices, const std::int32_t* indices,
                        std::int32_t primitiveCount, std::int32_t additive, std::int32_t alpha) {
    kestrin::raster::DrawFlatTriangles(*this, vertices, indices, primitiveCount, additive, alpha);
}

void Renderer::ScanEdge(Vector4 start, Vector4 end) {
    using namespace kestrin::raster;
    if (!TriangleBuffersReady(*this) || !ScreenPointFitsInt32(start) ||
        !ScreenPointFitsInt32(end)) {
        return;
    }
    DepthRecorder recorder(*this, start.z, end.z);
    WalkEdge(TruncateToInt32(start.x), TruncateToInt32(start.y), TruncateToInt32(end.x),
             TruncateToInt32(end.y), height, recorder);
}

void Renderer::BlendPixel(std::int32_t x, std::int32_t y, std::uint32_t colour,
                          std::int32_t alpha) {
    if (!kestrin::raster::HasSurface(*this) || pixels == nullptr || x < 0 || x >= width || y < 0 ||
        y >= height) {
        return;
    }
    std::uint32_t& p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)];
    p = kestrin::raster::BlendPacked(p, colour, static_cast<std::uint32_t>(alpha));
}

void Renderer::AddPixel(std::int32_t x, std::int32_t y, std::uint32_t colour, std::int32_t alpha) {
    if (!kestrin::raster::HasSurface(*this) || pixels == nullptr || x < 0 || x >= width || y < 0 ||
        y >= height) {
        return;
    }
    std::uint32_t& p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)];
    p = kestrin::raster::AddPacked(p, colour, static_cast<std::uint32_t>(alpha));
}
