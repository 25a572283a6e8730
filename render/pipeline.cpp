// The draw pipeline: world × view, a private working copy of the vertices carried through
// view space, Gouraud vertex lighting, projection, the perspective divide and the viewport, then
// the rasterizer of the draw mode.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

void Renderer::SetViewport(float x, float y, float width, float height) {
    viewport.SetViewportMatrix(x, y, width, height);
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

namespace {

using kestrin::raster::LitChannel;
using kestrin::raster::PreparedPosition;
using kestrin::raster::PreparedVertex;

// A matrix's elements widened to double once per call, for the per-vertex products.
struct WideMatrix {
    double m[4][4];
    explicit WideMatrix(const Matrix4& from) {
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                m[row][col] = from.m[row][col];
            }
        }
    }
};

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

// Vertex normals and lighting of the Gouraud mode, on the view-space copy.
void LightVertices(const Renderer& r, PreparedVertex* copy, std::int32_t vertexCount,
                   const std::int32_t* indices, std::int32_t primitiveCount) {
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        const std::int32_t* triangle = indices + 3 * static_cast<std::ptrdiff_t>(t);
        const kestrin::raster::Normal n = kestrin::raster::FaceNormalOf(
            copy[triangle[0]].position, copy[triangle[1]].position, copy[triangle[2]].position);
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) {
            // Zero area (or a vertex at infinity): no direction to add. Adding the NaN would
            // turn every neighbour's normal, and so its lighting, into NaN.
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            PreparedVertex& v = copy[triangle[k]];
            // Vector3::Add: each component summed in double, rounded once.
            v.normal.x = static_cast<float>(static_cast<double>(v.normal.x) + n.x);
            v.normal.y = static_cast<float>(static_cast<double>(v.normal.y) + n.y);
            v.normal.z = static_cast<float>(static_cast<double>(v.normal.z) + n.z);
            if (v.normalCount < std::numeric_limits<std::int32_t>::max()) {
                v.normalCount += 1;  // saturates rather than overflow on a wild caller count
            }
        }
    }
    // Vector3::Dot of a direction with a normal: x, y and z products summed in double, in order.
    auto dot = [](const Vector3& a, const kestrin::raster::PreparedNormal& n) {
        return static_cast<double>(a.x) * n.x + static_cast<double>(a.y) * n.y +
               static_cast<double>(a.z) * n.z;
    };
    for (std::int32_t i = 0; i < vertexCount; ++i) {
        PreparedVertex& v = copy[i];
        if (v.normalCount <= 0) {
            continue;  // unused vertices keep the caller's normal, colours and lit
        }
        // The average is not renormalized: where the faces disagree it is shorter than 1,
        // and the vertex is lit more weakly.
        const double inverse = 1.0 / static_cast<double>(v.normalCount);
        v.normal.x = static_cast<float>(v.normal.x * inverse);
        v.normal.y = static_cast<float>(v.normal.y * inverse);
        v.normal.z = static_cast<float>(v.normal.z * inverse);

        if (!(dot(r.viewDir, v.normal) < 0.0)) {
            v.lit = 0;  // facing away (or edge-on): colours unchanged
            continue;
        }
        v.lit = 1;
        const double d = dot(r.lightDir, v.normal);
        v.r = static_cast<std::int32_t>(LitChannel(r.ambient.x, r.diffuse.x, d));
        v.g = static_cast<std::int32_t>(LitChannel(r.ambient.y, r.diffuse.y, d));
        v.b = static_cast<std::int32_t>(LitChannel(r.ambient.z, r.diffuse.z, d));
    }
}

}  // namespace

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

    // The one allocation of the call; the caller's vertices are only ever read. The copy holds
    // every field of every vertex, as plain data (see render/prepared_vertex.h).
    std::unique_ptr<PreparedVertex[]> copy(
        new (std::nothrow) PreparedVertex[static_cast<std::size_t>(vertexCount)]);
    if (copy == nullptr) {
        return;
    }
    const WideMatrix toView(worldView);
    for (std::int32_t i = 0; i < vertexCount; ++i) {
        const Vertex& from = vertices[i];
        PreparedVertex& v = copy[i];
        const PreparedPosition model{from.position.x, from.position.y, from.position.z,
                                     from.position.w};
        v.position = Transform(model, toView);  // to view space, w included
        v.normal = {from.normal.x, from.normal.y, from.normal.z};
        v.normalCount = from.normalCount;
        v.r = from.r;
        v.g = from.g;
        v.b = from.b;
        v.lit = from.lit;
    }

    if (mode == Gouraud) {
        LightVertices(*this, copy.get(), vertexCount, indices, primitiveCount);
    }

    const WideMatrix toClip(projection);
    const WideMatrix toPixels(viewport);
    for (std::int32_t i = 0; i < vertexCount; ++i) {
        PreparedPosition p = Transform(copy[i].position, toClip);
        // Perspective divide of x and y only: z stays the projected depth the rasterizers test.
        // w ≤ 0 (at or behind the eye) is not clipped; the rasterizers reject what it yields.
        const double inverseW = 1.0 / static_cast<double>(p.w);
        p.x = static_cast<float>(p.x * inverseW);
        p.y = static_cast<float>(p.y * inverseW);
        p.w = 1.0f;
        copy[i].position = Transform(p, toPixels);  // x, y in pixels, y downwards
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
