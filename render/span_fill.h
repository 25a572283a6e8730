// The row fill behind the flat rasterizer, arranged for speed without changing a bit. Private to
// render/ (and its tests).
//
// What must not change: a row's depth is a float running sum, z(left) = spanLeftZ and one float
// addition of the row's step per column, drawn or not; the value at a column is that sum and no
// other (left + k × step rounds differently). So each row's sequence is computed by exactly those
// additions, in order. What may change is everything around them:
// - Rows are independent, so the additions of several rows run interleaved. One row's sum is a
//   chain of dependent additions, each waiting for the last (about 3 cycles apiece); eight rows
//   advanced together keep the adder busy instead. Their depths go into a small buffer per row,
//   a chunk of columns at a time, and the pixels are then tested and written from that buffer.
// - Every row goes that way, however short. Most rows of small triangles never come here: the
//   flat rasterizer fills a triangle of few rows and columns in a band of its own, where the
//   opaque rule does rows of up to 4 with one masked test (ShortRow).
// - Columns left of the surface still take their additions, one by one, but store nothing;
//   columns right of it are never reached, so a row stops at the last visible column.
// - The test and store of the opaque rule works on four pixels at once (SSE2 where the build has
//   it; span_fill_sse2.h): strict nearer-than tests, then the colour and the depths where they
//   pass, the failing lanes written back as they were read.
// - With AVX2 (chosen at run time) and the opaque rule, the eight sums skip the buffer: each
//   block of eight columns is transposed in registers and tested and stored at once, eight
//   pixels a step (FillRunsNearerAvx2, span_fill_avx2.h).
//
// This file holds which form runs and the fill over a band; the plain pieces are in span_rows.h,
// the packed ones in the headers of their widths.
//
// Invariants: a filled run has 1 to width visible pixels, all inside its surface row; lanes of a
// group beyond its rows, and columns beyond a row's count, compute values that are never read.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "render/cpu_features.h"
#include "render/fast_forms.h"
#include "render/raster.h"
#include "render/renderer.h"
#include "render/span_fill_avx2.h"
#include "render/span_fill_sse2.h"
#include "render/span_rows.h"

namespace kestrin::raster {

// How a fill hands its pixels to a rule, which decides what each pixel becomes: Pixel(p, d, z)
// for one pixel, its stored depth and the running depth there; Span(p, d, z, count) for a run of
// pixels with their running depths in z. kShortRows says whether the rule also has a ShortRow.
template <typename Rule>
concept PixelRule = requires(const Rule& rule, std::uint32_t* p, float* d, float z, const float* zs,
                             std::int32_t count) {
    { Rule::kShortRows } -> std::convertible_to<bool>;
    rule.Pixel(p, d, z);
    rule.Span(p, d, zs, count);
};
// ShortRow(p, d, z, step, count) does a row of up to 4 pixels whose 4 columns from its start are
// all on the surface, the depth running on by step from z.
template <typename Rule>
concept ShortRowRule = requires(const Rule& rule, std::uint32_t* p, float* d, float z, float step,
                                std::int32_t count) {
    rule.ShortRow(p, d, z, step, count);
};
template <typename Rule>
concept ShortRowIfClaimed = !Rule::kShortRows || ShortRowRule<Rule>;
template <typename Rule>
concept FillRule = PixelRule<Rule> && ShortRowIfClaimed<Rule>;

inline void StoreNearerShortRow(std::uint32_t* pixels, float* depths, float z, float step,
                                std::int32_t count, std::uint32_t colour) {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedShortRow)) {
        StoreNearerShortRowSse2(pixels, depths, z, step, count, colour);
        return;
    }
#endif
    StoreNearerShortRowPortable(pixels, depths, z, step, count, colour);
}

inline void StoreNearerSpan(std::uint32_t* pixels, float* depths, const float* z,
                            std::int32_t count, std::uint32_t colour) {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedOpaqueSpan)) {
        StoreNearerSpanSse2(pixels, depths, z, count, colour);
        return;
    }
#endif
    StoreNearerSpanPortable(pixels, depths, z, count, colour);
}

inline void AdvanceDepths(float* z, const float* step, std::int32_t columns,
                          float (*buffer)[kDepthChunk]) {
#if defined(__SSE2__)
    static_assert(kInterleavedRows == 8 && kDepthChunk % 4 == 0);
    if (FastFormOn(FastForm::PackedDepthSums)) {
        AdvanceDepthsSse2(z, step, columns, buffer);
        return;
    }
#endif
    AdvanceDepthsPortable(z, step, columns, buffer);
}

