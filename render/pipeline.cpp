// The draw pipeline: world × view, a private working copy of the vertices carried through
// view space, Gouraud vertex lighting, projection, the perspective divide and the viewport, then
// the rasterizer of the draw mode.
//
// Without lighting, nothing needs all vertices at once, so each vertex goes from model space to
// pixels in one step. Gouraud lighting reads the view-space positions of every triangle's
// vertices, so there the view-space pass runs over all vertices first, then the face normals,
// then one pass lights and projects each vertex.
//
// The per-vertex stages (transforms, divide, lighting) and the face normals have packed forms
// (render/fast_forms.h): two vertices, or two triangles, a step in pipeline_sse2.cpp, and screen
// positions eight a step in pipeline_avx512.cpp, each lane doing exactly the multiplications,
// additions, square roots and divisions of the plain passes here in their order, so every bit is
// theirs. This file reads in order: the transforms, the plain passes, then which form runs.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"
#include "render/pipeline_stages.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

void Renderer::SetViewport(float x, float y, float viewWidth, float viewHeight) {
    viewport.SetViewportMatrix(x, y, viewWidth, viewHeight);
}

Vector3 Renderer::FaceNormal(Vector4 a, Vector4 b, Vector4 c) {
    // Edges from a, over x, y and z only; each difference is rounded once into its field.
    const Vector3 e1(static_cast<float>(static_cast<double>(b.x) - a.x),
                     static_cast<float>(static_cast<double>(b.y) - a.y),
                     static_cast<float>(static_cast<double>(b.z) - a.z));
    const Vector3 e2(static_cast<float>(static_cast<double>(c.x) - a.x),
                     static_cast<float>(static_cast<double>(c.y) - a.y),
                     static_cast<float>(static_cast<double>(c.z) - a.z));
    Vector3 n;
    n.Cross(e1, e2);
    n.Normalize();  // a zero-area triangle gives NaN here; callers decide what that means
    return n;
}

namespace kestrin::raster::pipeline {

namespace {

// Vector4::Transform's arithmetic: p as a row times m, each output summed in double over the rows
// in order 0 to 3 and rounded to float once.
inline PreparedPosition Transform(const PreparedPosition& p, const WideMatrix& w) {
    const double x = p.x;
    const double y = p.y;
    const double z = p.z;
    const double h = p.w;
    PreparedPosition out;
    out.x = static_cast<float>(x * w.m[0][0] + y * w.m[1][0] + z * w.m[2][0] + h * w.m[3][0]);
    out.y = static_cast<float>(x * w.m[0][1] + y * w.m[1][1] + z * w.m[2][1] + h * w.m[3][1]);
    out.z = static_cast<float>(x * w.m[0][2] + y * w.m[1][2] + z * w.m[2][2] + h * w.m[3][2]);
    out.w = static_cast<float>(x * w.m[0][3] + y * w.m[1][3] + z * w.m[2][3] + h * w.m[3][3]);
    return out;
}

inline PreparedPosition ToView(const Vector4& model, const Stages& s) {
    return Transform({model.x, model.y, model.z, model.w}, s.toView);
}

// Projection, perspective divide and viewport of a view-space position.
inline PreparedPosition ToScreen(const PreparedPosition& view, const Stages& s) {
    PreparedPosition p = Transform(view, s.toClip);
    // Perspective divide of x and y only: z stays the projected depth the rasterizers test.
    // w ≤ 0 (at or behind the eye) is not clipped; the rasterizers reject what it yields.
    const double inverseW = 1.0 / static_cast<double>(p.w);
    p.x = static_cast<float>(p.x * inverseW);
    p.y = static_cast<float>(p.y * inverseW);
    p.w = 1.0f;
    return Transform(p, s.toPixels);  // x, y in pixels, y downwards
}

// The Gouraud copy before lighting: view-space positions, the caller's colours, and the lighting
// state started from the caller's normal and count.
inline void StartLighting(const Vertex& from, PreparedVertex& v, NormalSum& sum, double& count) {
    v.r = from.r;
    v.g = from.g;
    v.b = from.b;
    sum = {from.normal.x, from.normal.y, from.normal.z, 0.0f};
    count = from.normalCount;
}

// Adds the unit normal n of a triangle with finite normal to the sums of its three vertices.
// Vector3::Add sums each component in double and rounds once; double has more than twice float's
// precision plus two bits, so that rounding gives exactly the float sum the compiler forms.
inline void AddToVertices(const std::int32_t* triangle, const Normal& n, Lighting lighting) {
    for (int k = 0; k < 3; ++k) {
        NormalSum& sum = lighting.sums[triangle[k]];
        sum.x = static_cast<float>(static_cast<double>(sum.x) + n.x);
        sum.y = static_cast<float>(static_cast<double>(sum.y) + n.y);
        sum.z = static_cast<float>(static_cast<double>(sum.z) + n.z);
        sum.faces += 1.0f;
    }
}

// The face normal of one triangle from the view-space copy, added to its vertices unless it is
// not finite: zero area (or a vertex at infinity) gives no direction, and adding the NaN would
// turn every neighbour's normal, and so its lighting, into NaN.
inline void AddFaceNormal(const PreparedVertex* copy, const std::int32_t* triangle,
                          Lighting lighting) {
    const Normal n = FaceNormalOf(copy[triangle[0]].position, copy[triangle[1]].position,
                                  copy[triangle[2]].position);
    if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) {
        AddToVertices(triangle, n, lighting);
    }
}

// Vector3::Dot of a direction with a normal: x, y and z products summed in double, in order.
inline double Dot(const Vector3& a, const Normal& n) {
    return static_cast<double>(a.x) * n.x + static_cast<double>(a.y) * n.y +
           static_cast<double>(a.z) * n.z;
}

// A vertex's lighting from its normal sum: the average of the faces that met there, and where
// that average faces the viewer, the lit colours. Vertices no face reached (count ≤ 0) keep the
// caller's colours, as do vertices facing away or edge-on.
inline void LightVertex(const Renderer& r, const NormalSum& sum, double count, PreparedVertex& v) {
    if (!(count > 0.0)) {
        return;
    }
    // The average is not renormalized: where the faces disagree it is shorter than 1, and the
    // vertex is lit more weakly.
    const double inverse = 1.0 / (count < kMostFaces ? count : kMostFaces);
    const Normal n{static_cast<float>(sum.x * inverse), static_cast<float>(sum.y * inverse),
                   static_cast<float>(sum.z * inverse)};
    if (!(Dot(r.viewDir, n) < 0.0)) {
        return;  // facing away (or edge-on): colours unchanged
    }
    const double d = Dot(r.lightDir, n);
    v.r = static_cast<std::int32_t>(LitChannel(r.ambient.x, r.diffuse.x, d));
    v.g = static_cast<std::int32_t>(LitChannel(r.ambient.y, r.diffuse.y, d));
    v.b = static_cast<std::int32_t>(LitChannel(r.ambient.z, r.diffuse.z, d));
}

}  // namespace

