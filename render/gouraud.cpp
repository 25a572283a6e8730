// Gouraud-shaded triangles: the flat rasterizer's edge walk carrying depth and three colours into
// the span buffers, then a row fill interpolating all four under the depth test.
//
// There is no facing, screen-range or blending step here: every triangle with a vertex at depth 0
// or beyond is walked, and only the per-pixel depth test hides what lies behind. Colours are floats
// on the 0..255 scale; they start from the vertices' integer colours and step by integer
// differences over the edge's major length. In a row the running colours are clamped in place at
// pixels that pass the depth test, so later columns continue from the clamped value.
//
// Coordinates that do not truncate into a 32-bit int skip the triangle, as in the flat rasterizer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>
#endif

#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/edge_shapes.h"
#include "render/edge_walk.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace {

using kestrin::raster::TruncateToInt32;

// (to − from) / major in double, stored as a float.
float StepOver(double from, double to, std::int64_t major) {
    return static_cast<float>((to - from) / static_cast<double>(major));
}

// Carries depth, red, green and blue along an edge into all ten span buffers. V is Vertex or the
// pipeline's PreparedVertex.
template <typename V>
class ShadeRecorder {
public:
    ShadeRecorder(Renderer& r, const V& start, const V& end) : r_(r), start_(start), end_(end) {
        value_[0] = start.position.z;
        value_[1] = static_cast<float>(start.r);
        value_[2] = static_cast<float>(start.g);
        value_[3] = static_cast<float>(start.b);
    }

    // Colour steps use the integer differences of the ends' colours, formed in 64 bits.
    void SetMajorLength(std::int64_t major) {
        step_[0] = StepOver(start_.position.z, end_.position.z, major);
        step_[1] = StepOver(static_cast<double>(start_.r), static_cast<double>(end_.r), major);
        step_[2] = StepOver(static_cast<double>(start_.g), static_cast<double>(end_.g), major);
        step_[3] = StepOver(static_cast<double>(start_.b), static_cast<double>(end_.b), major);
    }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, value_); }
    void Step() {
        for (int k = 0; k < 4; ++k) {
            value_[k] += step_[k];
        }
    }
    void RecordEnd(std::int32_t x, std::int32_t y) {
        const float endValue[4] = {end_.position.z, static_cast<float>(end_.r),
                                   static_cast<float>(end_.g), static_cast<float>(end_.b)};
        Put(x, y, endValue);
    }

private:
    void Put(std::int32_t x, std::int32_t y, const float* v) {
        if (x < r_.spanLeftX[y]) {
            r_.spanLeftX[y] = x;
            r_.spanLeftZ[y] = v[0];
            r_.spanLeftR[y] = v[1];
            r_.spanLeftG[y] = v[2];
            r_.spanLeftB[y] = v[3];
        }
        if (x > r_.spanRightX[y]) {
            r_.spanRightX[y] = x;
            r_.spanRightZ[y] = v[0];
            r_.spanRightR[y] = v[1];
            r_.spanRightG[y] = v[2];
            r_.spanRightB[y] = v[3];
        }
    }

    Renderer& r_;
    const V& start_;
    const V& end_;
    float value_[4];                            // z, red, green, blue at the current point
    float step_[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // all 0 when both ends share a pixel
};

template <typename V>
void WalkShadedEdge(Renderer& r, const V& start, const V& end) {
    ShadeRecorder<V> recorder(r, start, end);
    kestrin::raster::WalkEdge(TruncateToInt32(start.position.x), TruncateToInt32(start.position.y),
                              TruncateToInt32(end.position.x), TruncateToInt32(end.position.y),
                              r.height, recorder);
}

// Holds a running channel to 0..255 in place and returns its byte. NaN cannot arise from integer
// vertex colours; it would be held at 0 rather than reach an undefined conversion.
inline std::uint32_t ClampedByte(float& c) {
    if (!(c >= 0.0f)) {
        c = 0.0f;
    } else if (c > 255.0f) {
        c = 255.0f;
    }
    return static_cast<std::uint32_t>(c);
}