// Fills up to kInterleavedRows runs: their depth sums advance together, a chunk of columns at a
// time, and rule.Span(pixels, depths, z, count) applies the pixel rule to each run's chunk.
// A run is a row's visible part: its first visible pixel and depth, its count of visible pixels
// (1 to width) and the running depth there with the row's step.
template <FillRule Rule>
void FillRuns(RowRun* runs, int n, const Rule& rule) {
    alignas(16) float buffer[kInterleavedRows][kDepthChunk];
    float z[kInterleavedRows];
    float step[kInterleavedRows];
    for (int l = 0; l < kInterleavedRows; ++l) {
        z[l] = l < n ? runs[l].z : 0.0f;
        step[l] = l < n ? runs[l].step : 0.0f;
    }
    for (std::int32_t done = 0;; done += kDepthChunk) {
        std::int32_t columns = 0;  // the longest run's share of this chunk
        for (int l = 0; l < n; ++l) {
            const std::int32_t left = runs[l].count - done;
            const std::int32_t share = left < kDepthChunk ? left : kDepthChunk;
            columns = share > columns ? share : columns;
        }
        if (columns <= 0) {
            return;
        }
        AdvanceDepths(z, step, columns, buffer);
        for (int l = 0; l < n; ++l) {
            const std::int32_t left = runs[l].count - done;
            if (left > 0) {
                rule.Span(runs[l].pixels + done, runs[l].depths + done, buffer[l],
                          left < kDepthChunk ? left : kDepthChunk);
            }
        }
    }
}

// A rule that is the opaque store of StoreNearerSpan with one colour (kNearerStore), which the
// fused form below may stand in for.
template <typename Rule>
concept NearerStoreRule = FillRule<Rule> && requires(const Rule& rule) {
    requires Rule::kNearerStore;
    { rule.colour } -> std::convertible_to<std::uint32_t>;
};

// Fills a group of up to kInterleavedRows runs: the fused form where the rule is the opaque store
// and the processor has AVX2, FillRuns otherwise.
template <FillRule Rule>
void FillGroup(RowRun* runs, int n, const Rule& rule) {
#if KESTRIN_WIDE_FORMS
    if constexpr (NearerStoreRule<Rule>) {
        if (UseAvx2() && FastFormOn(FastForm::FusedOpaqueRows)) {
            FillRunsNearerAvx2(runs, n, rule.colour);
            return;
        }
    }
#endif
    FillRuns(runs, n, rule);
}

// Fills every row of band that draws something, kInterleavedRows rows at a time through
// FillGroup. A row draws nothing when it is empty (its left x still width), inverted,
// or wholly left of the surface. Its step divides by the pixel count of the whole span, on and
// off the surface.
template <FillRule Rule>
void FillBand(const Renderer& r, RowBand band, const Rule& rule) {
    // Read into locals once: the pixel and depth stores below could alias the renderer's fields
    // as far as the compiler knows, and would make it reload them at every pixel.
    const std::int32_t width = r.width;
    const std::int32_t* const leftX = r.spanLeftX;
    const std::int32_t* const rightX = r.spanRightX;
    const float* const leftZ = r.spanLeftZ;
    const float* const rightZ = r.spanRightZ;
    std::uint32_t* const pixels = r.pixels;
    float* const depths = r.depthBuffer;
    RowRun runs[kInterleavedRows];
    int n = 0;
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = leftX[i];
        if (left == width) {
            continue;  // no edge touched the row on or left of the surface's right edge
        }
        const std::int32_t right = rightX[i];
        if (left > right || right < 0) {
            continue;
        }
        const std::int64_t count = std::int64_t{right} - left + 1;
        const float step =
            static_cast<float>((static_cast<double>(rightZ[i]) - static_cast<double>(leftZ[i])) /
                               static_cast<double>(count));
        float z = leftZ[i];
        const std::size_t row = static_cast<std::size_t>(i) * static_cast<std::size_t>(width);
        std::int64_t j = left;
        for (; j < 0; ++j) {
            z += step;  // left of the surface: not drawn, but the depth runs on
        }
        const std::int64_t last = right < width ? right : std::int64_t{width} - 1;
        RowRun& run = runs[n];
        run = {pixels + row + static_cast<std::size_t>(j),
               depths + row + static_cast<std::size_t>(j), static_cast<std::int32_t>(last - j + 1),
               z, step};
        if (++n == kInterleavedRows) {
            FillGroup(runs, n, rule);
            n = 0;
        }
    }
    if (n > 0) {
        FillGroup(runs, n, rule);
    }
}

}  // namespace kestrin::raster