void ScreenPositionsPlain(const Vertex* from, std::int32_t count, const Stages& s,
                          PreparedVertex* copy) {
    for (std::int32_t i = 0; i < count; ++i) {
        copy[i].position = ToScreen(ToView(from[i].position, s), s);
    }
}

void ViewPositionsPlain(const Vertex* from, std::int32_t count, const Stages& s,
                        PreparedVertex* copy, Lighting lighting) {
    for (std::int32_t i = 0; i < count; ++i) {
        copy[i].position = ToView(from[i].position, s);
        StartLighting(from[i], copy[i], lighting.sums[i], lighting.counts[i]);
    }
}

void AddFaceNormalsPlain(const PreparedVertex* copy, const std::int32_t* indices,
                         std::int32_t primitiveCount, Lighting lighting) {
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        AddFaceNormal(copy, indices + 3 * static_cast<std::ptrdiff_t>(t), lighting);
    }
}

// From vertex first on; copy points at that vertex.
void LightAndProjectPlain(const Renderer& r, std::int32_t count, const Stages& s,
                          PreparedVertex* copy, Lighting lighting, std::int32_t first) {
    for (std::int32_t i = 0; i < count; ++i) {
        const NormalSum& sum = lighting.sums[first + i];
        LightVertex(r, sum, lighting.counts[first + i] + sum.faces, copy[i]);
        copy[i].position = ToScreen(copy[i].position, s);
    }
}

namespace {

// Which per-vertex form runs this call.
enum class VertexForm { Plain, Packed };

VertexForm ChooseVertexForm() {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedVertices)) {
        return VertexForm::Packed;
    }
#endif
    return VertexForm::Plain;
}

void ScreenPositions(VertexForm form, const Vertex* from, std::int32_t count, const Stages& s,
                     PreparedVertex* copy) {
    switch (form) {
#if defined(__SSE2__)
        case VertexForm::Packed:
#if KESTRIN_WIDE_FORMS
            if (UseAvx512() && FastFormOn(FastForm::Avx512Vertices)) {
                ScreenPositionsAvx512(from, count, s, copy);
                return;
            }
#endif
            ScreenPositionsPacked(from, count, s, copy);
            return;
#endif
        default:
            ScreenPositionsPlain(from, count, s, copy);
            return;
    }
}

void AddFaceNormalsRun(const PreparedVertex* copy, const std::int32_t* indices,
                       std::int32_t primitiveCount, Lighting lighting) {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedNormals)) {
        AddFaceNormalsPacked(copy, indices, primitiveCount, lighting);
        return;
    }
#endif
    AddFaceNormalsPlain(copy, indices, primitiveCount, lighting);
}