// Fills every non-empty row of the band. One reciprocal of the pixel count per row gives the four
// steps, so the last pixel stops one step short of the right end. Values advance for every column;
// columns right of the surface are never drawn, so a row stops at the last visible one.
void FillShadedSpans(Renderer& r, kestrin::raster::RowBand band) {
    const std::int32_t width = r.width;
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = r.spanLeftX[i];
        if (left == width) {
            continue;
        }
        const std::int32_t right = r.spanRightX[i];
        if (left > right || right < 0) {
            continue;
        }
        const double k = 1.0 / static_cast<double>(std::int64_t{right} - left + 1);
        auto stepOf = [k](float from, float to) {
            return static_cast<float>((static_cast<double>(to) - static_cast<double>(from)) * k);
        };
        const float stepZ = stepOf(r.spanLeftZ[i], r.spanRightZ[i]);
        const float stepR = stepOf(r.spanLeftR[i], r.spanRightR[i]);
        const float stepG = stepOf(r.spanLeftG[i], r.spanRightG[i]);
        const float stepB = stepOf(r.spanLeftB[i], r.spanRightB[i]);
        float z = r.spanLeftZ[i];
        float red = r.spanLeftR[i];
        float green = r.spanLeftG[i];
        float blue = r.spanLeftB[i];

        std::int64_t j = left;
        for (; j < 0; ++j) {  // left of the surface: not drawn, values run on
            z += stepZ;
            red += stepR;
            green += stepG;
            blue += stepB;
        }
        const std::int64_t last = right < width ? right : std::int64_t{width} - 1;
        const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(j);
        std::uint32_t* p = r.pixels + at;
        float* d = r.depthBuffer + at;
        for (; j <= last; ++j, ++p, ++d) {
            if (*d > z) {
                *p = ClampedByte(red) << 16 | ClampedByte(green) << 8 | ClampedByte(blue);
                *d = z;
            }
            z += stepZ;
            red += stepR;
            green += stepG;
            blue += stepB;
        }
    }
}

#if defined(__SSE2__)
// Triangles of few rows: the walk and fill above, with the spans in a small buffer of the
// rasterizer's own instead of the renderer's ten arrays, and the four values of a point carried
// in one register, blue, green, red and depth in its lanes. Every lane operation is the IEEE
// single or double operation the scalar code does on that value, in the same order, so the
// pixels and depths are the same bits; what goes is the per-value bookkeeping. Most triangles
// of a detailed mesh are this small.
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

// (end − start) / major per value in double, each rounded to float: StepOver in two lanes.
inline __m128 StepBetween(const CornerValues& start, const CornerValues& end, std::int64_t major) {
    const __m128d m = _mm_set1_pd(static_cast<double>(major));
    const __m128 lo = _mm_cvtpd_ps(_mm_div_pd(_mm_sub_pd(end.blueGreen, start.blueGreen), m));
    const __m128 hi = _mm_cvtpd_ps(_mm_div_pd(_mm_sub_pd(end.redDepth, start.redDepth), m));
    return _mm_movelh_ps(lo, hi);
}

// ShadeRecorder's Put on a row of a SmallBand: the leftmost and the rightmost point with their
// values, the first recorded staying on a tie.
[[gnu::always_inline]] inline void PutInRow(BandRow& row, std::int32_t x, __m128 v) {
    if (x < row.left.x) {
        row.left.x = x;
        row.left.value = v;
    }
    if (x > row.right.x) {
        row.right.x = x;
        row.right.value = v;
    }
}

// ShadeRecorder's recording into a SmallBand whose row 0 is surface row first.
class SmallShadeRecorder {
public:
    SmallShadeRecorder(SmallBand& band, std::int32_t first, const CornerValues& start,
                       const CornerValues& end)
        : band_(band),
          first_(first),
          start_(start),
          end_(end),
          value_(start.value),
          step_(_mm_setzero_ps()) {}

    void SetMajorLength(std::int64_t major) { step_ = StepBetween(start_, end_, major); }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, value_); }
    void Step() { value_ = _mm_add_ps(value_, step_); }
    void RecordEnd(std::int32_t x, std::int32_t y) { Put(x, y, end_.value); }

