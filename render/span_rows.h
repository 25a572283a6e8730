// The flat row fill's plain pieces: a row ready to fill, the opaque store over a run of pixels
// and over a short row, and the rows' depth sums a chunk of columns at a time, each one pixel or
// one addition at a time. span_fill.h fills with them, or with their packed forms
// (span_fill_sse2.h, span_fill_avx2.h), which give their bits. Private to render/ (and its
// tests).
#pragma once

#include <cstdint>

namespace kestrin::raster {

// One row ready to fill: where its first visible pixel is, how many visible pixels it has, and
// the running depth there with the row's step.
struct RowRun {
    std::uint32_t* pixels;
    float* depths;
    std::int32_t count;
    float z;
    float step;
};

// The opaque store over count pixels with their depths z: where the stored depth is greater than
// z (strictly; NaN on either side fails), the pixel becomes colour and the depth z.
inline void StoreNearerSpanPortable(std::uint32_t* pixels, float* depths, const float* z,
                                    std::int32_t count, std::uint32_t colour) {
    for (std::int32_t k = 0; k < count; ++k) {
        if (depths[k] > z[k]) {
            pixels[k] = colour;
            depths[k] = z[k];
        }
    }
}

// The opaque store for a short row of count (1 to 4) pixels whose depths start at z and advance
// by step, given that the surface row has at least four pixels from pixels on. Portable form:
// the first count pixels, one by one.
inline void StoreNearerShortRowPortable(std::uint32_t* pixels, float* depths, float z, float step,
                                        std::int32_t count, std::uint32_t colour) {
    for (std::int32_t k = 0; k < count; ++k) {
        if (depths[k] > z) {
            pixels[k] = colour;
            depths[k] = z;
        }
        z += step;
    }
}

inline constexpr int kInterleavedRows = 8;
inline constexpr std::int32_t kDepthChunk = 256;  // columns per row buffered at a time

// Writes the next `columns` depths of each of the kInterleavedRows sums into its row of buffer,
// advancing each sum by one addition of its step per column. buffer has room for columns rounded
// up to a multiple of 4 (kDepthChunk is one), and the sums may run on to that rounding: a chunk
// shorter than kDepthChunk is the last of every one of its rows.
inline void AdvanceDepthsPortable(float* z, const float* step, std::int32_t columns,
                                  float (*buffer)[kDepthChunk]) {
    for (std::int32_t k = 0; k < columns; ++k) {
        for (int l = 0; l < kInterleavedRows; ++l) {
            buffer[l][k] = z[l];
            z[l] += step[l];
        }
    }
}

}  // namespace kestrin::raster
