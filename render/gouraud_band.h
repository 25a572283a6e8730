// What the Gouraud rasterizer's small-band forms share (gouraud_sse2.cpp, gouraud_avx2.cpp): the
// band's buffer of row ends, a corner's values in lanes, the row fill over the band, and the
// AVX2 file's entries. Private to render/.
//
// Triangles of few rows: the walk and fill of gouraud.cpp, with the spans in a small buffer of
// the rasterizer's own instead of the renderer's ten arrays, and the four values of a point
// carried in one register, blue, green, red and depth in its lanes. Every lane operation is the
// IEEE single or double operation the scalar code does on that value, in the same order, so the
// pixels and depths are the same bits; what goes is the per-value bookkeeping. Most triangles of
// a detailed mesh are this small.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/cpu_features.h"
#include "render/edge_shapes.h"
#include "render/fast_forms.h"
#include "render/raster.h"
#include "render/renderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kestrin::raster::gouraud {

constexpr std::int32_t kSmallBandRows = 32;

// One end of a row: its column and the values there.
struct ShadedEnd {
    __m128 value;  // blue, green, red, depth
    std::int32_t x;
};
// A row's two ends side by side, so a point on a row finds both from one index.
struct BandRow {
    ShadedEnd left;
    ShadedEnd right;
};
struct SmallBand {
    BandRow rows[kSmallBandRows];

    std::int32_t LeftX(std::int32_t row) const { return rows[row].left.x; }
    std::int32_t RightX(std::int32_t row) const { return rows[row].right.x; }
    __m128 LeftValue(std::int32_t row) const { return rows[row].left.value; }
    __m128 RightValue(std::int32_t row) const { return rows[row].right.value; }
};

// A vertex's values as floats (the colours rounded from their integers) and as doubles (both
// exact), in the lane order of ShadedEnd.
struct CornerValues {
    __m128 value;
    __m128d blueGreen;
    __m128d redDepth;
};
template <typename V>
CornerValues CornerOf(const V& v) {
    const __m128i colour = _mm_setr_epi32(v.b, v.g, v.r, 0);
    const __m128d blueGreen = _mm_cvtepi32_pd(colour);
    const __m128d redDepth = _mm_setr_pd(static_cast<double>(v.r), v.position.z);
    const __m128 value = _mm_setr_ps(static_cast<float>(v.b), static_cast<float>(v.g),
                                     static_cast<float>(v.r), v.position.z);
    return {value, blueGreen, redDepth};
}

// 1 / n for the row lengths most rows of small triangles have, formed once by the compiler: the
// same correctly rounded double division the fill would do per row.
constexpr std::int64_t kInverseCount = 64;
struct InverseTable {
    double of[kInverseCount + 1];
    constexpr InverseTable() : of{} {
        for (std::int64_t n = 1; n <= kInverseCount; ++n) {
            of[n] = 1.0 / static_cast<double>(n);
        }
    }
};
constexpr InverseTable kInverses;

inline double InverseOf(std::int64_t n) {
    return n <= kInverseCount ? kInverses.of[n] : 1.0 / static_cast<double>(n);
}

// The visible columns first..last of a row spanning left..right. Columns left of the surface are
// not drawn but advance value by step, one addition each; a row stops at the surface's last
// column.
struct VisibleRun {
    std::int64_t first;
    std::int64_t last;
};
[[gnu::always_inline]] inline VisibleRun VisibleRunOf(std::int32_t left, std::int32_t right,
                                                      std::int32_t width, __m128& value,
                                                      __m128 step) {
    std::int64_t j = left;
    for (; j < 0; ++j) {
        value = _mm_add_ps(value, step);
    }
    return {j, right < width ? right : std::int64_t{width} - 1};
}

// FillShadedSpans over a SmallBand. The four values run together in one register; a passing pixel
// clamps the colour lanes in place (max with 0 also turns NaN into 0, as ClampedByte does) and
// packs them into blue, green and red bytes.
template <typename Spans>
void FillSmallBand(Renderer& r, const Spans& spans, RowBand band) {
    const std::int32_t width = r.width;
    std::uint32_t* const pixels = r.pixels;
    float* const depths = r.depthBuffer;
    const __m128 zero = _mm_setzero_ps();
    const __m128 full = _mm_set1_ps(255.0f);
    const __m128 colourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = spans.LeftX(i - band.first);
        const std::int32_t right = spans.RightX(i - band.first);
        if (left == width || left > right || right < 0) {
            continue;
        }
        const __m128d k = _mm_set1_pd(InverseOf(std::int64_t{right} - left + 1));
        const __m128 from = spans.LeftValue(i - band.first);
        const __m128 to = spans.RightValue(i - band.first);
        const __m128 lo =
            _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(to), _mm_cvtps_pd(from)), k));
        const __m128 hi =
            _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(to, to)),
                                               _mm_cvtps_pd(_mm_movehl_ps(from, from))),
                                    k));
        const __m128 step = _mm_movelh_ps(lo, hi);
        __m128 value = from;
        const VisibleRun run = VisibleRunOf(left, right, width, value, step);
        std::int64_t j = run.first;
        const std::int64_t last = run.last;
        const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(j);
        std::uint32_t* p = pixels + at;
        float* d = depths + at;
        for (; j <= last; ++j, ++p, ++d) {
            const float z = _mm_cvtss_f32(_mm_shuffle_ps(value, value, _MM_SHUFFLE(3, 3, 3, 3)));
            if (*d > z) {
                const __m128 held = _mm_min_ps(_mm_max_ps(value, zero), full);
                value = _mm_or_ps(_mm_and_ps(colourLanes, held), _mm_andnot_ps(colourLanes, value));
                const __m128i words = _mm_cvttps_epi32(_mm_and_ps(held, colourLanes));
                const __m128i halves = _mm_packs_epi32(words, words);
                *p =
                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves)));
                *d = z;
            }
            value = _mm_add_ps(value, step);
        }
    }
}