private:
    void Put(std::int32_t x, std::int32_t y, __m128 v) { PutInRow(band_.rows[y - first_], x, v); }

    SmallBand& band_;
    std::int32_t first_;
    const CornerValues& start_;
    const CornerValues& end_;
    __m128 value_;
    __m128 step_;  // all 0 when both ends share a pixel
};

// The shared walk (edge_walk.h) into a SmallBand, for an edge whose two ends lie on rows of the
// surface: the same points in the same order with the same values, without the row checks and
// with the running row kept as an index into the band. A point recorded again on its row changes
// nothing (the row's ends already reach it), so a triangle's second and third edges leave out
// their first point, where the edge before ended, and the third its end, where the first began
// (recordFirst, recordEnd): three points fewer per triangle, a fifth of a small one's.
template <bool recordFirst, bool recordEnd>
[[gnu::always_inline]] inline void WalkBandEdge(SmallBand& band, std::int32_t first,
                                                std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                                std::int32_t y1, const CornerValues& start,
                                                const CornerValues& end) {
    const std::int64_t dx = std::llabs(std::int64_t{x1} - x0);
    const std::int64_t dy = std::llabs(std::int64_t{y1} - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    std::int64_t x = x0;
    std::int64_t row = y0 - first;
    __m128 value = start.value;
    if (dx > dy) {  // x-major
        const __m128 step = StepBetween(start, end, dx);
        std::int64_t e = dy - dx / 2;
        auto advance = [&]() __attribute__((always_inline)) {
            x += sx;
            const std::int64_t take = ~(e >> 63);  // all ones where e ≥ 0
            row += sy & take;
            e += dy - (dx & take);
            value = _mm_add_ps(value, step);
        };
        if (!recordFirst) {
            advance();
        }
        while (x != x1) {
            PutInRow(band.rows[row], static_cast<std::int32_t>(x), value);
            advance();
        }
    } else if (dy > 0) {  // y-major, dx = dy included
        const __m128 step = StepBetween(start, end, dy);
        std::int64_t e = dx - dy / 2;
        const std::int64_t endRow = y1 - first;
        auto advance = [&]() __attribute__((always_inline)) {
            row += sy;
            const std::int64_t take = ~(e >> 63);
            x += sx & take;
            e += dx - (dy & take);
            value = _mm_add_ps(value, step);
        };
        if (!recordFirst) {
            advance();
        }
        while (row != endRow) {
            PutInRow(band.rows[row], static_cast<std::int32_t>(x), value);
            advance();
        }
    }
    if (recordEnd) {
        PutInRow(band.rows[y1 - first], x1, end.value);
    }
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
void FillSmallBand(Renderer& r, const Spans& spans, kestrin::raster::RowBand band) {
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

#if KESTRIN_WIDE_FORMS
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
                                                      kestrin::raster::RowBand band) {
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

#endif

// Which of the small band's own forms run, asked once per draw.
struct SmallForms {
    bool avx2Rows;       // FastForm::Avx2ShadedRows, where the processor allows
    bool sharedCorners;  // FastForm::SharedCorners
    bool bandWalk;       // FastForm::BandWalk
    bool hiddenCull;     // FastForm::HiddenBandCull
    bool tableBand;      // FastForm::ShadeTableBand, where the processor allows (any rows)
};

// A small band's rows, in the widest form the draw may use.
template <typename Spans>
[[gnu::always_inline]] inline void FillRows(Renderer& r, [[maybe_unused]] const SmallForms& forms,
                                            const Spans& spans, kestrin::raster::RowBand band) {
#if KESTRIN_WIDE_FORMS
    if (forms.avx2Rows) {
        FillBandRowsAvx2(r, spans, band);
        return;
    }
#endif
    FillSmallBand(r, spans, band);
}

#if KESTRIN_WIDE_FORMS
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
constexpr std::int32_t kTableRows = kestrin::raster::kShapeRows;
constexpr std::int32_t kTableSteps = kestrin::raster::kShapeColumns;  // steps 0 to major < 16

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
__attribute__((target("avx2"))) void DrawTableBandAvx2(Renderer& r, const SmallForms& forms,
                                                       const Corners& corners,
                                                       kestrin::raster::RowBand band) {
    const kestrin::raster::EdgeShapeTableOf<std::uint8_t>& shapes =
        kestrin::raster::kEdgeShapes<std::uint8_t>;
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
        const kestrin::raster::EdgeShapeOf<std::uint8_t>& shape = shapes.shape[dx[e]][dy[e]];
        const std::int32_t y0 = y[e] - band.first;
        // j: the row's place along the edge, 0 at its start; covered where 0 ≤ j ≤ dy.
        const __m256i j = _mm256_sign_epi32(_mm256_sub_epi32(lanes, _mm256_set1_epi32(y0)),
                                            _mm256_set1_epi32(y[e] < y[f] ? 1 : -1));
        const __m256i covered =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), j),
                                _mm256_cmpgt_epi32(_mm256_set1_epi32(dy[e] + 1), j));
        const __m256i index = _mm256_and_si256(j, _mm256_set1_epi32(kTableRows - 1));
        const bool rightward = x[e] < x[f];
        const kestrin::raster::ShapeSides<std::uint8_t> sides =
            kestrin::raster::SidesOf(shape, rightward);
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
    FillRows(r, forms, t, band);
}
#endif

