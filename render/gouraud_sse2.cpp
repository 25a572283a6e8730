// The Gouraud rasterizer's small bands (SSE2, the x86-64 baseline): triangles of few rows walked
// and filled in a buffer of their own with a point's four values in one register, whole bands
// skipped where every stored depth is nearer, and each vertex's set-up formed once a draw. The
// pixels and depths are gouraud.cpp's, bit for bit; its triangle loop hands a draw here when the
// small bands are on, and larger triangles come back to its walk and fill.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/edge_walk.h"
#include "render/fast_forms.h"
#include "render/gouraud_band.h"
#include "render/gouraud_wide.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kestrin::raster::gouraud {

namespace {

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

// A small band's rows, in the widest form the draw may use.
[[gnu::always_inline]] inline void FillRows(Renderer& r, [[maybe_unused]] const SmallForms& forms,
                                            const SmallBand& spans, RowBand band) {
#if KESTRIN_WIDE_FORMS
    if (forms.avx2Rows) {
        FillSmallBandAvx2(r, spans, band);
        return;
    }
#endif
    FillSmallBand(r, spans, band);
}

#if KESTRIN_WIDE_FORMS
// True when the table band can take the triangle: at most kTableRows rows, every vertex on a row
// of the surface (so the band holds every point of every edge) and the box under kTableSteps
// columns.
inline bool FitsTableBand(RowBand band, std::int32_t xa, std::int32_t xb, std::int32_t xc,
                          std::int32_t ya, std::int32_t yb, std::int32_t yc, std::int32_t height) {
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
                                                    const SmallForms& forms, RowBand band,
                                                    const CornerValues* corners,
                                                    const std::int32_t* x, const std::int32_t* y) {
#if KESTRIN_WIDE_FORMS
    if (forms.tableBand && FitsTableBand(band, x[0], x[1], x[2], y[0], y[1], y[2], r.height)) {
        DrawTableBandAvx2(r, forms, corners, x, y, band);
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
        WalkEdge(x[0], y[0], x[1], y[1], r.height, first);
        SmallShadeRecorder second(spans, band.first, corners[1], corners[2]);
        WalkEdge(x[1], y[1], x[2], y[2], r.height, second);
        SmallShadeRecorder third(spans, band.first, corners[2], corners[0]);
        WalkEdge(x[2], y[2], x[0], y[0], r.height, third);
    }
    FillRows(r, forms, spans, band);
}

template <typename V>
void DrawSmallShaded(Renderer& r, SmallBand& spans, const SmallForms& forms, RowBand band,
                     const V& va, const V& vb, const V& vc) {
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
inline bool HiddenBehindStored(const Renderer& r, RowBand band, const ShadedCorner& a,
                               const ShadedCorner& b, const ShadedCorner& c) {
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

}  // namespace

template <typename V>
void DrawGouraudBands(Renderer& r, const V* vertices, const std::int32_t* indices,
                      std::int32_t primitiveCount) {
    SmallBand smallSpans;
    bool avx2 = false;
    bool avx2Rows = false;
#if KESTRIN_WIDE_FORMS
    avx2 = UseAvx2();
    avx2Rows = avx2 && FastFormOn(FastForm::Avx2ShadedRows);
#endif
    const SmallForms smallForms{
        avx2Rows, FastFormOn(FastForm::SharedCorners), FastFormOn(FastForm::GouraudBandWalk),
        FastFormOn(FastForm::HiddenBandCull), avx2 && FastFormOn(FastForm::GouraudTableBand)};
    const ShadedCorner* const corners =
        smallForms.sharedCorners ? SharedCorners(r, vertices, indices, primitiveCount) : nullptr;
    // The surface's height as a local: the AVX2 forms are calls into another file, after which
    // the compiler would otherwise read it again.
    const std::int32_t height = r.height;
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::size_t base = static_cast<std::size_t>(t) * 3;
        const V& va = vertices[indices[base]];
        const V& vb = vertices[indices[base + 1]];
        const V& vc = vertices[indices[base + 2]];

        if (corners != nullptr) {  // the same tests, on the corners formed once
            const ShadedCorner& a = corners[indices[base]];
            const ShadedCorner& b = corners[indices[base + 1]];
            const ShadedCorner& c = corners[indices[base + 2]];
            const std::uint32_t all = a.flags & b.flags & c.flags;
            if (((a.flags | b.flags | c.flags) & kNotBehind) == 0 || (all & kFits) == 0) {
                continue;
            }
            const RowBand band = TriangleRows(a.y, b.y, c.y, height);
            if (band.first > band.last) {
                continue;
            }
            if (band.last - band.first < kSmallBandRows) {
                if (smallForms.hiddenCull && HiddenBehindStored(r, band, a, b, c)) {
                    continue;
                }
#if KESTRIN_WIDE_FORMS
                if (smallForms.tableBand &&
                    FitsTableBand(band, a.x, b.x, c.x, a.y, b.y, c.y, height)) {
                    DrawSharedTableBandAvx2(r, smallForms, a, b, c, band);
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
        RowBand band;
        if (!ShadedTriangleRows(va, vb, vc, height, band)) {
            continue;
        }
        if (band.last - band.first < kSmallBandRows) {
            DrawSmallShaded(r, smallSpans, smallForms, band, va, vb, vc);
            continue;
        }
        WalkAndFillShaded(r, band, va, vb, vc);
    }
}

template void DrawGouraudBands(Renderer&, const Vertex*, const std::int32_t*, std::int32_t);
template void DrawGouraudBands(Renderer&, const PreparedVertex*, const std::int32_t*, std::int32_t);

}  // namespace kestrin::raster::gouraud
#endif
