// The flat row fill's AVX2 form with the opaque rule: eight rows' depth sums in one register and
// each block of eight columns transposed, tested and stored at once, without the depth buffer in
// between. It gives the bits of span_fill.h's FillRuns with the opaque store, and span_fill.h
// takes it only where the processor has AVX2. Private to render/ (and its tests).
#pragma once

#include <cstdint>

#include "render/cpu_features.h"
#include "render/span_rows.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

namespace kestrin::raster {

// 8 x 8 transpose: c[j] holds column j of eight rows (a lane per row) on entry, and row j's eight
// columns on return.
__attribute__((target("avx2"))) inline void Transpose8x8(__m256* c) {
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]);
    const __m256 t1 = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]);
    const __m256 t3 = _mm256_unpackhi_ps(c[2], c[3]);
    const __m256 t4 = _mm256_unpacklo_ps(c[4], c[5]);
    const __m256 t5 = _mm256_unpackhi_ps(c[4], c[5]);
    const __m256 t6 = _mm256_unpacklo_ps(c[6], c[7]);
    const __m256 t7 = _mm256_unpackhi_ps(c[6], c[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    c[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    c[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    c[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    c[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    c[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    c[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    c[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    c[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The opaque store of eight pixels whose depths are z.
__attribute__((target("avx2"))) inline void StoreNearerBlockAvx2(std::uint32_t* pixels,
                                                                 float* depths, __m256 z,
                                                                 __m256i fill) {
    __m256i* const p = reinterpret_cast<__m256i*>(pixels);
    const __m256 dv = _mm256_loadu_ps(depths);
    const __m256 pass = _mm256_cmp_ps(z, dv, _CMP_LT_OQ);  // stored depth > z, NaN fails
    const int mask = _mm256_movemask_ps(pass);
    if (mask == 0xFF) {
        _mm256_storeu_si256(p, fill);
        _mm256_storeu_ps(depths, z);
    } else if (mask != 0) {
        const __m256i old = _mm256_loadu_si256(p);
        _mm256_storeu_si256(p, _mm256_blendv_epi8(old, fill, _mm256_castps_si256(pass)));
        _mm256_storeu_ps(depths, _mm256_blendv_ps(dv, z, pass));
    }
}

// The same for the first count (1 to 7) of the eight, the others neither read nor written.
__attribute__((target("avx2"))) inline void StoreNearerTailAvx2(std::uint32_t* pixels,
                                                                float* depths, __m256 z,
                                                                __m256i fill, std::int32_t count) {
    const __m256i in =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int* const p = reinterpret_cast<int*>(pixels);
    const __m256 dv = _mm256_maskload_ps(depths, in);  // lanes outside read as 0
    const __m256 pass = _mm256_and_ps(_mm256_cmp_ps(z, dv, _CMP_LT_OQ), _mm256_castsi256_ps(in));
    const __m256i old = _mm256_maskload_epi32(p, in);
    _mm256_maskstore_epi32(p, in, _mm256_blendv_epi8(old, fill, _mm256_castps_si256(pass)));
    _mm256_maskstore_ps(depths, in, _mm256_blendv_ps(dv, z, pass));
}

// FillRuns with the opaque store, for AVX2 processors, without the depth buffer in between: the
// eight sums sit in one register, a lane per row, and advance by one packed addition per column
// (each lane its own IEEE single addition, as in the other forms). Every eight columns a
// transpose hands each row its eight depths, which are tested and stored at once, so the stores
// of one block overlap the additions of the next. While every run has eight more columns, the
// rows are stored without looking at their counts (no branch to mispredict where runs end);
// after that each row's last block is masked to its count, its loads and stores included:
// nothing past a run is read or written.
__attribute__((target("avx2"))) inline void FillRunsNearerAvx2(const RowRun* runs, int n,
                                                               std::uint32_t colour) {
    alignas(32) float z0[kInterleavedRows] = {};
    alignas(32) float step0[kInterleavedRows] = {};
    std::uint32_t* pixels[kInterleavedRows] = {};
    float* depths[kInterleavedRows] = {};
    std::int32_t count[kInterleavedRows] = {};
    std::int32_t longest = 0;
    std::int32_t shortest = runs[0].count;
    for (int l = 0; l < n; ++l) {
        z0[l] = runs[l].z;
        step0[l] = runs[l].step;
        pixels[l] = runs[l].pixels;
        depths[l] = runs[l].depths;
        count[l] = runs[l].count;
        longest = count[l] > longest ? count[l] : longest;
        shortest = count[l] < shortest ? count[l] : shortest;
    }
    __m256 z = _mm256_load_ps(z0);
    const __m256 step = _mm256_load_ps(step0);
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(colour));
    const auto nextBlock = [&](__m256 * c) __attribute__((target("avx2"))) {
        c[0] = z;
        for (int j = 1; j < 8; ++j) {
            c[j] = _mm256_add_ps(c[j - 1], step);
        }
        z = _mm256_add_ps(c[7], step);
        Transpose8x8(c);
    };
    std::int32_t k = 0;
    for (; k + 8 <= shortest; k += 8) {
        __m256 c[8];
        nextBlock(c);
#pragma GCC unroll 8
        for (int l = 0; l < kInterleavedRows; ++l) {
            if (l < n) {
                StoreNearerBlockAvx2(pixels[l] + k, depths[l] + k, c[l], fill);
            }
        }
    }
    for (; k < longest; k += 8) {
        __m256 c[8];
        nextBlock(c);
#pragma GCC unroll 8
        for (int l = 0; l < kInterleavedRows; ++l) {
            const std::int32_t left = count[l] - k;  // 0 for the lanes past n
            if (left >= 8) {
                StoreNearerBlockAvx2(pixels[l] + k, depths[l] + k, c[l], fill);
            } else if (left > 0) {
                StoreNearerTailAvx2(pixels[l] + k, depths[l] + k, c[l], fill, left);
            }
        }
    }
}

}  // namespace kestrin::raster
#endif