// True when the truncated coordinate v lies in 0..size − 1.
inline bool OnSurface(std::int32_t v, std::int32_t size) {
    return static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(size);
}

#if KESTRIN_WIDE_FORMS
// True when the table band can take the triangle: at most kTableRows rows, every vertex on a row
// of the surface (so the band holds every point of every edge) and the box under kTableSteps
// columns.
inline bool FitsTableBand(kestrin::raster::RowBand band, std::int32_t xa, std::int32_t xb,
                          std::int32_t xc, std::int32_t ya, std::int32_t yb, std::int32_t yc,
                          std::int32_t height) {
    std::int32_t minX = xa < xb ? xa : xb;
    minX = xc < minX ? xc : minX;
    std::int32_t maxX = xa > xb ? xa : xb;
    maxX = xc > maxX ? xc : maxX;
    return band.last - band.first < kTableRows && OnSurface(ya, height) && OnSurface(yb, height) &&
           OnSurface(yc, height) && std::int64_t{maxX} - minX < kTableSteps;
}
#endif

// The walk and fill of one triangle whose band has at most kSmallBandRows rows, from its corners'
// values and truncated coordinates. Always inlined: called out of line, the corners and
// coordinates went through memory and back for every triangle.
[[gnu::always_inline]] inline void DrawSmallCorners(Renderer& r, SmallBand& spans,
                                                    const SmallForms& forms,
                                                    kestrin::raster::RowBand band,
                                                    const CornerValues* corners,
                                                    const std::int32_t* x, const std::int32_t* y) {
#if KESTRIN_WIDE_FORMS
    if (forms.tableBand && FitsTableBand(band, x[0], x[1], x[2], y[0], y[1], y[2], r.height)) {
        DrawTableBandAvx2(r, forms, CornerArrays{corners, x, y}, band);
        return;
    }
#endif
    // Most bands have at most eight rows: those clear eight without a loop whose end would be
    // mispredicted (rows past the band are never read).
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t cleared = rows <= 8 ? 8 : rows;
    for (std::int32_t i = 0; i < cleared; ++i) {
        spans.rows[i].left.x = r.width;
        spans.rows[i].right.x = -1;
    }
    // Each edge walks through a copy of its own, so the branches of one (major axis, loop ends,
    // the recorder's compares) are predicted from that edge's history alone. The band's own walk
    // needs every vertex on a row of the surface; the shared one checks the rows.
    if (forms.bandWalk && OnSurface(y[0], r.height) && OnSurface(y[1], r.height) &&
        OnSurface(y[2], r.height)) {
        WalkBandEdge<true, true>(spans, band.first, x[0], y[0], x[1], y[1], corners[0], corners[1]);
        WalkBandEdge<false, true>(spans, band.first, x[1], y[1], x[2], y[2], corners[1],
                                  corners[2]);
        WalkBandEdge<false, false>(spans, band.first, x[2], y[2], x[0], y[0], corners[2],
                                   corners[0]);
    } else {
        SmallShadeRecorder first(spans, band.first, corners[0], corners[1]);
        kestrin::raster::WalkEdge(x[0], y[0], x[1], y[1], r.height, first);
        SmallShadeRecorder second(spans, band.first, corners[1], corners[2]);
        kestrin::raster::WalkEdge(x[1], y[1], x[2], y[2], r.height, second);
        SmallShadeRecorder third(spans, band.first, corners[2], corners[0]);
        kestrin::raster::WalkEdge(x[2], y[2], x[0], y[0], r.height, third);
    }
    FillRows(r, forms, spans, band);
}

