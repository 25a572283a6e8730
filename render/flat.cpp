// Flat-shaded triangles: range tests, the edge walk into the span buffers, one lit colour per face
// and a row fill under the depth test, with optional alpha or additive blending.
//
// Numbers: depth steps are formed in double and stored as floats; the running depth of an edge or a
// row is a float sum, one float addition per pixel, so a pixel's depth depends on its position in
// the walk and not on a recomputed product. A row's depth step divides by the pixel count, so the
// last pixel of a row stops one step short of the right end's depth.
//
// Coordinates: vertices at or behind the eye arrive with non-finite or huge x and y, since nothing
// is clipped. A triangle whose x or y would not truncate into a 32-bit int is skipped before any
// buffer is touched; for every other triangle the walk and fill keep lengths and error terms in 64
// bits, so ends far apart but in range are walked exactly.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/add_pixel.h"
#include "render/edge_walk.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace {

using kestrin::raster::TruncateToInt32;

// Carries one depth along an edge into spanLeftX/Z and spanRightX/Z.
class DepthRecorder {
public:
    DepthRecorder(Renderer& r, float startZ, float endZ)
        : r_(r), startZ_(startZ), endZ_(endZ), z_(startZ) {}

    void SetMajorLength(std::int64_t major) {
        step_ = static_cast<float>((static_cast<double>(endZ_) - static_cast<double>(startZ_)) /
                                   static_cast<double>(major));
    }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, z_); }
    void Step() { z_ += step_; }
    void RecordEnd(std::int32_t x, std::int32_t y) { Put(x, y, endZ_); }

private:
    // The leftmost and rightmost columns of a row win; on a tie the first recorded depth stays.
    void Put(std::int32_t x, std::int32_t y, float z) {
        if (x < r_.spanLeftX[y]) {
            r_.spanLeftX[y] = x;
            r_.spanLeftZ[y] = z;
        }
        if (x > r_.spanRightX[y]) {
            r_.spanRightX[y] = x;
            r_.spanRightZ[y] = z;
        }
    }

    Renderer& r_;
    float startZ_;
    float endZ_;
    float z_;
    float step_ = 0.0f;
};

// One channel of the face colour: (ambient − d × diffuse) × 255 truncated, then held to 0..255.
// Clamping before the conversion gives the same byte for every finite value and keeps non-finite
// light settings (NaN) away from an undefined conversion; they give 0.
std::uint32_t LitChannel(float ambient, float diffuse, float d) {
    const double value =
        (static_cast<double>(ambient) - static_cast<double>(d) * static_cast<double>(diffuse)) *
        255.0;
    if (!(value >= 0.0)) {
        return 0;
    }
    if (value > 255.0) {
        return 255;
    }
    return static_cast<std::uint32_t>(value);
}

// How the face colour reaches a pixel; each rule sees the pixel, its depth and the running z.
struct OpaqueStore {  // strictly nearer wins, depth written
    std::uint32_t colour;
    void operator()(std::uint32_t* p, float* d, float z) const {
        if (*d > z) {
            *p = colour;
            *d = z;
        }
    }
};
struct OpaqueAdd {
    std::uint32_t colour;
    void operator()(std::uint32_t* p, float* d, float z) const {
        if (*d > z) {
            *p = kestrin::raster::AddPacked(*p, colour, 255u);
            *d = z;
        }
    }
};
// Translucent rules are not nearer-than tests: a pixel is blended over a surface in front of it or
// behind it alike, unless the two depths lie within 2 of each other; the depth is written either
// way.
inline bool DepthsApart(float stored, float z) {
    return std::fabs(static_cast<double>(stored) - static_cast<double>(z)) > 2.0;
}
struct TranslucentBlend {
    std::uint32_t colour;
    std::uint32_t alpha;
    void operator()(std::uint32_t* p, float* d, float z) const {
        if (DepthsApart(*d, z)) {
            *p = kestrin::raster::BlendPacked(*p, colour, alpha);
            *d = z;
        }
    }
};
struct TranslucentAdd {
    std::uint32_t colour;
    std::uint32_t alpha;
    void operator()(std::uint32_t* p, float* d, float z) const {
        if (DepthsApart(*d, z)) {
            *p = kestrin::raster::AddPacked(*p, colour, alpha);
            *d = z;
        }
    }
};

// Fills every non-empty row of the band. z starts at the left end and advances one step per
// column, drawn or not; columns right of the surface can never be drawn, so a row stops at the
// last visible column, and a row lying wholly left of the surface is not walked at all.
template <typename Rule>
void FillFlatSpans(Renderer& r, kestrin::raster::RowBand band, const Rule& rule) {
    const std::int32_t width = r.width;
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = r.spanLeftX[i];
        if (left == width) {
            continue;  // no edge touched the row on or left of the surface's right edge
        }
        const std::int32_t right = r.spanRightX[i];
        if (left > right || right < 0) {
            continue;
        }
        const std::int64_t count = std::int64_t{right} - left + 1;
        const float step = static_cast<float>(
            (static_cast<double>(r.spanRightZ[i]) - static_cast<double>(r.spanLeftZ[i])) /
            static_cast<double>(count));
        float z = r.spanLeftZ[i];
        std::int64_t j = left;
        for (; j < 0; ++j) {
            z += step;  // left of the surface: not drawn, but the depth runs on
        }
        const std::int64_t last = right < width ? right : std::int64_t{width} - 1;
        const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(j);
        std::uint32_t* p = r.pixels + at;
        float* d = r.depthBuffer + at;
        for (; j <= last; ++j, ++p, ++d) {
            rule(p, d, z);
            z += step;
        }
    }
}

}  // namespace

