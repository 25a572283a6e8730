// What the flat rasterizer (flat.cpp) shares with its wider forms (flat_avx2.cpp,
// flat_avx512.cpp): the small band's limits, a triangle's truncated corners, what the facing pass
// decides of a group of triangles, and the wide files' entries. Private to render/.
//
// Each wide file is built for the baseline like the rest and gives every function of its own a
// target attribute; its entries below carry the same attribute, so calling one from baseline code
// is an ordinary call, never an inlined copy.
#pragma once

#include <cstdint>

#include "math/vector.h"
#include "render/cpu_features.h"
#include "render/edge_shapes.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

namespace kestrin::raster::flat {

// Triangles of few rows and columns, wholly on the surface, take the small band (flat.cpp).
constexpr std::int32_t kSmallFlatRows = 16;
constexpr std::int32_t kSmallFlatColumns = 16;  // a row's pixel count is at most this

// The triangle's truncated corners.
struct Corners {
    std::int32_t x[3];
    std::int32_t y[3];
};

// What the triangle loop decides of up to kGroupLanes consecutive triangles before drawing one,
// lane i for triangle t0 + i: bit i of drawn is set where it faces the viewer (as the one-lane
// facing test decides it), passes the depth and screen range tests, truncates into 32 bits and has
// a row on the surface; then its truncated corners, its rows on the surface, its face colour, and
// bit i of small where it fits the small band (FitsSmallFlatBand). The rest holds meaning only
// where drawn is set. The four-lane pass fills lanes 0 to 3, the eight-lane one all eight.
constexpr std::int32_t kFacingLanes = 4;
constexpr std::int32_t kGroupLanes = 8;
struct FacingGroup {
    std::int32_t x[3][kGroupLanes];
    std::int32_t y[3][kGroupLanes];
    std::int32_t first[kGroupLanes];
    std::int32_t last[kGroupLanes];
    std::uint32_t colour[kGroupLanes];
    unsigned drawn;
    unsigned small;
};

#if KESTRIN_WIDE_FORMS
// The facing pass over triangles t0 .. t0 + lanes − 1 of a PreparedVertex list (lanes 1 to 4, or
// 1 to 8): the cross products, facing shortcuts (when signOnly) and face light of every lane,
// then the loop's range tests, truncations, rows, band fit and face colour lane by lane. Lanes
// past lanes repeat triangle t0, so nothing past the index list is read; their answers are not
// used. Call only where UseAvx2 (four lanes) or UseAvx512 (eight) says the processor allows.
__attribute__((target("avx2"))) FacingGroup FacingOfFour(const PreparedVertex* v,
                                                         const std::int32_t* indices,
                                                         std::int32_t t0, std::int32_t lanes,
                                                         const FacingTest& test, bool signOnly,
                                                         const Vector3& light, const Renderer& r);
__attribute__((target("avx2,avx512f,avx512vl"))) FacingGroup FacingOfEight(
    const PreparedVertex* v, const std::int32_t* indices, std::int32_t t0, std::int32_t lanes,
    const FacingTest& test, bool signOnly, const Vector3& light, const Renderer& r);

// A small band of at most kTableBandRows rows (FitsSmallFlatBand holds) with the opaque rule,
// its spans formed from the edge shapes instead of walked (flat_table_rows.h): the same pixels
// and depths as the small band's walk and fill.
constexpr std::int32_t kTableBandRows = kShapeRows;
__attribute__((target("avx2"))) void DrawSmallOpaqueBandAvx2(Renderer& r, const Corners& c,
                                                             const float (&z)[3], RowBand band,
                                                             std::uint32_t colour);
__attribute__((target("avx2,avx512f,avx512vl,bmi2"))) void DrawSmallOpaqueBandAvx512(
    Renderer& r, const Corners& c, const float (&z)[3], RowBand band, std::uint32_t colour);
#endif

}  // namespace kestrin::raster::flat