template <typename V>
void DrawSmallShaded(Renderer& r, SmallBand& spans, const SmallForms& forms,
                     kestrin::raster::RowBand band, const V& va, const V& vb, const V& vc) {
    const CornerValues corners[3] = {CornerOf(va), CornerOf(vb), CornerOf(vc)};
    const V* const vertices[3] = {&va, &vb, &vc};
    std::int32_t x[3];
    std::int32_t y[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = TruncateToInt32(vertices[k]->position.x);
        y[k] = TruncateToInt32(vertices[k]->position.y);
    }
    DrawSmallCorners(r, spans, forms, band, corners, x, y);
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
    if (kestrin::raster::ScreenPointFitsInt32(v.position)) {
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
#endif

// CornerOf from a ShadedCorner: blue and green widened in one step, red and depth beside them.
inline CornerValues CornerValuesOf(const ShadedCorner& c) {
    const __m128d blueGreen =
        _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&c.blue)));
    const __m128d depth = _mm_cvtps_pd(_mm_shuffle_ps(c.value, c.value, _MM_SHUFFLE(3, 3, 3, 3)));
    return {c.value, blueGreen, _mm_cvtsi32_sd(depth, c.red)};
}

// How far below its nearest vertex's depth a small band's tested depths can reach. An edge's
// point k < m is its start plus k float additions of (end − start) / m rounded to float, a row's
// pixel j < n its left end plus j additions of its own rounded step. With every vertex on the
// surface and the box within 8 columns and 32 rows, m < 32 and n ≤ 8, and every rounding is at
// most 2^-24 of a value below twice the largest |z|, so no tested depth lies more than about
// (32 + 8 + 4) × 2^-23 < 2^-17 × the largest |z| below the nearest vertex's. HiddenBehindStored
// leaves 2^-11 × the largest |z|, plus 2^-100 for depths near 0; forming its threshold in float
// rounds by far less than that.
constexpr float kDepthRoom = 0x1p-11f;
constexpr float kDepthFloor = 0x1p-100f;
constexpr float kLargestCulledDepth = 1e30f;

// True when the triangle's walk and fill would write nothing: it lies on the surface within 8
// columns (and at least 8 from the right side, where its box is read), and no depth stored in
// its box is beyond the nearest depth its pixels can be tested with, so no pixel passes. Stored
// NaN never passes either. Vertices with an infinite, NaN or huge depth are never culled.
inline bool HiddenBehindStored(const Renderer& r, kestrin::raster::RowBand band,
                               const ShadedCorner& a, const ShadedCorner& b,
                               const ShadedCorner& c) {
    std::int32_t left = a.x < b.x ? a.x : b.x;
    left = c.x < left ? c.x : left;
    std::int32_t right = a.x > b.x ? a.x : b.x;
    right = c.x > right ? c.x : right;
    if ((a.flags & b.flags & c.flags & kOnSurface) == 0 || right - left >= 8 ||
        left > r.width - 8) {
        return false;
    }
    const __m128 depths = _mm_unpackhi_ps(_mm_unpackhi_ps(a.value, c.value),
                                          _mm_unpackhi_ps(b.value, b.value));  // za zb zc zb
    const __m128 magnitude = _mm_and_ps(depths, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(kLargestCulledDepth))) != 0xF) {
        return false;  // NaN fails the comparison too
    }
    __m128 largest = _mm_max_ps(magnitude, _mm_shuffle_ps(magnitude, magnitude, 0x4E));
    largest = _mm_max_ss(largest, _mm_shuffle_ps(largest, largest, 0x55));
    __m128 nearest = _mm_min_ps(depths, _mm_shuffle_ps(depths, depths, 0x4E));
    nearest = _mm_min_ss(nearest, _mm_shuffle_ps(nearest, nearest, 0x55));
    const float room = _mm_cvtss_f32(largest) * kDepthRoom + kDepthFloor;
    const __m128 threshold = _mm_set1_ps(_mm_cvtss_f32(nearest) - room);
    const __m128i columns = _mm_set1_epi32(right - left + 1);  // 1..8
    const __m128 low = _mm_castsi128_ps(_mm_cmpgt_epi32(columns, _mm_setr_epi32(0, 1, 2, 3)));
    const __m128 high = _mm_castsi128_ps(_mm_cmpgt_epi32(columns, _mm_setr_epi32(4, 5, 6, 7)));
    const std::size_t width = static_cast<std::size_t>(r.width);
    const float* d = r.depthBuffer + static_cast<std::size_t>(band.first) * width +
                     static_cast<std::size_t>(left);
    // All ones where a stored depth could be passed. The first row alone answers for most
    // triangles that are drawn (a face in front of what lies there), so it is asked first.
    __m128 beyond = _mm_or_ps(_mm_and_ps(low, _mm_cmpgt_ps(_mm_loadu_ps(d), threshold)),
                              _mm_and_ps(high, _mm_cmpgt_ps(_mm_loadu_ps(d + 4), threshold)));
    if (_mm_movemask_ps(beyond) != 0) {
        return false;
    }
    d += width;
    for (std::int32_t i = band.first + 1; i <= band.last; ++i, d += width) {
        beyond = _mm_or_ps(beyond, _mm_and_ps(low, _mm_cmpgt_ps(_mm_loadu_ps(d), threshold)));
        beyond = _mm_or_ps(beyond, _mm_and_ps(high, _mm_cmpgt_ps(_mm_loadu_ps(d + 4), threshold)));
    }
    return _mm_movemask_ps(beyond) == 0;
}

