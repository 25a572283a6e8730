// The Gouraud small band's AVX2 forms: rows filled two pixels a step under a masked depth test,
// and the table band, each row's ends taken from the edge shapes instead of walked. Each gives
// the pixels and depths of gouraud_sse2.cpp's band, bit for bit; that file calls them only where
// the processor has AVX2.

#include <cstddef>
#include <cstdint>

#include "render/cpu_features.h"
#include "render/edge_shapes.h"
#include "render/gouraud_band.h"
#include "render/raster.h"
#include "render/renderer.h"

#if KESTRIN_WIDE_FORMS && defined(__SSE2__)
#include <immintrin.h>

namespace kestrin::raster::gouraud {

namespace {

// One pixel of a row under the depth test by mask: writes the pixel and its depth where the test
// passes, stores both back unchanged where it fails, and advances value by step. A pixel that
// fails is stored back unchanged and its depth kept: min(z, stored) is z exactly when stored > z.
// The clamp holds only where it changes a colour of a drawn pixel (NaN counts as changed), which
// interpolating in-range colours seldom does; the branch keeps it off the chain of additions
// that carries the row.
[[gnu::always_inline]] inline void ShadeMaskedPixel(std::uint32_t* p, float* d, __m128& value,
                                                    __m128 step) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 colourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 stored = _mm_load1_ps(d);
    const __m128 z = _mm_shuffle_ps(value, value, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 pass = _mm_cmpgt_ps(stored, z);  // all ones where the pixel is drawn
    const __m128 clamped = _mm_min_ps(_mm_max_ps(value, zero), full);
    const __m128i words = _mm_cvttps_epi32(_mm_and_ps(clamped, colourLanes));
    const __m128i halves = _mm_packs_epi32(words, words);
    const __m128i drawn = _mm_packus_epi16(halves, halves);
    const __m128i passWords = _mm_castps_si128(pass);
    const __m128i old = _mm_cvtsi32_si128(static_cast<int>(*p));
    *p = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
        _mm_or_si128(_mm_and_si128(passWords, drawn), _mm_andnot_si128(passWords, old))));
    _mm_store_ss(d, _mm_min_ss(z, stored));
    const __m128 changed = _mm_and_ps(_mm_cmpneq_ps(clamped, value), pass);
    if ((_mm_movemask_ps(changed) & 7) != 0) {
        value = _mm_or_ps(_mm_and_ps(colourLanes, clamped), _mm_andnot_ps(colourLanes, value));
    }
    value = _mm_add_ps(value, step);
}

