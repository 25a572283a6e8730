// Shared helpers of the renderer tests: a Renderer of a given size on the headless backend,
// readers for its pixels and depths, and hand-made screen-space vertices.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mesh/vertex.h"
#include "render/renderer.h"

namespace kestrin::test {

// Pixel values are 0x00RRGGBB; Clear takes 0x00BBGGRR colour references.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (r << 16) | (g << 8) | b;
}
constexpr std::uint32_t ColourRef(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (b << 16) | (g << 8) | r;
}

constexpr std::uint32_t kWhite = 0x00FFFFFF;  // the same value in both orders
constexpr std::uint32_t kBlack = 0x00000000;
constexpr float kEmptyDepth = 10000.0f;

// A renderer of width × height without a window (drawing needs none), cleared to clearRef (a
// colour reference) so every depth reads 10000. Check memoryDC before drawing: a failed surface
// is reported here and leaves the renderer without one.
inline std::unique_ptr<Renderer> MakeRenderer(std::int32_t width, std::int32_t height,
                                              std::uint32_t clearRef = kWhite) {
    auto renderer = std::make_unique<Renderer>(nullptr, width, height);
    if (renderer->memoryDC == nullptr) {
        ADD_FAILURE() << "no surface for a " << width << " x " << height << " renderer";
        return renderer;
    }
    renderer->Clear(clearRef);
    return renderer;
}

inline std::uint32_t PixelAt(const Renderer& r, std::int32_t x, std::int32_t y) {
    return r.pixels[static_cast<std::size_t>(y) * r.width + x];
}
inline float DepthAt(const Renderer& r, std::int32_t x, std::int32_t y) {
    return r.depthBuffer[static_cast<std::size_t>(y) * r.width + x];
}

// Copies of the whole surface, for before/after comparisons.
inline std::vector<std::uint32_t> PixelsOf(const Renderer& r) {
    return {r.pixels, r.pixels + static_cast<std::size_t>(r.width) * r.height};
}
inline std::vector<float> DepthsOf(const Renderer& r) {
    return {r.depthBuffer, r.depthBuffer + static_cast<std::size_t>(r.width) * r.height};
}

using Point = std::pair<std::int32_t, std::int32_t>;  // (x, y)

// Every pixel that differs from background, in row order (y, then x).
inline std::vector<Point> PixelsNot(const Renderer& r, std::uint32_t background) {
    std::vector<Point> found;
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            if (PixelAt(r, x, y) != background) {
                found.emplace_back(x, y);
            }
        }
    }
    return found;
}

// A prepared vertex as the pipeline hands it to a rasterizer: pixel x, y, depth z, w 1 and the
// lit colour r, g, b.
inline Vertex ScreenVertex(float x, float y, float z, std::int32_t r = 0, std::int32_t g = 0,
                           std::int32_t b = 0) {
    Vertex v;
    v.position.x = x;
    v.position.y = y;
    v.position.z = z;
    v.position.w = 1.0f;
    v.r = r;
    v.g = g;
    v.b = b;
    return v;
}

}  // namespace kestrin::test