// Storage for the corners of a draw call, one per thread, kept for the next call.
class CornerStore {
public:
    // Room for count corners, or nullptr when it cannot be had.
    ShadedCorner* Reserve(std::size_t count) {
        if (count > capacity_) {
            std::unique_ptr<ShadedCorner[]> grown(new (std::nothrow) ShadedCorner[count]);
            if (grown == nullptr) {
                return nullptr;
            }
            corners_ = std::move(grown);
            capacity_ = count;
        }
        return corners_.get();
    }

private:
    std::unique_ptr<ShadedCorner[]> corners_;
    std::size_t capacity_ = 0;
};
thread_local CornerStore t_cornerStore;

// Forms the corners of vertices 0 to the largest index once, when that costs at most a few
// corners per triangle more than forming them per triangle would; nullptr otherwise (a negative
// index, indices spread far apart, or no storage), and the caller forms them per triangle.
template <typename V>
const ShadedCorner* SharedCorners(const Renderer& r, const V* vertices, const std::int32_t* indices,
                                  std::int32_t primitiveCount) {
    const std::size_t indexCount = static_cast<std::size_t>(primitiveCount) * 3;
    std::int32_t lowest = 0;
    std::int32_t highest = 0;
    for (std::size_t k = 0; k < indexCount; ++k) {
        lowest = indices[k] < lowest ? indices[k] : lowest;
        highest = indices[k] > highest ? indices[k] : highest;
    }
    const std::size_t count = static_cast<std::size_t>(highest) + 1;
    if (lowest < 0 || count > indexCount + 64) {
        return nullptr;
    }
    ShadedCorner* const corners = t_cornerStore.Reserve(count);
    if (corners == nullptr) {
        return nullptr;
    }
    for (std::size_t k = 0; k < count; ++k) {
        corners[k] = ShadedCornerOf(vertices[k], r.width, r.height);
    }
    return corners;
}
#endif

}  // namespace

