// The draw pipeline's AVX-512 form: screen positions for the flat and wireframe rasterizers
// eight vertices a step, in AVX-512's eight double lanes, each lane doing exactly the plain pass's
// operations in its order. pipeline.cpp calls it only where the processor has AVX-512.

#include <cstdint>

#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/pipeline_stages.h"
#include "render/prepared_vertex.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

namespace kestrin::raster::pipeline {

namespace {

// Eight positions, one per double lane of each coordinate (AVX-512), as PositionPair holds two.
struct PositionOctet {
    __m512d x;
    __m512d y;
    __m512d z;
    __m512d w;
};

// A double rounded to float and widened back, in eight lanes.
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m512d RoundToFloat8(__m512d v) {
    return _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, v));
}

// Column col of Transform for eight lanes: summed over the rows in order, rounded to float.
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m512d Column8(const PositionOctet& p,
                                                                        const WideMatrix& m,
                                                                        int col) {
    __m512d sum = _mm512_mul_pd(p.x, _mm512_set1_pd(m.m[0][col]));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(p.y, _mm512_set1_pd(m.m[1][col])));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(p.z, _mm512_set1_pd(m.m[2][col])));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(p.w, _mm512_set1_pd(m.m[3][col])));
    return RoundToFloat8(sum);
}

__attribute__((target("avx2,avx512f,avx512vl"))) inline PositionOctet TransformOctet(
    const PositionOctet& p, const WideMatrix& m) {
    return {Column8(p, m, 0), Column8(p, m, 1), Column8(p, m, 2), Column8(p, m, 3)};
}

// In each 128-bit half of four registers, the four-by-four transpose: rows (x, y, z, w) of four
// positions become the four positions' x, y, z and w, and back.
__attribute__((target("avx2,avx512f,avx512vl"))) inline void TransposeHalves(__m256 (&v)[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t2 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    v[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

}  // namespace

// ScreenPositionsPacked eight vertices a step with AVX-512's eight double lanes, the same
// operations lane by lane (ToScreenPair's). The last step takes the remaining one to seven
// vertices, its other lanes repeating the last one, and stores only the remaining ones: the form
// finishes its own tail rather than hand it to the SSE2 form.
__attribute__((target("avx2,avx512f,avx512vl"))) void ScreenPositionsAvx512(const Vertex* from,
                                                                            std::int32_t count,
                                                                            const Stages& s,
                                                                            PreparedVertex* copy) {
    for (std::int32_t i = 0; i < count; i += 8) {
        const std::int32_t last = count - 1;
        // v[j]: vertex i + j in the low half, i + j + 4 in the high half.
        __m256 v[4];
        for (std::int32_t j = 0; j < 4; ++j) {
            const std::int32_t low = i + j < last ? i + j : last;
            const std::int32_t high = i + j + 4 < last ? i + j + 4 : last;
            v[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&from[low].position.x)),
                                        _mm_loadu_ps(&from[high].position.x), 1);
        }
        TransposeHalves(v);
        const PositionOctet model = {
            _mm512_maskz_cvtps_pd(0xFF, v[0]), _mm512_maskz_cvtps_pd(0xFF, v[1]),
            _mm512_maskz_cvtps_pd(0xFF, v[2]), _mm512_maskz_cvtps_pd(0xFF, v[3])};
        PositionOctet p = TransformOctet(TransformOctet(model, s.toView), s.toClip);
        const __m512d inverseW = _mm512_div_pd(_mm512_set1_pd(1.0), p.w);
        p.x = RoundToFloat8(_mm512_mul_pd(p.x, inverseW));
        p.y = RoundToFloat8(_mm512_mul_pd(p.y, inverseW));
        p.w = _mm512_set1_pd(1.0);
        p = TransformOctet(p, s.toPixels);
        // Every lane holds a float's value, so the conversions are exact.
        __m256 out[4] = {_mm512_maskz_cvtpd_ps(0xFF, p.x), _mm512_maskz_cvtpd_ps(0xFF, p.y),
                         _mm512_maskz_cvtpd_ps(0xFF, p.z), _mm512_maskz_cvtpd_ps(0xFF, p.w)};
        TransposeHalves(out);
        const std::int32_t n = count - i < 8 ? count - i : 8;
        for (std::int32_t j = 0; j < 4 && j < n; ++j) {
            _mm_storeu_ps(&copy[i + j].position.x, _mm256_castps256_ps128(out[j]));
        }
        for (std::int32_t j = 0; j + 4 < n; ++j) {
            _mm_storeu_ps(&copy[i + j + 4].position.x, _mm256_extractf128_ps(out[j], 1));
        }
    }
}

}  // namespace kestrin::raster::pipeline
#endif
