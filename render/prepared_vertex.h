// The draw pipeline's working copy of a vertex, and the rasterizer cores that read either kind.
// Private to render/.
//
// DrawPrimitives copies what the rasterizers read of the caller's vertices once per call and
// carries the copy through the transforms and the lighting. A Vertex is a class with a virtual
// destructor whose members are classes too: making, copying and destroying an array of them takes
// calls per element, and its transforms return value objects. The copy is therefore plain data
// with the fields the rasterizers read under the Vertex names (position.x … position.w, r, g, b),
// and the rasterizers are templates that read a Vertex array (their public entry points) or a
// PreparedVertex array (the pipeline) through those names alike. Every value in it is formed as
// the Vertex operations would form it; only the containers differ. The flat and wireframe
// rasterizers read position alone, so for them the pipeline fills position alone; the Gouraud
// lighting keeps its normal sums and counts in arrays of its own (render/pipeline.cpp).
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

// 32 bytes, so an array's positions never straddle a cache line and load as one 16-byte vector.
struct alignas(16) PreparedVertex {
    PreparedPosition position;  // view space, then screen space: x, y in pixels, z the depth
    std::int32_t r;             // Gouraud: the lit colour, or the caller's where not lit
    std::int32_t g;
    std::int32_t b;
};

// The pipeline's vertex stages (render/pipeline.cpp), for DrawPrimitives and for the tests that
// hold them to the plain arithmetic: count caller vertices through r.worldView, r.projection,
// the divide and r.viewport into out (count entries), x and y in pixels. With lit (the Gouraud
// mode) the vertices are first lit from the faces of indices, and out's r, g and b hold their
// colours (the caller's where a vertex is not lit); without it only position is written. False,
// with nothing written, when the lighting state cannot be allocated.
bool PrepareVertices(const Renderer& r, const Vertex* vertices, std::int32_t count,
                     const std::int32_t* indices, std::int32_t primitiveCount, bool lit,
                     PreparedVertex* out);

// The most triangles the Gouraud lighting adds up before it moves the faces counted in float
// beside each normal sum into a double count (render/pipeline.cpp): a float counts exactly up to
// 2^24, and a vertex gains at most one face per triangle (a triangle that names it twice has no
// area and adds nothing). Tests lower it to reach that step with small meshes; it must stay
// between 1 and 2^24.
inline std::int32_t g_facesPerRun = std::int32_t{1} << 24;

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
