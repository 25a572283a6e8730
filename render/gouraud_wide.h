// What the Gouraud rasterizer (gouraud.cpp) shares with its small bands (gouraud_sse2.cpp): the
// plain triangle's tests and its walk and fill, and the bands' draw. Private to render/.
#pragma once

#include <cstdint>

#include "render/raster.h"
#include "render/renderer.h"

namespace kestrin::raster::gouraud {

// The rows of the surface a triangle covers, in band; false where it is not drawn: no vertex at
// depth 0 or beyond (there is no far limit), a coordinate that does not truncate into 32 bits, or
// no row on the surface. V is Vertex or the pipeline's PreparedVertex.
template <typename V>
bool ShadedTriangleRows(const V& a, const V& b, const V& c, std::int32_t height, RowBand& band);

// The triangle's three edges walked into the span buffers, A → B, B → C, C → A, then the rows of
// band filled.
template <typename V>
void WalkAndFillShaded(Renderer& r, RowBand band, const V& a, const V& b, const V& c);

#if defined(__SSE2__)
// The triangles drawn with the small bands for those of few rows, in order; the same pixels and
// depths as gouraud.cpp's loop.
template <typename V>
void DrawGouraudBands(Renderer& r, const V* vertices, const std::int32_t* indices,
                      std::int32_t primitiveCount);
#endif

}  // namespace kestrin::raster::gouraud
