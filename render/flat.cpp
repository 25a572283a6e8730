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
//
// Read in order: the edge walk's recorder, the small band's walk and fill, the fill rules, the face
// colour, then the triangle loop that ties them together. The loop hands two steps to wider forms
// where the processor has them: the facing pass over a group of four or eight triangles and the
// small opaque band from edge shapes (flat_avx2.cpp, flat_avx512.cpp; flat_wide.h lists them).
// Each gives the pixels and depths of the steps here, bit for bit.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/add_pixel.h"
#include "render/blend_span.h"
#include "render/cpu_features.h"
#include "render/edge_walk.h"
#include "render/fast_forms.h"
#include "render/flat_wide.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"
#include "render/span_fill.h"

namespace {

using kestrin::raster::BlendRule;
using kestrin::raster::Facing;
using kestrin::raster::FacingTest;
using kestrin::raster::Normal;
using kestrin::raster::TruncateToInt32;
using kestrin::raster::flat::Corners;
using kestrin::raster::flat::FacingGroup;
using kestrin::raster::flat::kFacingLanes;
using kestrin::raster::flat::kGroupLanes;
using kestrin::raster::flat::kSmallFlatColumns;
using kestrin::raster::flat::kSmallFlatRows;

// Carries one depth along an edge into spanLeftX/Z and spanRightX/Z. The four arrays are held as
// plain pointers: a store through one of them cannot then make the compiler reload the others.
class DepthRecorder {
public:
    DepthRecorder(Renderer& r, float startZ, float endZ)
        : DepthRecorder(r.spanLeftX, r.spanRightX, r.spanLeftZ, r.spanRightZ, startZ, endZ) {}
    DepthRecorder(std::int32_t* leftX, std::int32_t* rightX, float* leftZ, float* rightZ,
                  float startZ, float endZ)
        : leftX_(leftX),
          rightX_(rightX),
          leftZ_(leftZ),
          rightZ_(rightZ),
          startZ_(startZ),
          endZ_(endZ),
          z_(startZ) {}

    void SetMajorLength(std::int64_t major) { step_ = DepthStep(startZ_, endZ_, major); }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, z_); }
    void Step() { z_ += step_; }
    void RecordEnd(std::int32_t x, std::int32_t y) { Put(x, y, endZ_); }

    // (end − start) / major in double, stored as a float.
    static float DepthStep(float startZ, float endZ, std::int64_t major) {
        return static_cast<float>((static_cast<double>(endZ) - static_cast<double>(startZ)) /
                                  static_cast<double>(major));
    }

private:
    // The leftmost and rightmost columns of a row win; on a tie the first recorded depth stays.
    void Put(std::int32_t x, std::int32_t y, float z) {
        if (x < leftX_[y]) {
            leftX_[y] = x;
            leftZ_[y] = z;
        }
        if (x > rightX_[y]) {
            rightX_[y] = x;
            rightZ_[y] = z;
        }
    }

    std::int32_t* leftX_;
    std::int32_t* rightX_;
    float* leftZ_;
    float* rightZ_;
    float startZ_;
    float endZ_;
    float z_;
    float step_ = 0.0f;
};

// ScanEdge(a, b), (b, c), (c, a) without their checks, for DrawFlat, which has made them for the
// whole triangle. One loop over the three edges keeps one copy of the walk.
template <typename Position>
void WalkDepthEdges(Renderer& r, const Position& a, const Position& b, const Position& c) {
    const Position* ends[4] = {&a, &b, &c, &a};
    for (int e = 0; e < 3; ++e) {
        const Position& start = *ends[e];
        const Position& end = *ends[e + 1];
        DepthRecorder recorder(r, start.z, end.z);
        kestrin::raster::WalkEdge(TruncateToInt32(start.x), TruncateToInt32(start.y),
                                  TruncateToInt32(end.x), TruncateToInt32(end.y), r.height,
                                  recorder);
    }
}

// Triangles of few rows and columns, wholly on the surface: the same walk and row fill as
// WalkDepthEdges and FillBand, with the spans in a small buffer of the rasterizer's own instead
// of the renderer's arrays, walked with rows counted from the triangle's top (the walk only moves
// between its ends, so shifting every y by the same amount shifts its points and nothing else),
// and each row filled without FillBand's tests: every row is on the surface, starts at column 0
// or beyond, ends at column width − 4 or before and holds at most 16 pixels. Most triangles of a
// detailed mesh are this small.