// Which of the small band's own forms run, asked once per draw.
struct SmallForms {
    bool avx2Rows;       // FastForm::Avx2ShadedRows, where the processor allows
    bool sharedCorners;  // FastForm::SharedCorners
    bool bandWalk;       // FastForm::GouraudBandWalk
    bool hiddenCull;     // FastForm::HiddenBandCull
    bool tableBand;      // FastForm::GouraudTableBand, where the processor allows (any rows)
};

// The table band (gouraud_avx2.cpp) takes bands of up to kTableRows rows whose edges each span
// fewer than kTableSteps columns.
constexpr std::int32_t kTableRows = kShapeRows;
constexpr std::int32_t kTableSteps = kShapeColumns;  // steps 0 to major < 16

// True when the truncated coordinate v lies in 0..size − 1.
inline bool OnSurface(std::int32_t v, std::int32_t size) {
    return static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(size);
}

// A vertex as the triangle loop and the small band read it, formed once per vertex and draw call
// instead of once for every triangle that uses it (six in a closed grid such as the torus).
struct ShadedCorner {
    __m128 value;       // CornerOf's floats: blue, green, red, depth
    std::int32_t blue;  // the colours as given, for the steps' doubles, side by side
    std::int32_t green;
    std::int32_t red;
    std::int32_t x;  // the truncated coordinates where kFits is set, else 0
    std::int32_t y;
    std::uint32_t flags;
};
constexpr std::uint32_t kNotBehind = 1;  // z ≥ 0
constexpr std::uint32_t kFits = 2;       // x and y truncate into 32 bits
constexpr std::uint32_t kOnSurface = 4;  // ... onto the surface

template <typename V>
ShadedCorner ShadedCornerOf(const V& v, std::int32_t width, std::int32_t height) {
    ShadedCorner c;
    c.value = CornerOf(v).value;
    c.x = 0;
    c.y = 0;
    c.flags = v.position.z >= 0.0f ? kNotBehind : 0;
    if (ScreenPointFitsInt32(v.position)) {
        c.x = TruncateToInt32(v.position.x);
        c.y = TruncateToInt32(v.position.y);
        c.flags |= kFits;
        if (OnSurface(c.x, width) && OnSurface(c.y, height)) {
            c.flags |= kOnSurface;
        }
    }
    c.red = v.r;
    c.blue = v.b;
    c.green = v.g;
    return c;
}

static_assert(offsetof(ShadedCorner, green) ==
                  offsetof(ShadedCorner, blue) + sizeof(std::int32_t) &&
              offsetof(ShadedCorner, red) == offsetof(ShadedCorner, green) + sizeof(std::int32_t) &&
              offsetof(ShadedCorner, x) == offsetof(ShadedCorner, red) + sizeof(std::int32_t));

#if KESTRIN_WIDE_FORMS
// The AVX2 forms (gouraud_avx2.cpp); call only where UseAvx2 says the processor allows.
// FillSmallBand with the depth test by mask, two pixels a step.
__attribute__((target("avx2"))) void FillSmallBandAvx2(Renderer& r, const SmallBand& spans,
                                                       RowBand band);
// The walk and fill of a triangle that fits the table band, from its corners' values and
// truncated coordinates (three each), or from the loop's shared corners.
__attribute__((target("avx2"))) void DrawTableBandAvx2(Renderer& r, SmallForms forms,
                                                       const CornerValues* values,
                                                       const std::int32_t* x, const std::int32_t* y,
                                                       RowBand band);
__attribute__((target("avx2"))) void DrawSharedTableBandAvx2(Renderer& r, SmallForms forms,
                                                             const ShadedCorner& a,
                                                             const ShadedCorner& b,
                                                             const ShadedCorner& c, RowBand band);
#endif

}  // namespace kestrin::raster::gouraud
#endif
