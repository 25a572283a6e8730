// The flat rasterizer's per-face arithmetic for N triangles at once, a triangle per lane: the
// cross product, the facing shortcut, and the normal's light and view dots. Private to render/.
//
// Each function does raster.h's one-lane operations lane by lane, in the same order and at the
// same precision, so each lane's result is the one-lane result bit for bit (render/lanes.h says
// how the lane code is built). The callers are the wide files' facing passes (flat_avx2.cpp at
// four lanes, flat_avx512.cpp at eight).
#pragma once

#include "math/vector.h"
#include "render/lanes.h"
#include "render/raster.h"

#if KESTRIN_WIDE_FORMS
namespace kestrin::raster {

// The corners' x, y and z of N triangles, or their cross products' components.
template <int N>
struct CornerLanes {
    typename LaneTypes<N>::F x;
    typename LaneTypes<N>::F y;
    typename LaneTypes<N>::F z;
};
template <int N>
struct NormalLanes {
    typename LaneTypes<N>::F x;
    typename LaneTypes<N>::F y;
    typename LaneTypes<N>::F z;
};

// FaceCrossOf lane by lane. Each edge difference is a float subtraction: the double difference
// of two floats rounded to float is the same number, as double carries more than twice float's
// precision plus two bits. The products and their differences are formed in double and rounded
// to float, as there.
template <int N>
[[gnu::always_inline]] inline void FaceCrossOfLanes(const CornerLanes<N>& a,
                                                    const CornerLanes<N>& b,
                                                    const CornerLanes<N>& c, NormalLanes<N>& n) {
    using D = typename LaneTypes<N>::D;
    D e1x, e1y, e1z, e2x, e2y, e2z;
    WidenLanes<N>(b.x - a.x, e1x);
    WidenLanes<N>(b.y - a.y, e1y);
    WidenLanes<N>(b.z - a.z, e1z);
    WidenLanes<N>(c.x - a.x, e2x);
    WidenLanes<N>(c.y - a.y, e2y);
    WidenLanes<N>(c.z - a.z, e2z);
    RoundLanes<N>(e1y * e2z - e1z * e2y, n.x);
    RoundLanes<N>(e1z * e2x - e1x * e2z, n.y);
    RoundLanes<N>(e1x * e2y - e1y * e2x, n.z);
}

// The per-face values of N cross products: NormalizedOf(n, SquaredLengthOf(n)) (1 / the square
// root, each component times it, rounded to float), then lit holds DotOf of that normal with
// light rounded to float, and bit i of viewNegative is set where lane i's DotOf with view is
// below 0 (a NaN dot is not).
template <int N>
struct FaceLightLanes {
    typename LaneTypes<N>::F lit;
    unsigned viewNegative;
};
template <int N>
[[gnu::always_inline]] inline void FaceLightOfLanes(const NormalLanes<N>& n, const Vector3& light,
                                                    const Vector3& view, FaceLightLanes<N>& out) {
    using D = typename LaneTypes<N>::D;
    using F = typename LaneTypes<N>::F;
    D x, y, z;
    WidenLanes<N>(n.x, x);
    WidenLanes<N>(n.y, y);
    WidenLanes<N>(n.z, z);
    D length;
    SqrtLanes<N>(x * x + y * y + z * z, length);
    const D k = 1.0 / length;
    F fx, fy, fz;  // the normal's components rounded to float
    RoundLanes<N>(x * k, fx);
    RoundLanes<N>(y * k, fy);
    RoundLanes<N>(z * k, fz);
    D nx, ny, nz;
    WidenLanes<N>(fx, nx);
    WidenLanes<N>(fy, ny);
    WidenLanes<N>(fz, nz);
    const D lit = nx * static_cast<double>(light.x) + ny * static_cast<double>(light.y) +
                  nz * static_cast<double>(light.z);
    const D toView = nx * static_cast<double>(view.x) + ny * static_cast<double>(view.y) +
                     nz * static_cast<double>(view.z);
    RoundLanes<N>(lit, out.lit);
    out.viewNegative = MaskBits(toView < 0.0);
}

// FacingTest::Of lane by lane: bit i of toward is set where lane i's answer is Toward, of away
// where it is Away, of neither where it is Unsure.
template <int N>
inline FacingTest::Answers FacingTest::OfLanes(const NormalLanes<N>& n) const {
    if (!usable_) {
        return {0u, 0u};
    }
    using D = typename LaneTypes<N>::D;
    D x, y, z;
    WidenLanes<N>(n.x, x);
    WidenLanes<N>(n.y, y);
    WidenLanes<N>(n.z, z);
    const D dot = x * vx_ + y * vy_ + z * vz_;
    using L = typename LaneTypes<N>::L;
    D ax;
    D ay;
    D az;
    D adot;
    MagnitudeOf<D, L>(x, ax);
    MagnitudeOf<D, L>(y, ay);
    MagnitudeOf<D, L>(z, az);
    MagnitudeOf<D, L>(dot, adot);
    const D lengthN = ax + ay + az;
    const unsigned clear =
        MaskBits(lengthN > kLow) & MaskBits(lengthN < kHigh) & MaskBits(adot > margin_ * lengthN);
    const unsigned negative = MaskBits(dot < 0.0);
    return {clear & negative, clear & ~negative};
}

}  // namespace kestrin::raster
#endif
