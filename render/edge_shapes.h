// Which steps of the midpoint walk (edge_walk.h) fall in which row of a short edge, and where.
// Private to render/.
//
// The steps a walk takes and where they land depend only on the edge's lengths dx and dy: an edge
// from (x0, y0) towards (x0 ± dx, y0 ± dy) visits the points of the walk from (0, 0) to (dx, dy),
// mirrored, and its end point, recorded at the end's own coordinates, is the mirror of (dx, dy)
// too. So a table built once by the walk itself gives, for each row of a short edge, the first
// and the last step that lies in it and their x offsets from the start.
#pragma once

#include <cstdint>

#include "render/edge_walk.h"

namespace kestrin::raster {

constexpr std::int32_t kShapeColumns = 16;  // shapes with dx below this
constexpr std::int32_t kShapeRows = 8;      // ... and dy below this

// For the j-th row from an edge's start: the first and the last step in it (0 to the major
// length; the last step is the end point) and the x offsets from the start there. Rows past the
// shape's dy hold 0. Entry is the stored width: bytes keep the table small; 32-bit entries make
// each row a 32-byte line that a lane lookup reads straight from memory.
template <typename Entry>
struct EdgeShapeOf {
    alignas(sizeof(Entry) * kShapeRows) Entry first[kShapeRows];
    alignas(sizeof(Entry) * kShapeRows) Entry last[kShapeRows];
    alignas(sizeof(Entry) * kShapeRows) Entry firstX[kShapeRows];
    alignas(sizeof(Entry) * kShapeRows) Entry lastX[kShapeRows];
};

template <typename Entry>
struct EdgeShapeTableOf {
    EdgeShapeOf<Entry> shape[kShapeColumns][kShapeRows];  // [dx][dy]

    EdgeShapeTableOf() : shape{} {
        // Notes each visited point's step and place.
        struct Notes {
            EdgeShapeOf<Entry>* s;
            std::int32_t k = 0;
            bool seen[kShapeRows] = {};
            void SetMajorLength(std::int64_t) {}
            void Record(std::int32_t x, std::int32_t y) { Note(x, y); }
            void Step() { ++k; }
            void RecordEnd(std::int32_t x, std::int32_t y) { Note(x, y); }
            void Note(std::int32_t x, std::int32_t y) {
                if (!seen[y]) {
                    seen[y] = true;
                    s->first[y] = static_cast<Entry>(k);
                    s->firstX[y] = static_cast<Entry>(x);
                }
                s->last[y] = static_cast<Entry>(k);
                s->lastX[y] = static_cast<Entry>(x);
            }
        };
        for (std::int32_t dx = 0; dx < kShapeColumns; ++dx) {
            for (std::int32_t dy = 0; dy < kShapeRows; ++dy) {
                Notes notes{&shape[dx][dy]};
                WalkEdgePoints<true>(0, 0, dx, dy, kShapeRows, notes);
            }
        }
    }
};

using EdgeShape = EdgeShapeOf<std::uint8_t>;
using EdgeShapeTable = EdgeShapeTableOf<std::uint8_t>;

}  // namespace kestrin::raster
