// The draw pipeline's working copy of a vertex, and the rasterizer cores that read either kind.
// Private to render/.
//
// DrawPrimitives copies the caller's vertices once per call and carries the copy through the
// transforms and the lighting. A Vertex is a class with a virtual destructor whose members are
// classes too: making, copying and destroying an array of them takes calls per element, and its
// transforms return value objects. The copy is therefore plain data with the same seven fields
// under the same names (position.x, normal.y, normalCount, r, lit, ...), and the rasterizers are
// templates that read a Vertex array (their public entry points) or a PreparedVertex array (the
// pipeline) through those names alike. Every value in it is formed as the Vertex operations would
// form it; only the containers differ.
#pragma once

#include <cstdint>

#include "mesh/vertex.h"
#include "render/renderer.h"

namespace kestrin::raster {

struct PreparedPosition {
    float x;
    float y;
    float z;
    float w;
};

struct PreparedNormal {
    float x;
    float y;
    float z;
};

struct PreparedVertex {
    PreparedPosition position;  // view space, then screen space: x, y in pixels, z the depth
    PreparedNormal normal;      // Gouraud: the sum of face normals, then their average
    std::int32_t normalCount;
    std::int32_t r;
    std::int32_t g;
    std::int32_t b;
    std::uint8_t lit;
};

// The bodies of Renderer::DrawFlat, DrawGouraud and DrawWireframe, for V = Vertex or
// PreparedVertex. They check the surface and their arguments as the public calls do.
template <typename V>
void DrawFlatTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                       std::int32_t primitiveCount, std::int32_t additive, std::int32_t alpha);
template <typename V>
void DrawGouraudTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                          std::int32_t primitiveCount);
template <typename V>
void DrawWireframeTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                            std::int32_t primitiveCount);

}  // namespace kestrin::raster
