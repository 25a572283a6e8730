// Gouraud-shaded triangles: the flat rasterizer's edge walk carrying depth and three colours into
// the span buffers, then a row fill interpolating all four under the depth test.
//
// There is no facing, screen-range or blending step here: every triangle with a vertex at depth 0
// or beyond is walked, and only the per-pixel depth test hides what lies behind. Colours are floats
// on the 0..255 scale; they start from the vertices' integer colours and step by integer
// differences over the edge's major length. In a row the running colours are clamped in place at
// pixels that pass the depth test, so later columns continue from the clamped value.
//
// Coordinates that do not truncate into a 32-bit int skip the triangle, as in the flat rasterizer.
//
// Read in order: the edge walk's recorder, the row fill, one triangle's tests, walk and fill, then
// the triangle loop. Where the processor has SSE2 (every x86-64) and the small bands are on, the
// loop hands the draw to gouraud_sse2.cpp, which takes triangles of few rows in a buffer of their
// own (with AVX2 forms in gouraud_avx2.cpp) and brings the larger ones back to the walk and fill
// here; the pixels and depths are the same bits.

#include <cstddef>
#include <cstdint>

#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/edge_walk.h"
#include "render/fast_forms.h"
#include "render/gouraud_wide.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace {

using kestrin::raster::TruncateToInt32;

// (to − from) / major in double, stored as a float.
float StepOver(double from, double to, std::int64_t major) {
    return static_cast<float>((to - from) / static_cast<double>(major));
}

// Carries depth, red, green and blue along an edge into all ten span buffers. V is Vertex or the
// pipeline's PreparedVertex.
template <typename V>
class ShadeRecorder {
public:
    ShadeRecorder(Renderer& r, const V& start, const V& end) : r_(r), start_(start), end_(end) {
        value_[0] = start.position.z;
        value_[1] = static_cast<float>(start.r);
        value_[2] = static_cast<float>(start.g);
        value_[3] = static_cast<float>(start.b);
    }

    // Colour steps use the integer differences of the ends' colours, formed in 64 bits.
    void SetMajorLength(std::int64_t major) {
        step_[0] = StepOver(start_.position.z, end_.position.z, major);
        step_[1] = StepOver(static_cast<double>(start_.r), static_cast<double>(end_.r), major);
        step_[2] = StepOver(static_cast<double>(start_.g), static_cast<double>(end_.g), major);
        step_[3] = StepOver(static_cast<double>(start_.b), static_cast<double>(end_.b), major);
    }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, value_); }
    void Step() {
        for (int k = 0; k < 4; ++k) {
            value_[k] += step_[k];
        }
    }
    void RecordEnd(std::int32_t x, std::int32_t y) {
        const float endValue[4] = {end_.position.z, static_cast<float>(end_.r),
                                   static_cast<float>(end_.g), static_cast<float>(end_.b)};
        Put(x, y, endValue);
    }

private:
    void Put(std::int32_t x, std::int32_t y, const float* v) {
        if (x < r_.spanLeftX[y]) {
            r_.spanLeftX[y] = x;
            r_.spanLeftZ[y] = v[0];
            r_.spanLeftR[y] = v[1];
            r_.spanLeftG[y] = v[2];
            r_.spanLeftB[y] = v[3];
        }
        if (x > r_.spanRightX[y]) {
            r_.spanRightX[y] = x;
            r_.spanRightZ[y] = v[0];
            r_.spanRightR[y] = v[1];
            r_.spanRightG[y] = v[2];
            r_.spanRightB[y] = v[3];
        }
    }

    Renderer& r_;
    const V& start_;
    const V& end_;
    float value_[4];                            // z, red, green, blue at the current point
    float step_[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // all 0 when both ends share a pixel
};

template <typename V>
void WalkShadedEdge(Renderer& r, const V& start, const V& end) {
    ShadeRecorder<V> recorder(r, start, end);
    kestrin::raster::WalkEdge(TruncateToInt32(start.position.x), TruncateToInt32(start.position.y),
                              TruncateToInt32(end.position.x), TruncateToInt32(end.position.y),
                              r.height, recorder);
}

// Holds a running channel to 0..255 in place and returns its byte. NaN cannot arise from integer
// vertex colours; it would be held at 0 rather than reach an undefined conversion.
inline std::uint32_t ClampedByte(float& c) {
    if (!(c >= 0.0f)) {
        c = 0.0f;
    } else if (c > 255.0f) {
        c = 255.0f;
    }
    return static_cast<std::uint32_t>(c);
}