// FillSmallBand with the depth test by mask, two pixels a step in one 256-bit register, for
// processors with AVX2 (render/cpu_features.h). Lane by lane the operations are the baseline
// form's: the row's steps in four double lanes at once, and for two pixels the values, test,
// clamp and stores side by side. The second pixel's values are the first's plus the step, which
// is what the row carries unless the first pixel's clamp changes a colour; then that pixel goes
// alone through ShadeMaskedPixel, before anything of the pair is stored.
// Spans is SmallBand or TableBand, each giving a row's two columns and their values (rows counted
// from the band's top).
template <typename Spans>
__attribute__((target("avx2"))) void FillBandRowsAvx2(Renderer& r, const Spans& spans,
                                                      RowBand band) {
    const std::int32_t width = r.width;
    std::uint32_t* const pixels = r.pixels;
    float* const depths = r.depthBuffer;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 full = _mm256_set1_ps(255.0f);
    const __m128 colourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m256 colourLanesBoth =
        _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);  // each pixel's depth
    const __m256i pick = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);    // lane 0 of each pixel
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = spans.LeftX(i - band.first);
        const std::int32_t right = spans.RightX(i - band.first);
        if (left == width || left > right || right < 0) {
            continue;
        }
        const __m256d k = _mm256_set1_pd(InverseOf(std::int64_t{right} - left + 1));
        const __m128 from = spans.LeftValue(i - band.first);
        const __m128 step = _mm256_cvtpd_ps(_mm256_mul_pd(
            _mm256_sub_pd(_mm256_cvtps_pd(spans.RightValue(i - band.first)), _mm256_cvtps_pd(from)),
            k));
        __m128 value = from;
        const VisibleRun run = VisibleRunOf(left, right, width, value, step);
        std::int64_t j = run.first;
        const std::int64_t last = run.last;
        const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(j);
        std::uint32_t* p = pixels + at;
        float* d = depths + at;
        while (j < last) {  // two pixels left at least
            const __m128 next = _mm_add_ps(value, step);
            const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(value), next, 1);
            const __m128 storedPair =
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<__m128i*>(d)));
            const __m256 stored =
                _mm256_permutevar8x32_ps(_mm256_castps128_ps256(storedPair), spread);
            const __m256 z = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 pass = _mm256_cmp_ps(stored, z, _CMP_GT_OQ);  // stored > z, NaN fails
            const __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, zero), full);
            const __m256 changed = _mm256_and_ps(_mm256_cmp_ps(clamped, v, _CMP_NEQ_UQ), pass);
            const int clamps = _mm256_movemask_ps(changed);
            if ((clamps & 0x07) != 0) {  // the first pixel's clamp holds: the second starts from it
                ShadeMaskedPixel(p, d, value, step);
                ++j;
                ++p;
                ++d;
                continue;
            }
            const __m256i words = _mm256_cvttps_epi32(_mm256_and_ps(clamped, colourLanesBoth));
            const __m256i halves = _mm256_packs_epi32(words, words);
            const __m256i drawn =
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(halves, halves), pick);
            const __m256i passPair = _mm256_permutevar8x32_epi32(_mm256_castps_si256(pass), pick);
            const __m128i old = _mm_loadl_epi64(reinterpret_cast<__m128i*>(p));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                             _mm_blendv_epi8(old, _mm256_castsi256_si128(drawn),
                                             _mm256_castsi256_si128(passPair)));
            const __m256 nearer = _mm256_permutevar8x32_ps(_mm256_min_ps(z, stored), pick);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                             _mm_castps_si128(_mm256_castps256_ps128(nearer)));
            value = next;
            if ((clamps & 0x70) != 0) {  // the second pixel's clamp holds
                value = _mm_or_ps(_mm_and_ps(colourLanes, _mm256_extractf128_ps(clamped, 1)),
                                  _mm_andnot_ps(colourLanes, value));
            }
            value = _mm_add_ps(value, step);
            j += 2;
            p += 2;
            d += 2;
        }
        if (j == last) {
            ShadeMaskedPixel(p, d, value, step);
        }
    }
}

// Small bands of up to 8 rows whose edges each span fewer than 16 columns, with every vertex on a
// row of the surface: each edge's extremes in every row taken from its shape (edge_shapes.h),
// eight rows at once in lanes, in place of the walk and its branches. A row's extremes along one
// edge are its first and last step there, since x moves one way: moving right the first is the
// leftmost, moving left (or not at all) the rightmost. The values at step k < major are the
// edge's running values after k additions of its step, the walk's float additions in its order,
// and the end's own values at k = major. The three edges then meet in the walk's order, A → B,
// B → C, C → A, each replacing a row's end only where strictly further out, as PutInRow does, so
// a tie keeps the first record. Lanes past the band, or outside an edge's rows, compute ends
// that are never used.
// Each row's two columns and where their values lie in values.
struct TableBand {
    alignas(32) std::int32_t leftX[kTableRows];
    alignas(32) std::int32_t rightX[kTableRows];
    alignas(32) std::int32_t leftAt[kTableRows];
    alignas(32) std::int32_t rightAt[kTableRows];
    // An edge's values at each step: edges A → B and B → C side by side (step k at 2k and
    // 2k + 1), C → A from 2 × kTableSteps on.
    __m128 values[3 * kTableSteps];

    std::int32_t LeftX(std::int32_t row) const { return leftX[row]; }
    std::int32_t RightX(std::int32_t row) const { return rightX[row]; }
    __m128 LeftValue(std::int32_t row) const { return values[leftAt[row]]; }
    __m128 RightValue(std::int32_t row) const { return values[rightAt[row]]; }
};

