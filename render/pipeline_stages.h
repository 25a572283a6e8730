// What the draw pipeline (pipeline.cpp) shares with its packed forms (pipeline_sse2.cpp,
// pipeline_avx512.cpp): the call's matrices widened to double, Gouraud's lighting state, the
// plain per-vertex passes the packed ones finish their tails with, and the packed entries.
// Private to render/.
#pragma once

#include <cstdint>
#include <limits>

#include "math/matrix.h"
#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/prepared_vertex.h"
#include "render/renderer.h"

namespace kestrin::raster::pipeline {

// A matrix's elements widened to double once per call, for the per-vertex products: once each,
// and four times each in a row for the packed forms, which multiply a register of lanes by one
// element straight from memory.
struct WideMatrix {
    double m[4][4];
    alignas(32) double lanes[4][4][4];
    explicit WideMatrix(const Matrix4& from) {
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                m[row][col] = from.m[row][col];
                for (double& lane : lanes[row][col]) {
                    lane = from.m[row][col];
                }
            }
        }
    }
};

// The three matrices of a draw call.
struct Stages {
    WideMatrix toView;    // world × view
    WideMatrix toClip;    // projection
    WideMatrix toPixels;  // viewport
};

// Gouraud's lighting state beside the copy, one entry per vertex. The normal sum's fourth float
// counts the faces added to it, so a face adds its normal and its count in one packed step; a
// float counts them exactly up to 2^24, and AddFaceNormals moves them into the double count
// before more could have come. The vertex's count is that double plus the faces, held to int
// range only when read, as an int counter that stopped there would be: it starts at the caller's
// normalCount and grows by at most one per triangle, so a double holds it exactly (below 2^33) and
// the packed lighting reads it as it is.
struct NormalSum {
    float x;
    float y;
    float z;
    float faces;
};

// Passed by value: pointers held in locals, so no store through a sum can make the compiler load
// them again. counts holds the caller's normalCount and the faces moved out of the sums.
struct Lighting {
    NormalSum* sums;
    double* counts;
};

// The largest face count a vertex's average divides by: an int counter would stop there.
constexpr double kMostFaces = std::numeric_limits<std::int32_t>::max();

// The plain passes (pipeline.cpp), each over vertices or triangles from the first given.
// Model space to pixels, for the flat and wireframe rasterizers, which read positions only.
void ScreenPositionsPlain(const Vertex* from, std::int32_t count, const Stages& s,
                          PreparedVertex* copy);
// Model to view space, with the lighting state started from the caller's normals and counts.
void ViewPositionsPlain(const Vertex* from, std::int32_t count, const Stages& s,
                        PreparedVertex* copy, Lighting lighting);
// The face normals added to their vertices' sums.
void AddFaceNormalsPlain(const PreparedVertex* copy, const std::int32_t* indices,
                         std::int32_t primitiveCount, Lighting lighting);
// Each vertex lit from its sum and projected, from vertex first on; copy points at that vertex.
void LightAndProjectPlain(const Renderer& r, std::int32_t count, const Stages& s,
                          PreparedVertex* copy, Lighting lighting, std::int32_t first);

#if defined(__SSE2__)
// The same passes two vertices or two triangles a step (pipeline_sse2.cpp).
void ScreenPositionsPacked(const Vertex* from, std::int32_t count, const Stages& s,
                           PreparedVertex* copy);
void ViewPositionsPacked(const Vertex* from, std::int32_t count, const Stages& s,
                         PreparedVertex* copy, Lighting lighting);
void AddFaceNormalsPacked(const PreparedVertex* copy, const std::int32_t* indices,
                          std::int32_t primitiveCount, Lighting lighting);
void LightAndProjectPacked(const Renderer& r, std::int32_t count, const Stages& s,
                           PreparedVertex* copy, Lighting lighting);
#endif

#if KESTRIN_WIDE_FORMS
// ScreenPositionsPacked eight vertices a step (pipeline_avx512.cpp); call only where UseAvx512
// says the processor allows.
__attribute__((target("avx2,avx512f,avx512vl"))) void ScreenPositionsAvx512(const Vertex* from,
                                                                            std::int32_t count,
                                                                            const Stages& s,
                                                                            PreparedVertex* copy);
#endif

}  // namespace kestrin::raster::pipeline