// The face normals of every triangle, in runs short enough for the sums' float face counts: after
// each run but the last the counts move into the double ones. A vertex gains at most one face per
// triangle (one that names a vertex twice has zero area, and its normal is not added), so no float
// count passes 2^24 within a run.
void AddFaceNormals(const PreparedVertex* copy, std::int32_t vertexCount,
                    const std::int32_t* indices, std::int32_t primitiveCount, Lighting lighting) {
    const std::int32_t run = g_facesPerRun;
    for (std::int32_t done = 0; done < primitiveCount;) {
        const std::int32_t triangles = primitiveCount - done < run ? primitiveCount - done : run;
        AddFaceNormalsRun(copy, indices + 3 * static_cast<std::ptrdiff_t>(done), triangles,
                          lighting);
        done += triangles;
        if (done < primitiveCount) {
            for (std::int32_t i = 0; i < vertexCount; ++i) {
                lighting.counts[i] += lighting.sums[i].faces;
                lighting.sums[i].faces = 0.0f;
            }
        }
    }
}

// The Gouraud copy: view space for every vertex, the face normals summed at the vertices, then
// each vertex lit and projected.
void LitScreenPositions(const Renderer& r, VertexForm form, const Vertex* from, std::int32_t count,
                        const std::int32_t* indices, std::int32_t primitiveCount, const Stages& s,
                        PreparedVertex* copy, Lighting lighting) {
    switch (form) {
#if defined(__SSE2__)
        case VertexForm::Packed:
            ViewPositionsPacked(from, count, s, copy, lighting);
            AddFaceNormals(copy, count, indices, primitiveCount, lighting);
            LightAndProjectPacked(r, count, s, copy, lighting);
            return;
#endif
        default:
            ViewPositionsPlain(from, count, s, copy, lighting);
            AddFaceNormals(copy, count, indices, primitiveCount, lighting);
            LightAndProjectPlain(r, count, s, copy, lighting, 0);
            return;
    }
}

}  // namespace

}  // namespace kestrin::raster::pipeline

bool kestrin::raster::PrepareVertices(const Renderer& r, const Vertex* vertices, std::int32_t count,
                                      const std::int32_t* indices, std::int32_t primitiveCount,
                                      bool lit, PreparedVertex* out) {
    using namespace pipeline;
    const Stages stages{WideMatrix(r.worldView), WideMatrix(r.projection), WideMatrix(r.viewport)};
    const VertexForm form = ChooseVertexForm();
    if (!lit) {
        ScreenPositions(form, vertices, count, stages, out);
        return true;
    }
    const std::size_t size = static_cast<std::size_t>(count);
    const std::unique_ptr<NormalSum[]> sums(new (std::nothrow) NormalSum[size]);
    const std::unique_ptr<double[]> counts(new (std::nothrow) double[size]);
    if (sums == nullptr || counts == nullptr) {
        return false;
    }
    const Lighting lighting{sums.get(), counts.get()};
    LitScreenPositions(r, form, vertices, count, indices, primitiveCount, stages, out, lighting);
    return true;
}

namespace {

thread_local std::uint64_t t_drawCallsSkippedForMemory = 0;

}  // namespace

std::uint64_t DrawCallsSkippedForMemory() {
    return t_drawCallsSkippedForMemory;
}

void Renderer::DrawPrimitives(const Vertex* vertices, std::int32_t vertexCount,
                              const std::int32_t* indices, std::int32_t primitiveCount,
                              std::int32_t mode, std::int32_t additive, std::int32_t alpha) {
    // A point goes through world first, then view (row vectors).
    worldView.SetIdentity();
    worldView = worldView.Multiply(world);
    worldView = worldView.Multiply(view);

    if (!kestrin::raster::HasSurface(*this) || vertexCount < 0) {
        return;
    }

    // The copy, and for Gouraud its lighting state, are this call's only allocations; the
    // caller's vertices are only ever read (see render/prepared_vertex.h).
    std::unique_ptr<kestrin::raster::PreparedVertex[]> copy(
        new (std::nothrow) kestrin::raster::PreparedVertex[static_cast<std::size_t>(vertexCount)]);
    if (copy == nullptr ||
        !kestrin::raster::PrepareVertices(*this, vertices, vertexCount, indices, primitiveCount,
                                          mode == Gouraud, copy.get())) {
        ++t_drawCallsSkippedForMemory;  // PrepareVertices fails only for want of memory
        return;
    }

    switch (mode) {
        case Wireframe:
            kestrin::raster::DrawWireframeTriangles(*this, copy.get(), indices, primitiveCount);
            break;
        case Flat:
            kestrin::raster::DrawFlatTriangles(*this, copy.get(), indices, primitiveCount, additive,
                                               alpha);
            break;
        case Gouraud:
            kestrin::raster::DrawGouraudTriangles(*this, copy.get(), indices, primitiveCount);
            break;
        default:
            break;  // no such mode: transformed, nothing drawn
    }
}