// One row more than the band holds: FirstEdgeRecorder's stores that change nothing go there.
struct SmallFlatSpans {
    std::int32_t leftX[kSmallFlatRows + 1];
    std::int32_t rightX[kSmallFlatRows + 1];
    float leftZ[kSmallFlatRows + 1];
    float rightZ[kSmallFlatRows + 1];
};

// DepthRecorder for the first edge of a small band, whose rows all start empty, without reading
// them. The edge's points come row by row, and within a row x moves one way, from x0 towards x1
// (only an x-major edge has more than one point in a row). On an empty row the first point is
// both the leftmost and the rightmost (every column of a small band is below width and above
// −1); each later point in the row lies further the way x moves, so it replaces that side and
// never the other. So every point is stored on the moving side, and on the other side only when
// it opens a row (else into the spare row), as DepthRecorder's comparisons would decide.
class FirstEdgeRecorder {
public:
    FirstEdgeRecorder(SmallFlatSpans& spans, bool rightward, float startZ, float endZ)
        : movingX_(rightward ? spans.rightX : spans.leftX),
          movingZ_(rightward ? spans.rightZ : spans.leftZ),
          openingX_(rightward ? spans.leftX : spans.rightX),
          openingZ_(rightward ? spans.leftZ : spans.rightZ),
          endZ_(endZ),
          z_(startZ) {}

    void SetMajorLength(std::int64_t major) { step_ = DepthRecorder::DepthStep(z_, endZ_, major); }
    void Record(std::int32_t x, std::int32_t y) { Put(x, y, z_); }
    void Step() { z_ += step_; }
    void RecordEnd(std::int32_t x, std::int32_t y) { Put(x, y, endZ_); }

private:
    void Put(std::int32_t x, std::int32_t y, float z) {
        const std::int32_t opening = y != lastY_ ? y : kSmallFlatRows;
        lastY_ = y;
        movingX_[y] = x;
        movingZ_[y] = z;
        openingX_[opening] = x;
        openingZ_[opening] = z;
    }

    std::int32_t* movingX_;
    float* movingZ_;
    std::int32_t* openingX_;
    float* openingZ_;
    float endZ_;
    float z_;
    float step_ = 0.0f;
    std::int32_t lastY_ = -1;  // no row yet
};

// Whether the triangle's truncated corners fit the small band: all three rows on the surface and
// within kSmallFlatRows of each other; all three columns from 0 to width − 4 and within
// kSmallFlatColumns of each other (so a row's pixels, and the four columns from the start of each
// group of four that a packed short row reads, stay inside its surface row).
bool FitsSmallFlatBand(const Corners& c, std::int32_t width, std::int32_t height) {
    std::int32_t minX = c.x[0], maxX = c.x[0], minY = c.y[0], maxY = c.y[0];
    for (int k = 1; k < 3; ++k) {
        minX = c.x[k] < minX ? c.x[k] : minX;
        maxX = c.x[k] > maxX ? c.x[k] : maxX;
        minY = c.y[k] < minY ? c.y[k] : minY;
        maxY = c.y[k] > maxY ? c.y[k] : maxY;
    }
    return minY >= 0 && maxY < height && maxY - minY < kSmallFlatRows && minX >= 0 &&
           maxX <= width - 4 && maxX - minX < kSmallFlatColumns;
}

