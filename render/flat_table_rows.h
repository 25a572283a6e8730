// The flat table band's spans, eight rows in lanes (AVX2): shared by the AVX2 and the AVX-512
// band fills (flat_avx2.cpp, flat_avx512.cpp). Private to render/.
//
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
#pragma once

#include <cstdint>

#include "render/cpu_features.h"
#include "render/edge_shapes.h"
#include "render/flat_wide.h"
#include "render/raster.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

namespace kestrin::raster::flat {

// Each edge's rows from its shape (render/edge_shapes.h), in 32-bit entries: a row is a 32-byte
// line, so a lane lookup reads it straight from memory.
static_assert(kSmallFlatColumns == kShapeColumns);
using EdgeShapes = EdgeShapeTableOf<std::int32_t>;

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
    const EdgeShapeOf<std::int32_t>& shape = shapes.shape[dx][dy];
    // j: the row's place along the edge, 0 at y0; covered where 0 ≤ j ≤ dy.
    const __m256i j = _mm256_sign_epi32(
        _mm256_sub_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(y0)),
        _mm256_set1_epi32(y0 < y1 ? 1 : -1));
    const __m256i covered = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), j),
                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(dy + 1), j));
    const __m256i index = _mm256_and_si256(j, _mm256_set1_epi32(kTableBandRows - 1));
    const bool rightward = x0 < x1;
    const ShapeSides<std::int32_t> sides = SidesOf(shape, rightward);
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
    return {covered, _mm256_add_epi32(vx0, _mm256_sign_epi32(ShapeRow(sides.leftX, index), sx)),
            DepthAtStep(ShapeRow(sides.leftStep, index), depths, longEdges),
            _mm256_add_epi32(vx0, _mm256_sign_epi32(ShapeRow(sides.rightX, index), sx)),
            DepthAtStep(ShapeRow(sides.rightStep, index), depths, longEdges)};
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
    const Corners& c, const float (&z)[3], RowBand band, std::int32_t width) {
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
        const EdgeRows edge = EdgeRowsAvx2(kEdgeShapes<std::int32_t>, ends[e], sums[e], longEdges,
                                           z[e == 2 ? 0 : e + 1]);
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

// The columns from the band's leftmost corner to its rightmost: no row has more.
inline std::int32_t BandColumns(const Corners& c) {
    std::int32_t minX = c.x[0] < c.x[1] ? c.x[0] : c.x[1];
    minX = c.x[2] < minX ? c.x[2] : minX;
    std::int32_t maxX = c.x[0] > c.x[1] ? c.x[0] : c.x[1];
    maxX = c.x[2] > maxX ? c.x[2] : maxX;
    return maxX - minX + 1;
}

}  // namespace kestrin::raster::flat
#endif