void Renderer::DrawFlat(const Vertex* vertices, const std::int32_t* indices,
                        std::int32_t primitiveCount, std::int32_t additive, std::int32_t alpha) {
    using namespace kestrin::raster;
    if (primitiveCount <= 0 || vertices == nullptr || indices == nullptr ||
        !TriangleBuffersReady(*this)) {
        return;
    }
    const std::uint32_t a = static_cast<std::uint32_t>(alpha) & 0xFFu;
    const bool add = (static_cast<std::uint32_t>(additive) & 0xFFu) != 0;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The light's y is flipped to match screen rows growing down; lightDir itself is unchanged.
    const Vector3 light(lightDir.x, -lightDir.y, lightDir.z);

    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::size_t base = static_cast<std::size_t>(t) * 3;
        const Vector4 pa = vertices[indices[base]].position;
        const Vector4 pb = vertices[indices[base + 1]].position;
        const Vector4 pc = vertices[indices[base + 2]].position;

        if (!DepthRangeAccepts(pa.z, pb.z, pc.z)) {
            continue;
        }
        // Screen range on absolute values: x = −100 counts as inside, as does |y| < height.
        const bool xInside = std::fabs(pa.x) < w || std::fabs(pb.x) < w || std::fabs(pc.x) < w;
        const bool yInside = std::fabs(pa.y) < h || std::fabs(pb.y) < h || std::fabs(pc.y) < h;
        if (!xInside || !yInside || !TriangleFitsInt32(pa, pb, pc)) {
            continue;
        }

        // The face normal is taken from the screen-space positions, (C − A) × (B − A): clockwise
        // on screen faces the viewer. It needs nothing from the edge walk, so the facing test
        // comes first: the spans of a triangle that is not drawn would never be filled, and
        // walking them is wasted (they mean nothing after the draw either way).
        const Vector3 n = FaceNormal(pa, pc, pb);
        float d = static_cast<float>(n.Dot(light));
        if (!(n.Dot(viewDir) < 0.0)) {
            continue;  // facing away or edge-on (a zero-area face gives no direction at all)
        }

        const RowBand band = TriangleRows(TruncateToInt32(pa.y), TruncateToInt32(pb.y),
                                          TruncateToInt32(pc.y), height);
        ResetSpanRows(*this, band);
        ScanEdge(pa, pb);
        ScanEdge(pb, pc);
        ScanEdge(pc, pa);

        if (d > 0.0f) {
            d = 0.0f;  // lit from behind: ambient only
        }
        const std::uint32_t colour = LitChannel(ambient.x, diffuse.x, d) << 16 |
                                     LitChannel(ambient.y, diffuse.y, d) << 8 |
                                     LitChannel(ambient.z, diffuse.z, d);

        if (a == 255u) {
            if (add) {
                FillFlatSpans(*this, band, OpaqueAdd{colour});
            } else {
                FillFlatSpans(*this, band, OpaqueStore{colour});
            }
        } else if (add) {
            FillFlatSpans(*this, band, TranslucentAdd{colour, a});
        } else {
            FillFlatSpans(*this, band, TranslucentBlend{colour, a});
        }
    }
}

void Renderer::ScanEdge(Vector4 start, Vector4 end) {
    using namespace kestrin::raster;
    if (!TriangleBuffersReady(*this) || !ScreenPointFitsInt32(start) ||
        !ScreenPointFitsInt32(end)) {
        return;
    }
    DepthRecorder recorder(*this, start.z, end.z);
    WalkEdge(TruncateToInt32(start.x), TruncateToInt32(start.y), TruncateToInt32(end.x),
             TruncateToInt32(end.y), height, recorder);
}

void Renderer::BlendPixel(std::int32_t x, std::int32_t y, std::uint32_t colour,
                          std::int32_t alpha) {
    if (!kestrin::raster::HasSurface(*this) || pixels == nullptr || x < 0 || x >= width || y < 0 ||
        y >= height) {
        return;
    }
    std::uint32_t& p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)];
    p = kestrin::raster::BlendPacked(p, colour, static_cast<std::uint32_t>(alpha));
}

void Renderer::AddPixel(std::int32_t x, std::int32_t y, std::uint32_t colour, std::int32_t alpha) {
    if (!kestrin::raster::HasSurface(*this) || pixels == nullptr || x < 0 || x >= width || y < 0 ||
        y >= height) {
        return;
    }
    std::uint32_t& p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)];
    p = kestrin::raster::AddPacked(p, colour, static_cast<std::uint32_t>(alpha));
}