template <typename Position, typename Rule>
void DrawSmallFlatBand(Renderer& r, const Corners& c, const Position& a, const Position& b,
                       const Position& cc, kestrin::raster::RowBand band, const Rule& rule) {
    SmallFlatSpans spans;
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t width = r.width;
    // Every row of the buffer, not just the band's: a fixed count is a few packed stores, where a
    // count known only now would become a call to memset.
    for (std::int32_t i = 0; i < kSmallFlatRows; ++i) {
        spans.leftX[i] = width;
        spans.rightX[i] = -1;
    }
    const float z[3] = {a.z, b.z, cc.z};
    {
        FirstEdgeRecorder recorder(spans, c.x[0] < c.x[1], z[0], z[1]);
        kestrin::raster::WalkEdgePoints<true>(c.x[0], c.y[0] - band.first, c.x[1],
                                              c.y[1] - band.first, rows, recorder);
    }
    // The other two edges written out, each its own copy of the walk: their branches then
    // predict from their own history.
    const auto walk = [&](int e, int f) {
        DepthRecorder recorder(spans.leftX, spans.rightX, spans.leftZ, spans.rightZ, z[e], z[f]);
        kestrin::raster::WalkEdgePoints<true>(c.x[e], c.y[e] - band.first, c.x[f],
                                              c.y[f] - band.first, rows, recorder);
    };
    walk(1, 2);
    walk(2, 0);
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int32_t left = spans.leftX[i];
        const std::int32_t right = spans.rightX[i];
        if (left > right) {
            continue;  // not reached: an edge joins the top and bottom corners through every row
        }
        const std::int32_t count = right - left + 1;
        const float step = static_cast<float>(
            (static_cast<double>(spans.rightZ[i]) - static_cast<double>(spans.leftZ[i])) /
            static_cast<double>(count));
        const std::size_t at =
            static_cast<std::size_t>(band.first + i) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(left);
        std::uint32_t* const p = r.pixels + at;
        float* const d = r.depthBuffer + at;
        float zr = spans.leftZ[i];
        if constexpr (Rule::kShortRows) {
            // Four columns at a time; each group starts from the running depth after the
            // previous group's four additions, the same sums the row takes column by column.
            for (std::int32_t k = 0;; k += 4) {
                const std::int32_t rest = count - k;
                rule.ShortRow(p + k, d + k, zr, step, rest < 4 ? rest : 4);
                if (rest <= 4) {
                    break;
                }
                zr += step;
                zr += step;
                zr += step;
                zr += step;
            }
        } else {
            for (std::int32_t k = 0; k < count; ++k) {
                rule.Pixel(p + k, d + k, zr);
                zr += step;
            }
        }
    }
}

// How the face colour reaches the pixels: the fill rules (FillRule in render/span_fill.h).
// The rule's fields are read into locals first: a pixel store could alias them as far as the
// compiler knows, and would make it reload (and redo the set-up of) the colour at every pixel.
struct OpaqueStore {  // strictly nearer wins, depth written
    static constexpr bool kShortRows = true;
    // Span is StoreNearerSpan with colour; only the AVX2 fill asks (a build without it does not).
    [[maybe_unused]] static constexpr bool kNearerStore = true;
    std::uint32_t colour;
    void ShortRow(std::uint32_t* p, float* d, float z, float step, std::int32_t count) const {
        kestrin::raster::StoreNearerShortRow(p, d, z, step, count, colour);
    }
    void Pixel(std::uint32_t* p, float* d, float z) const {
        if (*d > z) {
            *p = colour;
            *d = z;
        }
    }
    void Span(std::uint32_t* p, float* d, const float* z, std::int32_t count) const {
        kestrin::raster::StoreNearerSpan(p, d, z, count, colour);
    }
};
// The additive and translucent rules of render/blend_span.h. Translucent rules are not
// nearer-than tests: a pixel is blended over a surface in front of it or behind it alike, unless
// the two depths lie within 2 of each other; the depth is written either way.
template <kestrin::raster::BlendRule rule>
struct Blended {
    static constexpr bool kShortRows = false;
    std::uint32_t colour;
    std::uint32_t alpha;
    void Pixel(std::uint32_t* p, float* d, float z) const {
        kestrin::raster::BlendOnePixel<rule>(p, d, z, colour, alpha);
    }
    void Span(std::uint32_t* p, float* d, const float* z, std::int32_t count) const {
        const Blended local = *this;
        kestrin::raster::BlendSpan<rule>(p, d, z, count, local.colour, local.alpha);
    }
};

// The face colour from the light's dot with the face normal, rounded to float: capped at 0 (lit
// from behind: ambient only), then each channel by LitChannel.
inline std::uint32_t FaceColour(const Vector3& ambient, const Vector3& diffuse, float d) {
    if (d > 0.0f) {
        d = 0.0f;
    }
    return kestrin::raster::LitChannel(ambient.x, diffuse.x, d) << 16 |
           kestrin::raster::LitChannel(ambient.y, diffuse.y, d) << 8 |
           kestrin::raster::LitChannel(ambient.z, diffuse.z, d);
}

}  // namespace

