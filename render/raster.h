// The rules every rasterizer shares, in their one-lane form: the surface guard, the coordinate
// checks made before any float-to-int truncation, the depth-range test, the row band and its span
// reset, the face normal and the facing shortcut, the lit channel and the walk's closed form.
// Their forms over several lanes are in face_lanes.h. Private to render/.
//
// Why the coordinate checks exist: nothing is clipped against the eye plane, so a vertex at or
// behind the eye reaches the rasterizers with x and y that may be ±inf, NaN or far beyond any
// int. Converting such a float to an int is undefined behaviour, so a triangle is skipped unless
// every coordinate it truncates passes TruncationFitsInt32. For every in-range value the
// truncation is the plain static_cast, so sane input gives the same pixels as before.
#pragma once

#include <cmath>
#include <cstdint>

#include "math/vector.h"
#include "render/cpu_features.h"
#include "render/renderer.h"

namespace kestrin::raster {

#if KESTRIN_WIDE_FORMS
template <int N>
struct NormalLanes;  // render/face_lanes.h
#endif

// Depth written to empty span ends and by Clear to every pixel.
inline constexpr float kEmptyDepth = 10000.0f;

// The wireframe and flat rasterizers' far limit: a triangle needs a vertex nearer than this. It is
// the rasterizers' own number, equal to the demo's far plane (kDemoZFar) but not taken from any
// projection (render/README.md says why the two agree).
inline constexpr float kFarDepth = 1000.0f;

// True when r owns a surface to draw on. memoryDC is the field whose life the surface shares;
// pixels keeps a stale value after DestroySurface, so it must not be the test.
inline bool HasSurface(const Renderer& r) {
    return r.memoryDC != nullptr;
}

// True when truncating v toward zero gives a value a 32-bit int holds: false for NaN, ±inf and
// anything whose integer part is at or beyond ±2^31 (−2^31 itself fits). Both bounds are exact
// floats, and NaN fails both comparisons.
inline bool TruncationFitsInt32(float v) {
    return v >= -2147483648.0f && v < 2147483648.0f;
}

// Truncation toward zero; call only on values TruncationFitsInt32 accepts.
inline std::int32_t TruncateToInt32(float v) {
    return static_cast<std::int32_t>(v);
}

// Both screen coordinates of a prepared position (x, y in pixels) truncate safely. Position is a
// Vector4 or the pipeline's plain copy of one (anything with float x, y and z).
template <typename Position>
inline bool ScreenPointFitsInt32(const Position& p) {
    return TruncationFitsInt32(p.x) && TruncationFitsInt32(p.y);
}

template <typename Position>
inline bool TriangleFitsInt32(const Position& a, const Position& b, const Position& c) {
    return ScreenPointFitsInt32(a) && ScreenPointFitsInt32(b) && ScreenPointFitsInt32(c);
}

// The depth-range acceptance of the wireframe and flat rasterizers: some vertex beyond 0 and some
// vertex (possibly another) nearer than kFarDepth, all comparisons strict, as 32-bit floats. NaN
// fails.
inline bool DepthRangeAccepts(float za, float zb, float zc) {
    const bool beyondEye = za > 0.0f || zb > 0.0f || zc > 0.0f;
    const bool nearerThanFar = za < kFarDepth || zb < kFarDepth || zc < kFarDepth;
    return beyondEye && nearerThanFar;
}

// The rows of the surface a triangle can touch: first to last inclusive, empty when first > last.
// The edge walk records only points inside the box of an edge's two ends, so no row outside the
// truncated vertices' smallest and largest y is ever recorded. Resetting and filling just these
// rows gives the pixels that resetting and filling every row would: the rest would be reset to
// empty and skipped by the fill. Rows outside the band keep what an earlier triangle left there,
// which is fine, since between triangles the span buffers hold nothing of meaning.
struct RowBand {
    std::int32_t first;
    std::int32_t last;
};
inline RowBand TriangleRows(std::int32_t ya, std::int32_t yb, std::int32_t yc,
                            std::int32_t height) {
    std::int32_t top = ya < yb ? ya : yb;
    top = yc < top ? yc : top;
    std::int32_t bottom = ya > yb ? ya : yb;
    bottom = yc > bottom ? yc : bottom;
    return {top < 0 ? 0 : top, bottom >= height ? height - 1 : bottom};
}

// Empties the rows of band for the next triangle: left x = width, right x = −1, both depths
// 10000. A row whose left x still equals width after the edge walk is empty.
inline void ResetSpanRows(Renderer& r, RowBand band) {
    const std::int32_t w = r.width;
    for (std::int32_t y = band.first; y <= band.last; ++y) {
        r.spanLeftX[y] = w;
        r.spanRightX[y] = -1;
        r.spanLeftZ[y] = kEmptyDepth;
        r.spanRightZ[y] = kEmptyDepth;
    }
}

// ResetSpanRows plus the six colour entries of each row at −1 (the Gouraud rasterizer).
inline void ResetSpanRowsWithColour(Renderer& r, RowBand band) {
    ResetSpanRows(r, band);
    for (std::int32_t y = band.first; y <= band.last; ++y) {
        r.spanLeftR[y] = -1.0f;
        r.spanRightR[y] = -1.0f;
        r.spanLeftG[y] = -1.0f;
        r.spanRightG[y] = -1.0f;
        r.spanLeftB[y] = -1.0f;
        r.spanRightB[y] = -1.0f;
    }
}

// What the rasterizers' fills need of a reset: only the two columns of each row of band, left
// x = width and right x = −1. The depth and colour entries are recorded together with their
// column, and a fill reads a row only when its left x is below width and its right x at least 0,
// that is, only when both columns (and so both ends' values) were recorded by this triangle.
// The reset values of those entries can never reach a pixel, so they are not written.
inline void ClearSpanRows(Renderer& r, RowBand band) {
    const std::int32_t w = r.width;
    std::int32_t* const left = r.spanLeftX;
    std::int32_t* const right = r.spanRightX;
    for (std::int32_t y = band.first; y <= band.last; ++y) {
        left[y] = w;
        right[y] = -1;
    }
}

// Every row of the surface, for a walk whose rows are not known in advance.
inline void ResetSpans(Renderer& r) {
    ResetSpanRows(r, {0, r.height - 1});
}
inline void ResetSpansWithColour(Renderer& r) {
    ResetSpanRowsWithColour(r, {0, r.height - 1});
}

// Renderer::FaceNormal's arithmetic on the positions' x, y and z, for the rasterizers' inner loop
// where the calls and the value objects cost more than the sums, in two parts: FaceCrossOf gives
// the cross product of the edges from a, as Vector3::Cross stores it (edge differences rounded
// to float, each component summed in double and rounded to float), and NormalizedOf scales it
// as Vector3::Normalize does (1 / length in double, each component times that, rounded). The
// operations and their order are FaceNormal's, so the bits are too; a zero-area triangle gives
// NaN in every component, as there.
struct Normal {
    float x;
    float y;
    float z;
};
template <typename Position>
inline Normal FaceCrossOf(const Position& a, const Position& b, const Position& c) {
    const float e1x = static_cast<float>(static_cast<double>(b.x) - a.x);
    const float e1y = static_cast<float>(static_cast<double>(b.y) - a.y);
    const float e1z = static_cast<float>(static_cast<double>(b.z) - a.z);
    const float e2x = static_cast<float>(static_cast<double>(c.x) - a.x);
    const float e2y = static_cast<float>(static_cast<double>(c.y) - a.y);
    const float e2z = static_cast<float>(static_cast<double>(c.z) - a.z);
    return {static_cast<float>(static_cast<double>(e1y) * e2z - static_cast<double>(e1z) * e2y),
            static_cast<float>(static_cast<double>(e1z) * e2x - static_cast<double>(e1x) * e2z),
            static_cast<float>(static_cast<double>(e1x) * e2y - static_cast<double>(e1y) * e2x)};
}
// The squared length Normalize divides by: x², y² and z² summed in double, in that order.
inline double SquaredLengthOf(const Normal& n) {
    const double x = n.x;
    const double y = n.y;
    const double z = n.z;
    return x * x + y * y + z * z;
}
inline Normal NormalizedOf(const Normal& n, double squaredLength) {
    const double k = 1.0 / std::sqrt(squaredLength);
    return {static_cast<float>(n.x * k), static_cast<float>(n.y * k), static_cast<float>(n.z * k)};
}
template <typename Position>
inline Normal FaceNormalOf(const Position& a, const Position& b, const Position& c) {
    const Normal n = FaceCrossOf(a, b, c);
    return NormalizedOf(n, SquaredLengthOf(n));
}

// Vector3::Dot's sum for a Normal: x, then y, then z products, in double.
inline double DotOf(const Normal& n, const Vector3& v) {
    return static_cast<double>(n.x) * v.x + static_cast<double>(n.y) * v.y +
           static_cast<double>(n.z) * v.z;
}

// FacingTest(v).Of(n): the sign of DotOf(FaceNormalOf(...), v) read from the cross product n
// itself, where that sign is beyond doubt; the facing test then needs no square root and no
// division. Normalizing multiplies every component by the same positive k and rounds each to float
// (a relative error below 2^-23, or an absolute one below 2^-149 where a component becomes
// subnormal), and the dot product's two sums round by 2^-53 of their terms. So wherever |n · v|
// (its products exact in double) exceeds 2^-20 times the sum of the products' magnitudes plus
// 2^-140 × |n|₁ × |v|₁, the normalized dot has the same sign and is not 0. The test asks for more,
// (2^-20 × max |v_i| + 2^-140 × |v|₁) × |n|₁, which bounds that sum from above and is one product
// per face. Outside that margin, for lengths too small or too large to bound that way, and for NaN
// or infinite values (every test below then fails), the answer is Unsure and the caller takes the
// full normal.
enum class Facing { Toward, Away, Unsure };
class FacingTest {
public:
    explicit FacingTest(const Vector3& v) : vx_(v.x), vy_(v.y), vz_(v.z) {
        const double ax = std::fabs(vx_);
        const double ay = std::fabs(vy_);
        const double az = std::fabs(vz_);
        const double lengthV = ax + ay + az;
        const double largest = ax > ay ? (ax > az ? ax : az) : (ay > az ? ay : az);
        usable_ = lengthV > kLow && lengthV < kHigh;
        margin_ = 0x1p-20 * largest + 0x1p-140 * lengthV;
    }
    Facing Of(const Normal& n) const {
        const double dot = static_cast<double>(n.x) * vx_ + static_cast<double>(n.y) * vy_ +
                           static_cast<double>(n.z) * vz_;
        const double lengthN = std::fabs(static_cast<double>(n.x)) +
                               std::fabs(static_cast<double>(n.y)) +
                               std::fabs(static_cast<double>(n.z));
        const bool clear =
            usable_ && lengthN > kLow && lengthN < kHigh && std::fabs(dot) > margin_ * lengthN;
        if (!clear) {
            return Facing::Unsure;
        }
        return dot < 0.0 ? Facing::Toward : Facing::Away;
    }

#if KESTRIN_WIDE_FORMS
    // Of for N cross products at once (render/face_lanes.h): bit i of toward is set where lane
    // i's answer is Toward, of away where it is Away, of neither where it is Unsure.
    struct Answers {
        unsigned toward;
        unsigned away;
    };
    template <int N>
    [[gnu::always_inline]] inline Answers OfLanes(const NormalLanes<N>& n) const;
#endif

private:
    static constexpr double kLow = 0x1p-60;
    static constexpr double kHigh = 0x1p60;
    double vx_;
    double vy_;
    double vz_;
    double margin_;  // 2^-20 × max |v_i| + 2^-140 × |v|₁
    bool usable_;
};

// One lit colour channel, for a flat face and a Gouraud vertex alike: (ambient − d × diffuse) ×
// 255 truncated toward zero and held to 0..255, where d is the light direction's dot with the
// normal. d is taken as given: the flat rasterizer caps it at 0 first (a face lit from behind
// gets the ambient light only), the Gouraud lighting does not (such a vertex is darker still).
// Clamping before the conversion gives the same byte for every value an int holds and keeps huge
// or NaN light settings away from an undefined conversion; NaN gives 0.
inline std::uint32_t LitChannel(float ambient, float diffuse, double d) {
    const double value = (static_cast<double>(ambient) - d * static_cast<double>(diffuse)) * 255.0;
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 255.0) {
        return 255;
    }
    return static_cast<std::uint32_t>(value);
}

// Where a midpoint walk stands after k major steps, without taking them. The walk has major
// length `major` and minor length `minor` ≤ major; its error starts at minor − major / 2
// (truncating), and each step moves along the major axis, takes a minor step and subtracts major
// when the error is ≥ 0, then adds minor. For major ≥ 2 the error stays in [minor − major, minor)
// throughout, which fixes both values after k steps: the minor steps are
// floor((k × minor + ceil(major / 2)) / major), and the error is that division's remainder plus
// minor − major. Valid for major ≥ 2, 0 ≤ k < major and lengths below 2^32 (k × minor then fits
// in 64 unsigned bits).
struct WalkPosition {
    std::int64_t minorSteps;
    std::int64_t err;
};
inline WalkPosition MidpointWalkAfter(std::uint64_t k, std::uint64_t major, std::uint64_t minor) {
    const std::uint64_t numerator = k * minor + (major - major / 2);
    return {static_cast<std::int64_t>(numerator / major),
            static_cast<std::int64_t>(numerator % major) + static_cast<std::int64_t>(minor) -
                static_cast<std::int64_t>(major)};
}

}  // namespace kestrin::raster
