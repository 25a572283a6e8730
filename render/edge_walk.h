// The one edge walk of the flat and Gouraud rasterizers, and the check that a renderer has the
// buffers they write. Private to render/.
//
// WalkEdge visits the pixels of the edge (x0, y0) → (x1, y1) and hands each one on a row of the
// surface to a recorder; the flat and Gouraud rasterizers differ only in what the recorder carries
// along (depth, or depth and three colours). The recorder provides:
//     void SetMajorLength(std::int64_t major);  // once, before the walk, only when major > 0
//     void Record(std::int32_t x, std::int32_t y);     // a visited point, before stepping
//     void Step();                                      // advance the carried values one step
//     void RecordEnd(std::int32_t x, std::int32_t y);  // the end pixel, with the end's own values
//
// The walk: dx = |x1 − x0|, dy = |y1 − y0|; each step goes ±1 along the major axis (x only when
// dx > dy) and also ±1 along the minor one as soon as the error term is non-negative, before the
// error advances; equal coordinates step −1. Every visited point is recorded before its step, and
// the end pixel last: major length + 1 records, so (0, 0) → (5, 2) gives (0, 0), (1, 1), (2, 1),
// (3, 1), (4, 2), (5, 2).
//
// Invariants: every recorded point lies inside the box of the two ends, so recorded coordinates fit
// in 32 bits. After the last step the running minor coordinate may pass the end by one (it is not
// recorded), and dx, dy and the error reach about 2^33 for ends far apart, so the walk keeps them
// in 64 bits. Rows outside 0..height − 1 record nothing; once the running row and the end row are
// both on the same side outside the surface no later point can record anything, so the walk stops
// there. That changes no result and keeps far off-screen edges cheap; the time is otherwise
// proportional to the edge length in pixels.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "render/raster.h"
#include "render/renderer.h"

namespace kestrin::raster {

// True when r has a surface and every buffer the triangle rasterizers touch.
inline bool TriangleBuffersReady(const Renderer& r) {
    return HasSurface(r) && r.pixels != nullptr && r.depthBuffer != nullptr &&
           r.spanLeftX != nullptr && r.spanRightX != nullptr && r.spanLeftZ != nullptr &&
           r.spanRightZ != nullptr;
}

// TriangleBuffersReady plus the six colour span buffers of the Gouraud rasterizer.
inline bool GouraudBuffersReady(const Renderer& r) {
    return TriangleBuffersReady(r) && r.spanLeftR != nullptr && r.spanRightR != nullptr &&
           r.spanLeftG != nullptr && r.spanRightG != nullptr && r.spanLeftB != nullptr &&
           r.spanRightB != nullptr;
}

// The walk proper. With onSurface every point is known to lie on a row of the surface (both
// ends do, and the points stay between them), so no row is checked.
// Always inlined: the recorder then lives in registers. Called through a reference from an
// out-of-line copy, its running values would go through memory at every point, since a span
// store might alias them as far as the compiler can tell.
template <bool onSurface, typename Recorder>
[[gnu::always_inline]] inline void WalkEdgePoints(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                                  std::int32_t y1, std::int32_t height,
                                                  Recorder& recorder) {
    const std::int64_t dx = std::llabs(std::int64_t{x1} - x0);
    const std::int64_t dy = std::llabs(std::int64_t{y1} - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    const bool endAbove = y1 < 0;        // the end row lies above the surface
    const bool endBelow = y1 >= height;  // ... or below it
    std::int64_t x = x0;
    std::int64_t y = y0;

    // Records (x, y) if its row is on the surface; false once nothing later can be recorded.
    auto visit = [&]() {
        if constexpr (!onSurface) {
            if (y < 0) {
                return !endAbove;
            }
            if (y >= height) {
                return !endBelow;
            }
        }
        recorder.Record(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        return true;
    };

    if (dx > dy) {  // x-major
        recorder.SetMajorLength(dx);
        std::int64_t e = dy - dx / 2;
        while (x != x1) {
            if (!visit()) {
                return;
            }
            x += sx;
            // The minor step and its error update where e ≥ 0, without a branch: whether it is
            // taken changes from point to point and would be mispredicted about half the time.
            const std::int64_t take = ~(e >> 63);  // all ones where e ≥ 0
            y += sy & take;
            e += dy - (dx & take);
            recorder.Step();
        }
    } else {  // y-major, dx = dy included
        if (dy > 0) {
            recorder.SetMajorLength(dy);
        }
        std::int64_t e = dx - dy / 2;
        while (y != y1) {
            if (!visit()) {
                return;
            }
            y += sy;
            const std::int64_t take = ~(e >> 63);
            x += sx & take;
            e += dx - (dy & take);
            recorder.Step();
        }
    }
    if (onSurface || (y1 >= 0 && y1 < height)) {
        recorder.RecordEnd(x1, y1);
    }
}

template <typename Recorder>
[[gnu::always_inline]] inline void WalkEdge(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                            std::int32_t y1, std::int32_t height,
                                            Recorder& recorder) {
    if (y0 >= 0 && y0 < height && y1 >= 0 && y1 < height) {
        WalkEdgePoints<true>(x0, y0, x1, y1, height, recorder);
    } else {
        WalkEdgePoints<false>(x0, y0, x1, y1, height, recorder);
    }
}

}  // namespace kestrin::raster
