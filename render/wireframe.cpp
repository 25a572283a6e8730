// The wireframe rasterizer: the three edges of every accepted triangle as one-pixel black lines,
// drawn with an integer midpoint walk. The depth buffer is neither tested nor written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "mesh/vertex.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

using kestrin::raster::HasSurface;

namespace kestrin::raster {

template <typename V>
void DrawWireframeTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                            std::int32_t primitiveCount) {
    if (!HasSurface(r)) {
        return;
    }
    constexpr std::uint32_t kBlack = 0;
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::int32_t* triangle = indices + 3 * static_cast<std::ptrdiff_t>(t);
        const auto& a = vertices[triangle[0]].position;
        const auto& b = vertices[triangle[1]].position;
        const auto& c = vertices[triangle[2]].position;
        if (!kestrin::raster::DepthRangeAccepts(a.z, b.z, c.z)) {
            continue;
        }
        // A vertex at or behind the eye can land at ±inf, NaN or beyond any int; truncating
        // those is undefined, so such a triangle is not drawn at all.
        if (!kestrin::raster::TriangleFitsInt32(a, b, c)) {
            continue;
        }
        using kestrin::raster::TruncateToInt32;
        const std::int32_t ax = TruncateToInt32(a.x), ay = TruncateToInt32(a.y);
        const std::int32_t bx = TruncateToInt32(b.x), by = TruncateToInt32(b.y);
        const std::int32_t cx = TruncateToInt32(c.x), cy = TruncateToInt32(c.y);
        r.DrawLine(ax, ay, bx, by, kBlack);
        r.DrawLine(bx, by, cx, cy, kBlack);
        r.DrawLine(cx, cy, ax, ay, kBlack);
    }
}

template void DrawWireframeTriangles(Renderer&, const Vertex*, const std::int32_t*, std::int32_t);
template void DrawWireframeTriangles(Renderer&, const PreparedVertex*, const std::int32_t*,
                                     std::int32_t);

}  // namespace kestrin::raster

void Renderer::DrawWireframe(const Vertex* vertices, const std::int32_t* indices,
                             std::int32_t primitiveCount) {
    kestrin::raster::DrawWireframeTriangles(*this, vertices, indices, primitiveCount);
}

namespace {

// The steps k of a walk from `start` in direction `step` (±1) over `length` steps whose major
// coordinate lands in 0 … limit − 1: first … last, empty when first > last.
struct StepRange {
    std::int64_t first;
    std::int64_t last;
};
StepRange VisibleSteps(std::int64_t start, std::int64_t step, std::int64_t length,
                       std::int64_t limit) {
    if (step > 0) {
        return {std::max<std::int64_t>(0, -start), std::min(length - 1, limit - 1 - start)};
    }
    return {std::max<std::int64_t>(0, start - (limit - 1)), std::min(length - 1, start)};
}

// The walk's state before step `first`. A walk starting on the surface needs no jump (and a
// one-step walk, whose error leaves the closed form's range, never jumps: first < major).
kestrin::raster::WalkPosition StartOfWalk(std::int64_t first, std::int64_t major,
                                          std::int64_t minor) {
    if (first == 0) {
        return {0, minor - major / 2};
    }
    return kestrin::raster::MidpointWalkAfter(static_cast<std::uint64_t>(first),
                                              static_cast<std::uint64_t>(major),
                                              static_cast<std::uint64_t>(minor));
}

}  // namespace

// Midpoint walk along the major axis (x only when dx > dy strictly). The error is tested before
// it is advanced, and a tie (err exactly 0) takes the minor step, so the pixels depend on the
// direction: (0, 0)→(2, 1) gives (1, 1) in the middle, (2, 1)→(0, 0) gives (1, 0). The end pixel
// is stored last, from the ends themselves.
//
// The major coordinate changes on every step, so only the steps whose major coordinate lies on
// the surface can store a pixel. The walk starts at the first of them, its position and error
// taken from the closed form of MidpointWalkAfter, and stops after the last: the same pixels as
// the full walk, at a cost bounded by the surface size instead of the line's length (an edge
// from a vertex near the eye plane can be billions of pixels long).
//
// Range: the ends may be any two ints, so the lengths reach 2^32 − 1 and the error ±2^32; all
// walk state is 64-bit. Every pixel visited lies inside the ends' bounding box, so it converts
// back to an int exactly.
void Renderer::DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                        std::uint32_t colour) {
    if (!HasSurface(*this)) {
        return;
    }
    const std::int64_t dx = std::llabs(std::int64_t{x1} - x0);
    const std::int64_t dy = std::llabs(std::int64_t{y1} - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;

    if (dx > dy) {
        const StepRange steps = VisibleSteps(x0, sx, dx, width);
        if (steps.first <= steps.last) {
            const auto at = StartOfWalk(steps.first, dx, dy);
            std::int64_t x = x0 + steps.first * sx;
            std::int64_t y = y0 + at.minorSteps * sy;
            std::int64_t err = at.err;
            for (std::int64_t k = steps.first; k <= steps.last; ++k) {
                PutPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour);
                x += sx;
                if (err >= 0) {
                    y += sy;
                    err -= dx;
                }
                err += dy;
            }
        }
    } else if (dy > 0) {
        const StepRange steps = VisibleSteps(y0, sy, dy, height);
        if (steps.first <= steps.last) {
            const auto at = StartOfWalk(steps.first, dy, dx);
            std::int64_t y = y0 + steps.first * sy;
            std::int64_t x = x0 + at.minorSteps * sx;
            std::int64_t err = at.err;
            for (std::int64_t k = steps.first; k <= steps.last; ++k) {
                PutPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour);
                y += sy;
                if (err >= 0) {
                    x += sx;
                    err -= dy;
                }
                err += dx;
            }
        }
    }
    PutPixel(x1, y1, colour);
}

void Renderer::PutPixel(std::int32_t x, std::int32_t y, std::uint32_t colour) {
    if (!HasSurface(*this)) {
        return;
    }
    if (x >= 0 && x < width && y >= 0 && y < height) {
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)] = colour;
    }
}
