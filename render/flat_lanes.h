// The flat triangle loop's finishing pass over N triangles at once, written once for every lane
// count (render/lanes.h says how): the range tests, truncations, rows, small-band fit and face
// colour that flat.cpp's loop takes one triangle at a time. flat_avx2.cpp runs it at four lanes,
// flat_avx512.cpp at eight. Private to render/.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/face_lanes.h"
#include "render/flat_wide.h"
#include "render/lanes.h"
#include "render/raster.h"
#include "render/renderer.h"

#if KESTRIN_WIDE_FORMS
namespace kestrin::raster::flat {

// LitChannel lane by lane: the same double sum and product, and where it is above 0 and below 255
// its truncation, else 0 (not above 0, NaN included) or 255.
template <int N>
[[gnu::always_inline]] inline void LitChannelLanes(float ambient, float diffuse,
                                                   const typename LaneTypes<N>::D& d,
                                                   typename LaneTypes<N>::I& channel) {
    using D = typename LaneTypes<N>::D;
    const D value = (static_cast<double>(ambient) - d * static_cast<double>(diffuse)) * 255.0;
    const D held = value >= 255.0 ? D{} + 255.0 : value > 0.0 ? value : D{};
    TruncateDoubleLanes<N>(held, channel);
}

// Lanes 0 to N − 1 of group from the lanes' corners c (A, B, C), their facing answers (bit i of
// toward set where lane i faces the viewer) and their face light: as the loop's one-lane steps,
// DepthRangeAccepts, the screen range on absolute values, TriangleFitsInt32, TriangleRows,
// FitsSmallFlatBand and FaceColour.
template <int N>
[[gnu::always_inline]] inline void FinishLanes(const CornerLanes<N> (&c)[3], unsigned toward,
                                               const typename LaneTypes<N>::F& faceLit,
                                               const Renderer& r, FacingGroup& group) {
    static_assert(N <= kGroupLanes);
    using F = typename LaneTypes<N>::F;
    using I = typename LaneTypes<N>::I;
    using D = typename LaneTypes<N>::D;
    const float w = static_cast<float>(r.width);
    const float h = static_cast<float>(r.height);
    I beyondEye{};
    I nearerThanFar{};
    I xInside{};
    I yInside{};
    I fits = I{} - 1;
    I x[3];
    I y[3];
    for (int k = 0; k < 3; ++k) {
        beyondEye |= c[k].z > 0.0f;
        nearerThanFar |= c[k].z < kFarDepth;
        F ax;
        F ay;
        MagnitudeOf<F, I>(c[k].x, ax);
        MagnitudeOf<F, I>(c[k].y, ay);
        xInside |= ax < w;
        yInside |= ay < h;
        fits &= (c[k].x >= -2147483648.0f) & (c[k].x < 2147483648.0f) & (c[k].y >= -2147483648.0f) &
                (c[k].y < 2147483648.0f);
        // The truncated corners, meaningful where they fit.
        TruncateLanes<N>(c[k].x, x[k]);
        TruncateLanes<N>(c[k].y, y[k]);
        std::memcpy(group.x[k], &x[k], sizeof(I));
        std::memcpy(group.y[k], &y[k], sizeof(I));
    }
    const I accepted = beyondEye & nearerThanFar & xInside & yInside & fits;

    I minX = x[0] < x[1] ? x[0] : x[1];
    minX = x[2] < minX ? x[2] : minX;
    I maxX = x[0] > x[1] ? x[0] : x[1];
    maxX = x[2] > maxX ? x[2] : maxX;
    I minY = y[0] < y[1] ? y[0] : y[1];
    minY = y[2] < minY ? y[2] : minY;
    I maxY = y[0] > y[1] ? y[0] : y[1];
    maxY = y[2] > maxY ? y[2] : maxY;
    const I first = minY > 0 ? minY : I{};
    const I bottom = I{} + (r.height - 1);
    const I last = maxY < bottom ? maxY : bottom;
    std::memcpy(group.first, &first, sizeof(I));
    std::memcpy(group.last, &last, sizeof(I));
    const I onSurface = last + 1 > first;
    // The spans wrap as 32-bit differences (lanes that do not fit hold INT32_MIN; they are never
    // drawn, and wrapping keeps their arithmetic defined).
    using U = typename LaneTypes<N>::U;
    const I rowSpan = reinterpret_cast<I>(reinterpret_cast<U>(maxY) - reinterpret_cast<U>(minY));
    const I columnSpan = reinterpret_cast<I>(reinterpret_cast<U>(maxX) - reinterpret_cast<U>(minX));
    const I smallRows = (minY > -1) & (maxY < r.height) & (rowSpan < kSmallFlatRows);
    const I smallColumns = (minX > -1) & (maxX < r.width - 3) & (columnSpan < kSmallFlatColumns);
    group.small = MaskBits(smallRows & smallColumns);
    group.drawn = toward & MaskBits(accepted & onSurface);

    // FaceColour: the dot capped at 0 (a positive one becomes +0, NaN stays), then each channel.
    const F lit = faceLit > 0.0f ? F{} : faceLit;
    D d;
    WidenLanes<N>(lit, d);
    I red;
    I green;
    I blue;
    LitChannelLanes<N>(r.ambient.x, r.diffuse.x, d, red);
    LitChannelLanes<N>(r.ambient.y, r.diffuse.y, d, green);
    LitChannelLanes<N>(r.ambient.z, r.diffuse.z, d, blue);
    const I colour = red << 16 | green << 8 | blue;
    std::memcpy(group.colour, &colour, sizeof(I));
}

}  // namespace kestrin::raster::flat
#endif