// Where step k of edge e lies in TableBand::values: k << shift[e] plus base[e].
constexpr std::int32_t kValueShift[3] = {1, 1, 0};
constexpr std::int32_t kValueBase[3] = {0, 1, 2 * kTableSteps};

__attribute__((target("avx2"))) inline __m256i ShapeRow(const std::uint8_t* values, __m256i index) {
    return _mm256_permutevar8x32_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values))), index);
}

// A corner's four values as doubles, blue, green, red, depth.
__attribute__((target("avx2"))) inline __m256d CornerDoubles(const CornerValues& c) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(c.blueGreen), c.redDepth, 1);
}

// The corners as DrawSmallCorners holds them: CornerOf's values and the truncated coordinates.
struct CornerArrays {
    const CornerValues* values;
    const std::int32_t* xs;
    const std::int32_t* ys;

    __m128 Value(int e) const { return values[e].value; }
    __attribute__((target("avx2"), always_inline)) __m256d Doubles(int e) const {
        return CornerDoubles(values[e]);
    }
    std::int32_t X(int e) const { return xs[e]; }
    std::int32_t Y(int e) const { return ys[e]; }
};
// The table band takes its corners by the gouraud loop's ShadedCorners too, without forming
// CornerValues first.
template <typename Corners>
__attribute__((target("avx2"), always_inline)) inline void DrawTableBand(Renderer& r,
                                                                         const SmallForms& forms,
                                                                         const Corners& corners,
                                                                         RowBand band) {
    const EdgeShapeTableOf<std::uint8_t>& shapes = kEdgeShapes<std::uint8_t>;
    const std::int32_t x[3] = {corners.X(0), corners.X(1), corners.X(2)};
    const std::int32_t y[3] = {corners.Y(0), corners.Y(1), corners.Y(2)};
    TableBand t;
    std::int32_t dx[3];
    std::int32_t dy[3];
    std::int32_t major[3];
    __m128 step[3];
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        dx[e] = x[f] > x[e] ? x[f] - x[e] : x[e] - x[f];
        dy[e] = y[f] > y[e] ? y[f] - y[e] : y[e] - y[f];
        major[e] = dx[e] > dy[e] ? dx[e] : dy[e];
        // StepBetween in four double lanes; a single point takes no step.
        const __m256d m = _mm256_set1_pd(static_cast<double>(major[e] > 0 ? major[e] : 1));
        step[e] = _mm256_cvtpd_ps(
            _mm256_div_pd(_mm256_sub_pd(corners.Doubles(f), corners.Doubles(e)), m));
    }
    // The running values, A → B and B → C in one register, C → A in another: steps 0 to 7, and
    // 8 to 15 only where an edge takes more than eight steps (a step's value is read only before
    // the last, which has the end's own values).
    __m256 pair =
        _mm256_insertf128_ps(_mm256_castps128_ps256(corners.Value(0)), corners.Value(1), 1);
    const __m256 pairStep = _mm256_insertf128_ps(_mm256_castps128_ps256(step[0]), step[1], 1);
    __m128 third = corners.Value(2);
    std::int32_t longest = major[0] > major[1] ? major[0] : major[1];
    longest = major[2] > longest ? major[2] : longest;
    const std::int32_t chained = longest > 8 ? kTableSteps : 8;
    for (std::int32_t k = 0; k < chained; ++k) {
        _mm256_storeu_ps(reinterpret_cast<float*>(&t.values[2 * k]), pair);
        t.values[2 * kTableSteps + k] = third;
        pair = _mm256_add_ps(pair, pairStep);
        third = _mm_add_ps(third, step[2]);
    }
    for (int e = 0; e < 3; ++e) {
        t.values[(major[e] << kValueShift[e]) + kValueBase[e]] = corners.Value(e == 2 ? 0 : e + 1);
    }

    const std::int32_t width = r.width;
    __m256i left = _mm256_set1_epi32(width);
    __m256i right = _mm256_set1_epi32(-1);
    __m256i leftAt = _mm256_setzero_si256();
    __m256i rightAt = _mm256_setzero_si256();
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int e = 0; e < 3; ++e) {
        const int f = e == 2 ? 0 : e + 1;
        const EdgeShapeOf<std::uint8_t>& shape = shapes.shape[dx[e]][dy[e]];
        const std::int32_t y0 = y[e] - band.first;
        // j: the row's place along the edge, 0 at its start; covered where 0 ≤ j ≤ dy.
        const __m256i j = _mm256_sign_epi32(_mm256_sub_epi32(lanes, _mm256_set1_epi32(y0)),
                                            _mm256_set1_epi32(y[e] < y[f] ? 1 : -1));
        const __m256i covered =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), j),
                                _mm256_cmpgt_epi32(_mm256_set1_epi32(dy[e] + 1), j));
        const __m256i index = _mm256_and_si256(j, _mm256_set1_epi32(kTableRows - 1));
        const bool rightward = x[e] < x[f];
        const ShapeSides<std::uint8_t> sides = SidesOf(shape, rightward);
        const __m256i x0 = _mm256_set1_epi32(x[e]);
        const __m256i sx = _mm256_set1_epi32(rightward ? 1 : -1);
        const __m256i shift = _mm256_set1_epi32(kValueShift[e]);
        const __m256i base = _mm256_set1_epi32(kValueBase[e]);
        const __m256i lx =
            _mm256_add_epi32(x0, _mm256_sign_epi32(ShapeRow(sides.leftX, index), sx));
        const __m256i rx =
            _mm256_add_epi32(x0, _mm256_sign_epi32(ShapeRow(sides.rightX, index), sx));
        const __m256i la =
            _mm256_add_epi32(_mm256_sllv_epi32(ShapeRow(sides.leftStep, index), shift), base);
        const __m256i ra =
            _mm256_add_epi32(_mm256_sllv_epi32(ShapeRow(sides.rightStep, index), shift), base);
        const __m256i takeLeft = _mm256_and_si256(covered, _mm256_cmpgt_epi32(left, lx));
        left = _mm256_blendv_epi8(left, lx, takeLeft);
        leftAt = _mm256_blendv_epi8(leftAt, la, takeLeft);
        const __m256i takeRight = _mm256_and_si256(covered, _mm256_cmpgt_epi32(rx, right));
        right = _mm256_blendv_epi8(right, rx, takeRight);
        rightAt = _mm256_blendv_epi8(rightAt, ra, takeRight);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.leftX), left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.rightX), right);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.leftAt), leftAt);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t.rightAt), rightAt);
    if (forms.avx2Rows) {
        FillBandRowsAvx2(r, t, band);
    } else {
        FillSmallBand(r, t, band);
    }
}

