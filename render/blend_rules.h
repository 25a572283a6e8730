// The flat rasterizer's blending rules in their one-pixel forms, and their plain row fill: the
// reference every packed form (blend_span_sse2.h, blend_span_avx2.h) is held to; blend_span.h
// chooses the form. Private to render/ (and its tests).
//
// Each rule tests a pixel's stored depth against the running depth z and, where it passes, changes
// the pixel and writes z as its depth:
// - opaque additive: passes where the stored depth is greater than z (strictly); the pixel becomes
//   AddPacked(pixel, colour, 255);
// - translucent additive and alpha blend: pass where the stored and running depths lie more than
//   2 apart, the difference taken in double (as a float it could round down to exactly 2); the
//   pixel becomes AddPacked(pixel, colour, a) or BlendPacked(pixel, colour, a).
// The colour and alpha are fixed over a draw, so the part of each formula that depends on them
// alone (src_k × a for a blend, (src_k × a) >> 8 for an add) is formed once per span; per pixel
// only the stored bytes are weighed and added. NaN depths fail every test, as in the one-pixel
// forms.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/add_pixel.h"

namespace kestrin::raster {

// The translucent rules' depth test.
inline bool DepthsApart(float stored, float z) {
    return std::fabs(static_cast<double>(stored) - static_cast<double>(z)) > 2.0;
}

enum class BlendRule { NearerAdd, ApartAdd, ApartBlend };

// One pixel of rule: the reference every span form is held to.
template <BlendRule rule>
inline void BlendOnePixel(std::uint32_t* p, float* d, float z, std::uint32_t colour,
                          std::uint32_t a) {
    if constexpr (rule == BlendRule::NearerAdd) {
        if (*d > z) {
            *p = AddPacked(*p, colour, 255u);
            *d = z;
        }
    } else if (DepthsApart(*d, z)) {
        *p = rule == BlendRule::ApartAdd ? AddPacked(*p, colour, a) : BlendPacked(*p, colour, a);
        *d = z;
    }
}

// Portable span form: BlendOnePixel over count pixels with their running depths z. For NearerAdd
// a is ignored (the add is at full weight).
template <BlendRule rule>
inline void BlendSpanPortable(std::uint32_t* pixels, float* depths, const float* z,
                              std::int32_t count, std::uint32_t colour, std::uint32_t a) {
    for (std::int32_t k = 0; k < count; ++k) {
        BlendOnePixel<rule>(pixels + k, depths + k, z[k], colour, a);
    }
}

}  // namespace kestrin::raster
