// Lane types for the renderer's wider forms, written once over their lane count: GCC vector
// types of N floats, doubles and their integer masks. Private to render/.
//
// How the lane code is built: a wide file (flat_avx2.cpp, flat_avx512.cpp) includes every header
// it needs first, then opens a target region (#pragma GCC target) and includes the lane headers
// (this one, face_lanes.h, flat_lanes.h) inside it. Their templates are then defined for that
// file's instruction set, so each instantiation is built for the width it serves, and nothing is
// included inside the region that another file could share: the only code the region makes is
// these templates, always inlined into the wide file's own functions. Every region includes AVX2;
// the eight-lane forms need AVX-512 (AVX512F and AVX512VL) too.
// Lane operations are the IEEE operations of one lane (no contraction: the build has
// -ffp-contract=off), and comparisons are ordered: NaN fails each, as in one lane. Helpers give
// their results through a reference, so no vector crosses a call in a calling convention that
// depends on the instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "render/cpu_features.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

namespace kestrin::raster {

template <int N>
struct LaneTypes {
    typedef float F __attribute__((vector_size(N * 4)));
    typedef double D __attribute__((vector_size(N * 8)));
    typedef std::int32_t I __attribute__((vector_size(N * 4)));   // a float lane's mask
    typedef std::uint32_t U __attribute__((vector_size(N * 4)));  // for wrapping arithmetic
    typedef std::int64_t L __attribute__((vector_size(N * 8)));   // a double lane's mask
};

// Bit i set where lane i of a comparison's mask is set. Each comparison is best taken to bits
// at once and the bits combined: GCC 12 splits 512-bit double masks joined by & into one
// comparison per lane.
template <typename Mask>
[[gnu::always_inline]] inline unsigned MaskBits(const Mask& m) {
    constexpr std::size_t kLane = sizeof(m[0]);
    if constexpr (sizeof(Mask) == 16) {
        return static_cast<unsigned>(kLane == 4 ? _mm_movemask_ps(reinterpret_cast<__m128>(m))
                                                : _mm_movemask_pd(reinterpret_cast<__m128d>(m)));
    } else if constexpr (sizeof(Mask) == 32) {
        return static_cast<unsigned>(kLane == 4 ? _mm256_movemask_ps(reinterpret_cast<__m256>(m))
                                                : _mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
    } else {
        // Eight 64-bit lanes: narrowed to 32 bits (the sign bit stays), then as above.
        static_assert(sizeof(Mask) == 64 && kLane == 8);
        using Narrow = typename LaneTypes<8>::I;
        return static_cast<unsigned>(
            _mm256_movemask_ps(reinterpret_cast<__m256>(__builtin_convertvector(m, Narrow))));
    }
}

// |v| lane by lane: the sign bit cleared, as std::fabs does. (The helpers below give their
// results through a reference: a vector returned by value would cross the call in a form that
// differs between the baseline and the wider instruction sets.)
template <typename Vector, typename Mask>
[[gnu::always_inline]] inline void MagnitudeOf(const Vector& v, Vector& magnitude) {
    static_assert(sizeof(Mask) == sizeof(Vector));
    using Bits = std::remove_cvref_t<decltype(Mask{}[0])>;
    Mask bits;
    std::memcpy(&bits, &v, sizeof(Vector));
    bits &= std::numeric_limits<Bits>::max();  // every bit but the sign
    std::memcpy(&magnitude, &bits, sizeof(Vector));
}

// Floats widened to doubles and doubles rounded to floats, lane by lane. GCC 12 splits an
// eight-lane conversion written as __builtin_convertvector in two, so the widths take the
// processor's conversions; the eight-lane ones need AVX-512 (their masked forms, all lanes on:
// GCC 12's unmasked ones read an undefined register and warn).
template <int N>
[[gnu::always_inline]] inline void WidenLanes(const typename LaneTypes<N>::F& f,
                                              typename LaneTypes<N>::D& d) {
    static_assert(N == 4 || N == 8);
    if constexpr (N == 4) {
        d = reinterpret_cast<typename LaneTypes<N>::D>(
            _mm256_cvtps_pd(reinterpret_cast<__m128>(f)));
    } else {
        d = reinterpret_cast<typename LaneTypes<N>::D>(
            _mm512_maskz_cvtps_pd(0xFF, reinterpret_cast<__m256>(f)));
    }
}
template <int N>
[[gnu::always_inline]] inline void RoundLanes(const typename LaneTypes<N>::D& d,
                                              typename LaneTypes<N>::F& f) {
    static_assert(N == 4 || N == 8);
    if constexpr (N == 4) {
        f = reinterpret_cast<typename LaneTypes<N>::F>(
            _mm256_cvtpd_ps(reinterpret_cast<__m256d>(d)));
    } else {
        f = reinterpret_cast<typename LaneTypes<N>::F>(
            _mm512_maskz_cvtpd_ps(0xFF, reinterpret_cast<__m512d>(d)));
    }
}

// Doubles truncated toward zero into 32-bit ints; call only on values an int holds.
template <int N>
[[gnu::always_inline]] inline void TruncateDoubleLanes(const typename LaneTypes<N>::D& d,
                                                       typename LaneTypes<N>::I& i) {
    static_assert(N == 4 || N == 8);
    if constexpr (N == 4) {
        i = reinterpret_cast<typename LaneTypes<N>::I>(
            _mm256_cvttpd_epi32(reinterpret_cast<__m256d>(d)));
    } else {
        i = reinterpret_cast<typename LaneTypes<N>::I>(
            _mm512_maskz_cvttpd_epi32(0xFF, reinterpret_cast<__m512d>(d)));
    }
}

// Truncation toward zero lane by lane with the processor's conversion: a lane outside the int
// range (NaN included) gives INT32_MIN, defined here where a plain conversion would not be;
// callers use only lanes that fit.
template <int N>
[[gnu::always_inline]] inline void TruncateLanes(const typename LaneTypes<N>::F& v,
                                                 typename LaneTypes<N>::I& truncated) {
    static_assert(N == 4 || N == 8);
    if constexpr (N == 4) {
        truncated = reinterpret_cast<typename LaneTypes<N>::I>(
            _mm_cvttps_epi32(reinterpret_cast<__m128>(v)));
    } else {
        truncated = reinterpret_cast<typename LaneTypes<N>::I>(
            _mm256_cvttps_epi32(reinterpret_cast<__m256>(v)));
    }
}

// The correctly rounded square root lane by lane.
template <int N>
[[gnu::always_inline]] inline void SqrtLanes(const typename LaneTypes<N>::D& v,
                                             typename LaneTypes<N>::D& root) {
    static_assert(N == 4 || N == 8);
    if constexpr (N == 4) {
        root = reinterpret_cast<typename LaneTypes<N>::D>(
            _mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
    } else {
        root = reinterpret_cast<typename LaneTypes<N>::D>(
            _mm512_maskz_sqrt_pd(0xFF, reinterpret_cast<__m512d>(v)));
    }
}

}  // namespace kestrin::raster
#endif