namespace kestrin::raster {

template <typename V>
void DrawGouraudTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                          std::int32_t primitiveCount) {
    if (primitiveCount <= 0 || vertices == nullptr || indices == nullptr ||
        !GouraudBuffersReady(r)) {
        return;
    }
#if defined(__SSE2__)
    SmallBand smallSpans;
    const bool smallBands = FastFormOn(FastForm::SmallGouraudBand);
    bool avx2 = false;
    bool avx2Rows = false;
#if KESTRIN_WIDE_FORMS
    avx2 = UseAvx2();
    avx2Rows = avx2 && FastFormOn(FastForm::Avx2ShadedRows);
#endif
    const SmallForms smallForms{
        avx2Rows, FastFormOn(FastForm::SharedCorners), FastFormOn(FastForm::BandWalk),
        FastFormOn(FastForm::HiddenBandCull), avx2 && FastFormOn(FastForm::ShadeTableBand)};
    const ShadedCorner* const corners = smallBands && smallForms.sharedCorners
                                            ? SharedCorners(r, vertices, indices, primitiveCount)
                                            : nullptr;
#endif
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::size_t base = static_cast<std::size_t>(t) * 3;
        const V& va = vertices[indices[base]];
        const V& vb = vertices[indices[base + 1]];
        const V& vc = vertices[indices[base + 2]];

#if defined(__SSE2__)
        if (corners != nullptr) {  // the same tests, on the corners formed once
            const ShadedCorner& a = corners[indices[base]];
            const ShadedCorner& b = corners[indices[base + 1]];
            const ShadedCorner& c = corners[indices[base + 2]];
            const std::uint32_t all = a.flags & b.flags & c.flags;
            if (((a.flags | b.flags | c.flags) & kNotBehind) == 0 || (all & kFits) == 0) {
                continue;
            }
            const RowBand band = TriangleRows(a.y, b.y, c.y, r.height);
            if (band.first > band.last) {
                continue;
            }
            if (band.last - band.first < kSmallBandRows) {
                if (smallForms.hiddenCull && HiddenBehindStored(r, band, a, b, c)) {
                    continue;
                }
#if KESTRIN_WIDE_FORMS
                if (smallForms.tableBand &&
                    FitsTableBand(band, a.x, b.x, c.x, a.y, b.y, c.y, r.height)) {
                    DrawTableBandAvx2(r, smallForms, SharedCornerTriple{{&a, &b, &c}}, band);
                    continue;
                }
#endif
                const CornerValues values[3] = {CornerValuesOf(a), CornerValuesOf(b),
                                                CornerValuesOf(c)};
                const std::int32_t x[3] = {a.x, b.x, c.x};
                const std::int32_t y[3] = {a.y, b.y, c.y};
                DrawSmallCorners(r, smallSpans, smallForms, band, values, x, y);
                continue;
            }
        }
#endif
        // Some vertex at depth 0 or beyond; no far limit.
        if (!(va.position.z >= 0.0f || vb.position.z >= 0.0f || vc.position.z >= 0.0f)) {
            continue;
        }
        if (!TriangleFitsInt32(va.position, vb.position, vc.position)) {
            continue;
        }
        const RowBand band =
            TriangleRows(TruncateToInt32(va.position.y), TruncateToInt32(vb.position.y),
                         TruncateToInt32(vc.position.y), r.height);
        if (band.first > band.last) {
            continue;  // every row is off the surface: nothing would be recorded or filled
        }
#if defined(__SSE2__)
        if (smallBands && band.last - band.first < kSmallBandRows) {
            DrawSmallShaded(r, smallSpans, smallForms, band, va, vb, vc);
            continue;
        }
#endif
        ClearSpanRows(r, band);
        WalkShadedEdge(r, va, vb);
        WalkShadedEdge(r, vb, vc);
        WalkShadedEdge(r, vc, va);
        FillShadedSpans(r, band);
    }
}

template void DrawGouraudTriangles(Renderer&, const Vertex*, const std::int32_t*, std::int32_t);
template void DrawGouraudTriangles(Renderer&, const PreparedVertex*, const std::int32_t*,
                                   std::int32_t);

}  // namespace kestrin::raster

void Renderer::DrawGouraud(const Vertex* vertices, const std::int32_t* indices,
                           std::int32_t primitiveCount) {
    kestrin::raster::DrawGouraudTriangles(*this, vertices, indices, primitiveCount);
}

void Renderer::ScanEdgeGouraud(Vertex start, Vertex end) {
    using namespace kestrin::raster;
    if (!GouraudBuffersReady(*this) || !ScreenPointFitsInt32(start.position) ||
        !ScreenPointFitsInt32(end.position)) {
        return;
    }
    WalkShadedEdge(*this, start, end);
}
