// The packed saturating add behind Renderer::AddPixel, in a portable form and (add_pixel_sse2.h)
// an SSE2 one that gives identical results, and the blend behind Renderer::BlendPixel. Private to
// render/ (and its tests, which check both adds against a per-byte sum).
//
// Each of the four bytes k of the result, top byte included, is
//     min(255, dst_k + ((src_k × a) >> 8))
// with a in 0..255. src_k × a is at most 255 × 255 = 65025, so a 16-bit lane holds the product
// exactly and no lane ever carries into its neighbour.
#pragma once

#include <cstdint>

#include "render/add_pixel_sse2.h"

namespace kestrin::raster {

// Portable form: the colour's bytes spread into the four 16-bit lanes of a 64-bit word, one
// multiply by a for all lanes, a shift and mask per lane, narrowed back to bytes, then a per-byte
// saturating add done with bit tricks on 32 bits.
inline std::uint32_t AddPackedPortable(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
    a &= 0xFFu;
    const std::uint64_t s = src;
    const std::uint64_t lanes =
        (s & 0xFFu) | ((s & 0xFF00u) << 8) | ((s & 0xFF0000u) << 16) | ((s & 0xFF000000u) << 24);
    const std::uint64_t scaled = ((lanes * a) >> 8) & 0x00FF00FF00FF00FFull;
    const std::uint32_t add =
        static_cast<std::uint32_t>((scaled & 0xFFu) | ((scaled >> 8) & 0xFF00u) |
                                   ((scaled >> 16) & 0xFF0000u) | ((scaled >> 24) & 0xFF000000u));

    // Per-byte sum: the low seven bits of every byte added without crossing bytes, the top bit of
    // each byte restored by xor. A byte overflows when at least two of (dst bit 7, add bit 7,
    // carry into bit 7) are set; such bytes become 0xFF.
    const std::uint32_t low = (dst & 0x7F7F7F7Fu) + (add & 0x7F7F7F7Fu);
    const std::uint32_t sum = low ^ ((dst ^ add) & 0x80808080u);
    const std::uint32_t overflow = ((dst & add) | ((dst | add) & low)) & 0x80808080u;
    return sum | ((overflow >> 7) * 0xFFu);
}

// The form AddPixel uses on this build.
inline std::uint32_t AddPacked(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
#if defined(__SSE2__)
    return AddPackedSse2(dst, src, a);
#else
    return AddPackedPortable(dst, src, a);
#endif
}

// Renderer::BlendPixel's arithmetic: each of blue, green and red becomes
// (dst × (256 − a) + src × a) >> 8; the top byte of dst is kept. a is 0..255.
inline std::uint32_t BlendPacked(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
    a &= 0xFFu;
    std::uint32_t out = dst & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t d = (dst >> shift) & 0xFFu;
        const std::uint32_t s = (src >> shift) & 0xFFu;
        out |= (((d * (256u - a) + s * a) >> 8) & 0xFFu) << shift;
    }
    return out;
}

}  // namespace kestrin::raster