// Fills every non-empty row of the band. One reciprocal of the pixel count per row gives the four
// steps, so the last pixel stops one step short of the right end. Values advance for every column;
// columns right of the surface are never drawn, so a row stops at the last visible one.
void FillShadedSpans(Renderer& r, kestrin::raster::RowBand band) {
    const std::int32_t width = r.width;
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = r.spanLeftX[i];
        if (left == width) {
            continue;
        }
        const std::int32_t right = r.spanRightX[i];
        if (left > right || right < 0) {
            continue;
        }
        const double k = 1.0 / static_cast<double>(std::int64_t{right} - left + 1);
        auto stepOf = [k](float from, float to) {
            return static_cast<float>((static_cast<double>(to) - static_cast<double>(from)) * k);
        };
        const float stepZ = stepOf(r.spanLeftZ[i], r.spanRightZ[i]);
        const float stepR = stepOf(r.spanLeftR[i], r.spanRightR[i]);
        const float stepG = stepOf(r.spanLeftG[i], r.spanRightG[i]);
        const float stepB = stepOf(r.spanLeftB[i], r.spanRightB[i]);
        float z = r.spanLeftZ[i];
        float red = r.spanLeftR[i];
        float green = r.spanLeftG[i];
        float blue = r.spanLeftB[i];

        std::int64_t j = left;
        for (; j < 0; ++j) {  // left of the surface: not drawn, values run on
            z += stepZ;
            red += stepR;
            green += stepG;
            blue += stepB;
        }
        const std::int64_t last = right < width ? right : std::int64_t{width} - 1;
        const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(j);
        std::uint32_t* p = r.pixels + at;
        float* d = r.depthBuffer + at;
        for (; j <= last; ++j, ++p, ++d) {
            if (*d > z) {
                *p = ClampedByte(red) << 16 | ClampedByte(green) << 8 | ClampedByte(blue);
                *d = z;
            }
            z += stepZ;
            red += stepR;
            green += stepG;
            blue += stepB;
        }
    }
}

}  // namespace

namespace kestrin::raster {

namespace gouraud {

template <typename V>
bool ShadedTriangleRows(const V& a, const V& b, const V& c, std::int32_t height, RowBand& band) {
    // Some vertex at depth 0 or beyond; no far limit.
    if (!(a.position.z >= 0.0f || b.position.z >= 0.0f || c.position.z >= 0.0f)) {
        return false;
    }
    if (!TriangleFitsInt32(a.position, b.position, c.position)) {
        return false;
    }
    band = TriangleRows(TruncateToInt32(a.position.y), TruncateToInt32(b.position.y),
                        TruncateToInt32(c.position.y), height);
    return band.first <= band.last;  // else nothing would be recorded or filled
}

template <typename V>
void WalkAndFillShaded(Renderer& r, RowBand band, const V& a, const V& b, const V& c) {
    ClearSpanRows(r, band);
    WalkShadedEdge(r, a, b);
    WalkShadedEdge(r, b, c);
    WalkShadedEdge(r, c, a);
    FillShadedSpans(r, band);
}

template bool ShadedTriangleRows(const Vertex&, const Vertex&, const Vertex&, std::int32_t,
                                 RowBand&);
template bool ShadedTriangleRows(const PreparedVertex&, const PreparedVertex&,
                                 const PreparedVertex&, std::int32_t, RowBand&);
template void WalkAndFillShaded(Renderer&, RowBand, const Vertex&, const Vertex&, const Vertex&);
template void WalkAndFillShaded(Renderer&, RowBand, const PreparedVertex&, const PreparedVertex&,
                                const PreparedVertex&);

}  // namespace gouraud

template <typename V>
void DrawGouraudTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                          std::int32_t primitiveCount) {
    if (primitiveCount <= 0 || vertices == nullptr || indices == nullptr ||
        !GouraudBuffersReady(r)) {
        return;
    }
#if defined(__SSE2__)
    if (FastFormOn(FastForm::SmallGouraudBand)) {
        gouraud::DrawGouraudBands(r, vertices, indices, primitiveCount);
        return;
    }
#endif
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::size_t base = static_cast<std::size_t>(t) * 3;
        const V& va = vertices[indices[base]];
        const V& vb = vertices[indices[base + 1]];
        const V& vc = vertices[indices[base + 2]];
        RowBand band;
        if (gouraud::ShadedTriangleRows(va, vb, vc, r.height, band)) {
            gouraud::WalkAndFillShaded(r, band, va, vb, vc);
        }
    }
}

template void DrawGouraudTriangles(Renderer&, const Vertex*, const std::int32_t*, std::int32_t);
template void DrawGouraudTriangles(Renderer&, const PreparedVertex*, const std::int32_t*,
                                   std::int32_t);

}  // namespace kestrin::raster

void Renderer::DrawGouraud(const Vertex* vertices, const std::int32_t* indices,
                           std::int32_t primitiveCount) {
    kestrin::raster::DrawGouraudTriangles(*this, vertices, indices, primitiveCount);
}

void Renderer::ScanEdgeGouraud(Vertex start, Vertex end) {
    using namespace kestrin::raster;
    if (!GouraudBuffersReady(*this) || !ScreenPointFitsInt32(start.position) ||
        !ScreenPointFitsInt32(end.position)) {
        return;
    }
    WalkShadedEdge(*this, start, end);
}
