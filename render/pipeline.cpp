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
#include "render/raster.h"
#include "render/renderer.h"

namespace {

bool IsFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A lit channel: (−d × diffuse + ambient) × 255, truncated toward zero and clamped to 0..255.
// Clamping before the conversion gives the same bytes for every value an int holds and keeps
// huge or NaN light settings from reaching an undefined conversion (NaN gives 0).
std::int32_t LitChannel(double d, float diffuse, float ambient) {
    const double value = (-d * static_cast<double>(diffuse) + static_cast<double>(ambient)) * 255.0;
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 255.0) {
        return 255;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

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

    // The one allocation of the call; the caller's vertices are only ever read.
    std::unique_ptr<Vertex[]> copy(new (std::nothrow)
                                       Vertex[static_cast<std::size_t>(vertexCount)]);
    if (copy == nullptr) {
        return;
    }
    for (std::int32_t i = 0; i < vertexCount; ++i) {
        copy[i] = vertices[i];
        copy[i].position = copy[i].position.Transform(worldView);  // to view space, w included
    }

    if (mode == Gouraud) {
        for (std::int32_t t = 0; t < primitiveCount; ++t) {
            const std::int32_t* triangle = indices + 3 * static_cast<std::ptrdiff_t>(t);
            const Vector3 n = FaceNormal(copy[triangle[0]].position, copy[triangle[1]].position,
                                         copy[triangle[2]].position);
            if (!IsFinite(n)) {
                // Zero area (or a vertex at infinity): no direction to add. Adding the NaN would
                // turn every neighbour's normal, and so its lighting, into NaN.
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                Vertex& v = copy[triangle[k]];
                v.normal = v.normal.Add(n);
                if (v.normalCount < std::numeric_limits<std::int32_t>::max()) {
                    v.normalCount += 1;  // saturates rather than overflow on a wild caller count
                }
            }
        }
        for (std::int32_t i = 0; i < vertexCount; ++i) {
            Vertex& v = copy[i];
            if (v.normalCount <= 0) {
                continue;  // unused vertices keep the caller's normal, colours and lit
            }
            // The average is not renormalized: where the faces disagree it is shorter than 1,
            // and the vertex is lit more weakly.
            const double inverse = 1.0 / static_cast<double>(v.normalCount);
            v.normal.x = static_cast<float>(v.normal.x * inverse);
            v.normal.y = static_cast<float>(v.normal.y * inverse);
            v.normal.z = static_cast<float>(v.normal.z * inverse);

            if (!(viewDir.Dot(v.normal) < 0.0)) {
                v.lit = 0;  // facing away (or edge-on): colours unchanged
                continue;
            }
            v.lit = 1;
            const double d =
                lightDir.Dot(v.normal);  // −d is not clamped: lit from behind is darker
            v.r = LitChannel(d, diffuse.x, ambient.x);
            v.g = LitChannel(d, diffuse.y, ambient.y);
            v.b = LitChannel(d, diffuse.z, ambient.z);
        }
    }

    for (std::int32_t i = 0; i < vertexCount; ++i) {
        Vector4 p = copy[i].position.Transform(projection);
        // Perspective divide of x and y only: z stays the projected depth the rasterizers test.
        // w ≤ 0 (at or behind the eye) is not clipped; the rasterizers reject what it yields.
        const double inverseW = 1.0 / static_cast<double>(p.w);
        p.x = static_cast<float>(p.x * inverseW);
        p.y = static_cast<float>(p.y * inverseW);
        p.w = 1.0f;
        copy[i].position = p.Transform(viewport);  // x, y in pixels, y downwards
    }

    switch (mode) {
        case Wireframe:
            DrawWireframe(copy.get(), indices, primitiveCount);
            break;
        case Flat:
            DrawFlat(copy.get(), indices, primitiveCount, additive, alpha);
            break;
        case Gouraud:
            DrawGouraud(copy.get(), indices, primitiveCount);
            break;
        default:
            break;  // no such mode: transformed, nothing drawn
    }
}
