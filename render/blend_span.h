// Which row fill the flat rasterizer's blending rules take: eight pixels a step where the
// processor has AVX2 (blend_span_avx2.h), four where the build has SSE2 (blend_span_sse2.h), else
// one at a time (blend_rules.h, where the rules themselves are). Every form gives the one-pixel
// forms' bits. Private to render/ (and its tests).
#pragma once

#include <cstdint>

#include "render/blend_rules.h"
#include "render/blend_span_avx2.h"
#include "render/blend_span_sse2.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"

namespace kestrin::raster {

// The form the rasterizer uses on this build.
template <BlendRule rule>
inline void BlendSpan(std::uint32_t* pixels, float* depths, const float* z, std::int32_t count,
                      std::uint32_t colour, std::uint32_t a) {
#if KESTRIN_WIDE_FORMS && defined(__SSE2__)
    if (count >= 8 && UseAvx2() && FastFormOn(FastForm::Avx2BlendSpan)) {
        BlendSpanAvx2<rule>(pixels, depths, z, count, colour, a);
        return;
    }
#endif
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedBlendSpan)) {
        BlendSpanSse2<rule>(pixels, depths, z, count, colour, a);
        return;
    }
#endif
    BlendSpanPortable<rule>(pixels, depths, z, count, colour, a);
}

}  // namespace kestrin::raster