namespace kestrin::raster {

template <typename V>
void DrawFlatTriangles(Renderer& r, const V* vertices, const std::int32_t* indices,
                       std::int32_t primitiveCount, std::int32_t additive, std::int32_t alpha) {
    if (primitiveCount <= 0 || vertices == nullptr || indices == nullptr ||
        !TriangleBuffersReady(r)) {
        return;
    }
    // The renderer's settings as locals: the wide forms are calls into other files, after which
    // the compiler would otherwise read every field again.
    const std::int32_t width = r.width;
    const std::int32_t height = r.height;
    const Vector3 view = r.viewDir;
    const Vector3 ambient = r.ambient;
    const Vector3 diffuse = r.diffuse;
    const std::uint32_t a = static_cast<std::uint32_t>(alpha) & 0xFFu;
    const bool add = (static_cast<std::uint32_t>(additive) & 0xFFu) != 0;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The light's y is flipped to match screen rows growing down; lightDir itself is unchanged.
    const Vector3 light(r.lightDir.x, -r.lightDir.y, r.lightDir.z);
    const FacingTest facingTest(view);
    const bool signOnly = FastFormOn(FastForm::SignOnlyFacing);
    const bool smallBand = FastFormOn(FastForm::SmallFlatBand);
    // Where the processor allows and the vertices are the pipeline's plain copies, a group pass
    // (flat_avx2.cpp, flat_avx512.cpp) takes the facing test, the range tests and the set-up of
    // four or eight triangles at once; each triangle is then drawn in its turn as below, so the
    // drawing order and every decision stay.
#if KESTRIN_WIDE_FORMS
    const bool shapeTableBand = UseAvx2() && FastFormOn(FastForm::FlatTableBand);
    const bool avx512Rows = UseAvx512() && FastFormOn(FastForm::Avx512FlatBandRows);
    constexpr bool kPlainPositions = std::is_same_v<V, PreparedVertex>;
    const bool fourAtOnce = kPlainPositions && UseAvx2() && FastFormOn(FastForm::FourLaneFacing);
    const bool eightAtOnce = fourAtOnce && UseAvx512() && FastFormOn(FastForm::EightLaneFacing);
    const std::int32_t groupLanes = eightAtOnce ? kGroupLanes : kFacingLanes;
#else
    const std::int32_t groupLanes = kFacingLanes;
#endif
    for (std::int32_t t0 = 0; t0 < primitiveCount; t0 += groupLanes) {
        const std::int32_t lanes =
            primitiveCount - t0 < groupLanes ? primitiveCount - t0 : groupLanes;
        [[maybe_unused]] FacingGroup group;
        bool groupDecided = false;  // the group pass has decided every lane
#if KESTRIN_WIDE_FORMS
        if constexpr (kPlainPositions) {
            if (eightAtOnce) {
                group = flat::FacingOfEight(vertices, indices, t0, lanes, facingTest, signOnly,
                                            light, r);
                groupDecided = true;
            } else if (fourAtOnce) {
                group = flat::FacingOfFour(vertices, indices, t0, lanes, facingTest, signOnly,
                                           light, r);
                groupDecided = true;
            }
        }
#endif
        // The lanes to take, in order: where the group pass has decided, only the drawn ones.
        unsigned pending = (1u << lanes) - 1u;
        if (groupDecided) {
            pending &= group.drawn;
        }
        while (pending != 0u) {
            const std::int32_t i = std::countr_zero(pending);
            pending &= pending - 1u;
            const std::int32_t t = t0 + i;
            const std::size_t base = static_cast<std::size_t>(t) * 3;
            const auto& pa = vertices[indices[base]].position;
            const auto& pb = vertices[indices[base + 1]].position;
            const auto& pc = vertices[indices[base + 2]].position;

            // The face normal is taken from the screen-space positions, (C − A) × (B − A):
            // clockwise on screen faces the viewer. It needs nothing from the edge walk, so the
            // facing test comes before any walk: the spans of a triangle that is not drawn would
            // never be filled, and walking them is wasted (they mean nothing after the draw either
            // way). It also comes before the range tests, since it drops far more faces; the tests
            // only decide together, and none of them touches anything.
            // Most faces are told apart by the cross product's sign alone (FacingTest); the square
            // root and the division of the normal are then made only for faces that are drawn.
            Corners corners;
            RowBand band;
            std::uint32_t colour;
            bool small;
            if (groupDecided) {
                corners = {{group.x[0][i], group.x[1][i], group.x[2][i]},
                           {group.y[0][i], group.y[1][i], group.y[2][i]}};
                band = {group.first[i], group.last[i]};
                colour = group.colour[i];
                small = smallBand && (group.small >> i & 1u) != 0u;
            } else {
                const Normal cross = FaceCrossOf(pa, pc, pb);
                Facing facing = signOnly ? facingTest.Of(cross) : Facing::Unsure;
                if (facing == Facing::Unsure) {
                    const Normal n = NormalizedOf(cross, SquaredLengthOf(cross));
                    facing = DotOf(n, view) < 0.0 ? Facing::Toward : Facing::Away;
                }
                if (facing != Facing::Toward) {
                    continue;  // facing away or edge-on (a zero-area face gives no direction)
                }

                if (!DepthRangeAccepts(pa.z, pb.z, pc.z)) {
                    continue;
                }
                // Screen range on absolute values: x = −100 counts as inside, as does |y| <
                // height.
                const bool xInside =
                    std::fabs(pa.x) < w || std::fabs(pb.x) < w || std::fabs(pc.x) < w;
                const bool yInside =
                    std::fabs(pa.y) < h || std::fabs(pb.y) < h || std::fabs(pc.y) < h;
                if (!xInside || !yInside) {
                    continue;
                }
                // Only now are coordinates truncated; those that would not fit an int skip the
                // triangle.
                if (!TriangleFitsInt32(pa, pb, pc)) {
                    continue;
                }

                band = TriangleRows(TruncateToInt32(pa.y), TruncateToInt32(pb.y),
                                    TruncateToInt32(pc.y), height);
                if (band.first > band.last) {
                    continue;  // every row is off the surface: nothing would be recorded or filled
                }
                corners = {{TruncateToInt32(pa.x), TruncateToInt32(pb.x), TruncateToInt32(pc.x)},
                           {TruncateToInt32(pa.y), TruncateToInt32(pb.y), TruncateToInt32(pc.y)}};
                small = smallBand && FitsSmallFlatBand(corners, width, height);
                colour = FaceColour(
                    ambient, diffuse,
                    static_cast<float>(DotOf(NormalizedOf(cross, SquaredLengthOf(cross)), light)));
            }
            if (!small) {
                ClearSpanRows(r, band);
                WalkDepthEdges(r, pa, pb, pc);
            }

            const auto fill = [&](const auto& rule) {
#if KESTRIN_WIDE_FORMS
                if constexpr (std::is_same_v<std::decay_t<decltype(rule)>, OpaqueStore>) {
                    if (small && shapeTableBand && band.last - band.first < flat::kTableBandRows) {
                        const float z[3] = {pa.z, pb.z, pc.z};
                        if (avx512Rows) {
                            flat::DrawSmallOpaqueBandAvx512(r, corners, z, band, rule.colour);
                        } else {
                            flat::DrawSmallOpaqueBandAvx2(r, corners, z, band, rule.colour);
                        }
                        return;
                    }
                }
#endif
                if (small) {
                    DrawSmallFlatBand(r, corners, pa, pb, pc, band, rule);
                } else {
                    FillBand(r, band, rule);
                }
            };
            if (a == 255u) {
                if (add) {
                    fill(Blended<BlendRule::NearerAdd>{colour, 255u});
                } else {
                    fill(OpaqueStore{colour});
                }
            } else if (add) {
                fill(Blended<BlendRule::ApartAdd>{colour, a});
            } else {
                fill(Blended<BlendRule::ApartBlend>{colour, a});
            }
        }
    }
}

template void DrawFlatTriangles(Renderer&, const Vertex*, const std::int32_t*, std::int32_t,
                                std::int32_t, std::int32_t);
template void DrawFlatTriangles(Renderer&, const PreparedVertex*, const std::int32_t*, std::int32_t,
                                std::int32_t, std::int32_t);

}  // namespace kestrin::raster

void Renderer::DrawFlat(const Vertex* vertices, const std::int32_t* indices,
                        std::int32_t primitiveCount, std::int32_t additive, std::int32_t alpha) {
    kestrin::raster::DrawFlatTriangles(*this, vertices, indices, primitiveCount, additive, alpha);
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
