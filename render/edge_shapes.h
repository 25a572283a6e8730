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

// For the j-th row from an edge's start: the first and the last step in it (step[0] and step[1],
// 0 to the major length; the last step is the end point) and the x offsets from the start there
// (x[0] and x[1]). Rows past the shape's dy hold 0. Entry is the stored width: bytes keep the
// table small; 32-bit entries make each row a 32-byte line that a lane lookup reads straight from
// memory.
template <typename Entry>
struct EdgeShapeOf {
    alignas(sizeof(Entry) * kShapeRows) Entry step[2][kShapeRows];
    alignas(sizeof(Entry) * kShapeRows) Entry x[2][kShapeRows];
};

// Which of a shape's two steps gives a row's leftmost point and which its rightmost, for an edge
// moving right (x0 < x1) or not: x moves one way along an edge, so moving right the first step of
// a row is its leftmost, and moving left (or not at all) its rightmost. The choice is an index,
// not a branch: the direction changes from edge to edge and would be mispredicted.
template <typename Entry>
struct ShapeSides {
    const Entry* leftStep;
    const Entry* leftX;
    const Entry* rightStep;
    const Entry* rightX;
};
template <typename Entry>
inline ShapeSides<Entry> SidesOf(const EdgeShapeOf<Entry>& shape, bool rightward) {
    const int left = rightward ? 0 : 1;
    return {shape.step[left], shape.x[left], shape.step[1 - left], shape.x[1 - left]};
}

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
                    s->step[0][y] = static_cast<Entry>(k);
                    s->x[0][y] = static_cast<Entry>(x);
                }
                s->step[1][y] = static_cast<Entry>(k);
                s->x[1][y] = static_cast<Entry>(x);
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

// The table at each entry width, built when the program starts (a few hundred short walks), so
// a band reads it without the first-use check of a local static.
template <typename Entry>
inline const EdgeShapeTableOf<Entry> kEdgeShapes{};

}  // namespace kestrin::raster
