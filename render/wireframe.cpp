// The wireframe rasterizer: the three edges of every accepted triangle as one-pixel black lines,
// drawn with an integer midpoint walk. The depth buffer is neither tested nor written.
#include <cstdint>
#include <cstdlib>

#include "mesh/vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

using kestrin::raster::HasSurface;

void Renderer::DrawWireframe(const Vertex* vertices, const std::int32_t* indices,
                             std::int32_t primitiveCount) {
    if (!HasSurface(*this)) {
        return;
    }
    constexpr std::uint32_t kBlack = 0;
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::int32_t* triangle = indices + 3 * static_cast<std::ptrdiff_t>(t);
        const Vector4& a = vertices[triangle[0]].position;
        const Vector4& b = vertices[triangle[1]].position;
        const Vector4& c = vertices[triangle[2]].position;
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
        DrawLine(ax, ay, bx, by, kBlack);
        DrawLine(bx, by, cx, cy, kBlack);
        DrawLine(cx, cy, ax, ay, kBlack);
    }
}

// Midpoint walk along the major axis (x only when dx > dy strictly). The error is tested before
// it is advanced, and a tie (err exactly 0) takes the minor step, so the pixels depend on the
// direction: (0, 0)→(2, 1) gives (1, 1) in the middle, (2, 1)→(0, 0) gives (1, 0).
//
// Range: the ends may be any two ints, so the lengths reach 2^32 − 1 and the error term ±2^32;
// both are held in 64 bits. Every pixel visited lies inside the ends' bounding box; only the
// position after the last step can pass the end by one (dx = 1, dy = 0), so the walk position is
// 64-bit too and each visited pixel still converts to an int exactly.
void Renderer::DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                        std::uint32_t colour) {
    if (!HasSurface(*this)) {
        return;
    }
    const std::int64_t dx = std::llabs(std::int64_t{x1} - x0);
    const std::int64_t dy = std::llabs(std::int64_t{y1} - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    std::int64_t x = x0;
    std::int64_t y = y0;

    if (dx > dy) {
        std::int64_t err = dy - dx / 2;
        while (x != x1) {
            PutPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour);
            x += sx;
            if (err >= 0) {
                y += sy;
                err -= dx;
            }
            err += dy;
        }
    } else {
        std::int64_t err = dx - dy / 2;
        while (y != y1) {
            PutPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), colour);
            y += sy;
            if (err >= 0) {
                x += sx;
                err -= dy;
            }
            err += dx;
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