// A triangle's ShadedCorners as the table band reads them.
struct SharedCornerTriple {
    const ShadedCorner* corner[3];

    __m128 Value(int e) const { return corner[e]->value; }
    // CornerOf's doubles: the three colours widened from their integers, the depth from its float.
    __attribute__((target("avx2"), always_inline)) __m256d Doubles(int e) const {
        const __m256d colours =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&corner[e]->blue)));
        return _mm256_blend_pd(colours, _mm256_cvtps_pd(corner[e]->value), 0x8);
    }
    std::int32_t X(int e) const { return corner[e]->x; }
    std::int32_t Y(int e) const { return corner[e]->y; }
};

}  // namespace

__attribute__((target("avx2"))) void FillSmallBandAvx2(Renderer& r, const SmallBand& spans,
                                                       RowBand band) {
    FillBandRowsAvx2(r, spans, band);
}

__attribute__((target("avx2"))) void DrawTableBandAvx2(Renderer& r, SmallForms forms,
                                                       const CornerValues* values,
                                                       const std::int32_t* x, const std::int32_t* y,
                                                       RowBand band) {
    DrawTableBand(r, forms, CornerArrays{values, x, y}, band);
}

__attribute__((target("avx2"))) void DrawSharedTableBandAvx2(Renderer& r, SmallForms forms,
                                                             const ShadedCorner& a,
                                                             const ShadedCorner& b,
                                                             const ShadedCorner& c, RowBand band) {
    DrawTableBand(r, forms, SharedCornerTriple{{&a, &b, &c}}, band);
}

}  // namespace kestrin::raster::gouraud
#endif
