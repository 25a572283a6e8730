// Fuzz target: a Renderer on the headless backend drawing a fuzzer-chosen indexed triangle list
// with fuzzer-chosen surface size (1 to 512 each way), matrices, lights, draw mode, additive flag
// and alpha. Indices are always valid, which is the caller's side of the contract; every float may
// be anything, NaN and infinities included.
//
// Besides what the sanitizers catch, every input checks what must hold whatever the numbers are:
//  - the caller's vertex and index arrays are unchanged, bit for bit, and worldView is world ×
//    view;
//  - no depth becomes NaN, and every pixel's top byte is the clear colour's or 0;
//  - wireframe leaves the depth buffer alone; a mode without a rasterizer leaves everything alone;
//  - the picture does not depend on what the span buffers held before the call;
//  - wireframe and opaque drawing are idempotent: the same call again changes nothing;
//  - a renderer whose surface failed draws nothing and can make its surface later;
//  - every GDI object is released once the renderers are deleted.
//
// Time: nothing is clipped, so the rasterizers walk every edge and row in full however far off
// the surface they reach; the design allows that. An input whose triangles would walk more than
// kWorkBudget pixels is not drawn, so the fuzzer stays fast. Coordinates the rasterizers skip
// (NaN, infinities, beyond int32) cost nothing and are always drawn.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/vertex.h"
#include "platform/headless/headless.h"
#include "render/renderer.h"
#include "vertex_bits.h"

namespace {

using kestrin::fuzz::Fail;
using kestrin::fuzz::FloatFromBits;
using kestrin::fuzz::FuzzInput;

constexpr std::int32_t kMaxSide = 512;
constexpr std::int32_t kMaxVertices = 64;
constexpr std::int32_t kMaxTriangles = 64;
constexpr double kWorkBudget = 2.0 * 1024 * 1024;  // pixels walked per draw call
constexpr float kEmptyDepth = 10000.0f;

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

enum class Slot { World, View, Projection, Viewport };

Vector3 ReadVector(FuzzInput& in) {
    const float x = in.Float();
    const float y = in.Float();
    const float z = in.Float();
    return Vector3(x, y, z);
}

// One transform builder with fuzzed arguments.
void Build(FuzzInput& in, std::uint8_t which, Matrix4& m) {
    switch (which % 10) {
        case 0:
            m.SetIdentity();
            break;
        case 1: {
            const Vector3 s = ReadVector(in);
            m.SetScaling(s.x, s.y, s.z);
            break;
        }
        case 2:
            m.SetRotationX(in.Float());
            break;
        case 3:
            m.SetRotationY(in.Float());
            break;
        case 4:
            m.SetRotationZ(in.Float());
            break;
        case 5: {
            const Vector3 t = ReadVector(in);
            m.SetTranslation(t.x, t.y, t.z);
            break;
        }
        case 6: {
            const float zNear = in.Float();
            const float zFar = in.Float();
            const float fovX = in.Float();
            const float fovY = in.Float();
            m.SetPerspective(zNear, zFar, fovX, fovY);
            break;
        }
        case 7: {
            const float x = in.Float();
            const float y = in.Float();
            const float w = in.Float();
            const float h = in.Float();
            m.SetViewportMatrix(x, y, w, h);
            break;
        }
        case 8: {
            const Vector3 eye = ReadVector(in);
            const Vector3 at = ReadVector(in);
            const Vector3 up = ReadVector(in);
            m.SetLookAt(eye, at, up);
            break;
        }
        default:
            for (auto& row : m.m) {
                for (float& v : row) {
                    v = in.Float();
                }
            }
            break;
    }
}

// What the demo scene puts into each slot (the world transform at a fuzzed angle).
void BuildDemo(FuzzInput& in, Slot slot, std::int32_t width, std::int32_t height, Matrix4& m) {
    switch (slot) {
        case Slot::World: {
            const float theta = in.Float();
            Matrix4 step;
            m.SetScaling(15.0f, 15.0f, 15.0f);
            step.SetRotationY(theta);
            m = m.Multiply(step);
            step.SetRotationX(theta);
            m = m.Multiply(step);
            step.SetRotationZ(theta);
            m = m.Multiply(step);
            step.SetTranslation(0.0f, 0.0f, 30.0f);
            m = m.Multiply(step);
            break;
        }
        case Slot::View:
            m.SetLookAt(Vector3(0.0f, 0.0f, -10.0f), Vector3(0.0f, 0.0f, 0.0f),
                        Vector3(0.0f, 1.0f, 0.0f));
            break;
        case Slot::Projection:
            m.SetPerspective(0.0f, 1000.0f, 1.0471976f, 1.0471976f);
            break;
        case Slot::Viewport:
            m.SetViewportMatrix(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
            break;
    }
}

Matrix4 ReadMatrix(FuzzInput& in, Slot slot, std::int32_t width, std::int32_t height) {
    const std::uint8_t selector = in.Byte();
    Matrix4 m;
    const int kind = selector % 16;
    if (kind < 10) {
        Build(in, selector / 16, m);
    } else if (kind < 13) {
        Matrix4 rhs;
        Build(in, selector / 16, m);
        Build(in, in.Byte(), rhs);
        m = m.Multiply(rhs);
    } else {
        BuildDemo(in, slot, width, height, m);
    }
    return m;
}

struct DrawCall {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint8_t lifecycle = 0;
    std::int32_t mode = Flat;
    std::int32_t additive = 0;
    std::int32_t alpha = 255;
    std::uint32_t clearColour = 0;
    Matrix4 world, view, projection, viewport;
    bool setLight[4] = {false, false, false, false};  // viewDir, lightDir, ambient, diffuse
    Vector3 light[4];
    std::vector<Vertex> vertices;
    std::vector<std::int32_t> indices;
    std::int32_t primitiveCount = 0;
};

DrawCall ReadDrawCall(FuzzInput& in) {
    DrawCall c;
    c.width = 1 + in.U16() % kMaxSide;
    c.height = 1 + in.U16() % kMaxSide;
    c.lifecycle = in.Byte();
    const std::uint8_t mode = in.Byte();
    static constexpr std::int32_t kModes[] = {Wireframe, Flat, Gouraud, 1};
    c.mode = mode < 240 ? kModes[mode % 4] : in.I32();
    c.additive = in.I32();
    c.alpha = in.I32();
    c.clearColour = in.U32();
    c.world = ReadMatrix(in, Slot::World, c.width, c.height);
    c.view = ReadMatrix(in, Slot::View, c.width, c.height);
    c.projection = ReadMatrix(in, Slot::Projection, c.width, c.height);
    c.viewport = ReadMatrix(in, Slot::Viewport, c.width, c.height);
    const std::uint8_t lights = in.Byte();
    for (int k = 0; k < 4; ++k) {
        c.setLight[k] = (lights >> k) & 1;
        if (c.setLight[k]) {
            c.light[k] = ReadVector(in);
        }
    }

    const std::int32_t vertexCount = in.Byte() % (kMaxVertices + 1);
    c.primitiveCount = vertexCount == 0 ? 0 : in.Byte() % (kMaxTriangles + 1);
    c.vertices.resize(static_cast<std::size_t>(vertexCount));
    for (Vertex& v : c.vertices) {
        v.position.x = in.Float();
        v.position.y = in.Float();
        v.position.z = in.Float();
        v.position.w = in.Float();
        if (in.Byte() & 1) {  // a caller may hand over normals and colours of its own
            v.normal = ReadVector(in);
            v.normalCount = in.I32();
            v.r = in.I32();
            v.g = in.I32();
            v.b = in.I32();
            v.lit = in.Byte();
        }
    }
    c.indices.resize(static_cast<std::size_t>(c.primitiveCount) * 3);
    for (std::int32_t& index : c.indices) {
        index = in.Byte() % vertexCount;
    }
    return c;
}

// The screen position DrawPrimitives hands a rasterizer, computed the way it computes it.
Vector4 Prepared(const Vector4& model, const Matrix4& worldView, const DrawCall& c) {
    Vector4 p = model.Transform(worldView).Transform(c.projection);
    const double inverseW = 1.0 / static_cast<double>(p.w);
    p.x = static_cast<float>(p.x * inverseW);
    p.y = static_cast<float>(p.y * inverseW);
    p.w = 1.0f;
    return p.Transform(c.viewport);
}

bool FitsInt32(float v) {
    return v >= -2147483648.0f && v < 2147483648.0f;
}

// Pixels a rasterizer walks for one triangle: its three edges, and for the filling modes every
// column of every row from the leftmost point to the surface's right edge. Skipped triangles cost
// nothing. An overestimate: walks stop early once they leave the surface's rows for good.
double TriangleWork(const Vector4& a, const Vector4& b, const Vector4& c, const DrawCall& call) {
    const Vector4* p[3] = {&a, &b, &c};
    double x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        if (!FitsInt32(p[k]->x) || !FitsInt32(p[k]->y)) {
            return 0.0;
        }
        x[k] = std::trunc(static_cast<double>(p[k]->x));
        y[k] = std::trunc(static_cast<double>(p[k]->y));
    }
    double work = 0.0;
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        work += std::max(std::fabs(x[n] - x[k]), std::fabs(y[n] - y[k])) + 1.0;
    }
    if (call.mode == Flat || call.mode == Gouraud) {
        const double rows = std::min<double>(
            call.height, *std::max_element(y, y + 3) - *std::min_element(y, y + 3) + 1.0);
        const double right = std::min<double>(call.width, *std::max_element(x, x + 3));
        const double columns = std::max(0.0, right - *std::min_element(x, x + 3) + 1.0);
        work += rows * columns + call.height;
    }
    return work;
}

bool WithinBudget(const DrawCall& c) {
    Matrix4 worldView;
    worldView = worldView.Multiply(c.world);
    worldView = worldView.Multiply(c.view);
    std::vector<Vector4> screen;
    screen.reserve(c.vertices.size());
    for (const Vertex& v : c.vertices) {
        screen.push_back(Prepared(v.position, worldView, c));
    }
    double work = 0.0;
    for (std::int32_t t = 0; t < c.primitiveCount; ++t) {
        const std::int32_t* i = &c.indices[static_cast<std::size_t>(t) * 3];
        work += TriangleWork(screen[i[0]], screen[i[1]], screen[i[2]], c);
        if (work > kWorkBudget) {
            return false;
        }
    }
    return true;
}

void Configure(Renderer& r, const DrawCall& c) {
    r.world = c.world;
    r.view = c.view;
    r.projection = c.projection;
    r.viewport = c.viewport;
    Vector3* targets[4] = {&r.viewDir, &r.lightDir, &r.ambient, &r.diffuse};
    for (int k = 0; k < 4; ++k) {
        if (c.setLight[k]) {
            *targets[k] = c.light[k];
        }
    }
}

// Fills all ten span buffers with one bit pattern, as stale data from anywhere would look.
void Scribble(Renderer& r, std::uint32_t pattern) {
    for (std::int32_t y = 0; y < r.height; ++y) {
        r.spanLeftX[y] = static_cast<std::int32_t>(pattern);
        r.spanRightX[y] = static_cast<std::int32_t>(pattern ^ 0x5555u);
        for (float* buffer : {r.spanLeftZ, r.spanRightZ, r.spanLeftR, r.spanRightR, r.spanLeftG,
                              r.spanRightG, r.spanLeftB, r.spanRightB}) {
            buffer[y] = FloatFromBits(pattern);
        }
    }
}

std::vector<std::uint32_t> Pixels(const Renderer& r) {
    return {r.pixels, r.pixels + static_cast<std::size_t>(r.width) * r.height};
}

std::vector<std::uint32_t> DepthBits(const Renderer& r) {
    std::vector<std::uint32_t> bits(static_cast<std::size_t>(r.width) * r.height);
    std::memcpy(bits.data(), r.depthBuffer, bits.size() * sizeof(float));
    return bits;
}

bool SameBits(const Matrix4& a, const Matrix4& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

// One DrawPrimitives call with the checks that hold for every call.
void Draw(Renderer& r, const DrawCall& c) {
    const std::vector<Vertex> vertices = c.vertices;
    const std::vector<std::int32_t> indices = c.indices;

    r.DrawPrimitives(c.vertices.data(), static_cast<std::int32_t>(c.vertices.size()),
                     c.indices.data(), c.primitiveCount, c.mode, c.additive, c.alpha);

    Check(kestrin::fuzz::SameVertices(vertices, c.vertices.data()),
          "the caller's vertices changed");
    Check(c.indices == indices, "the caller's indices changed");
    Matrix4 worldView;
    worldView = worldView.Multiply(c.world);
    worldView = worldView.Multiply(c.view);
    Check(SameBits(r.worldView, worldView), "worldView is not world x view");
}

void CheckSurface(const Renderer& r, const DrawCall& c) {
    const std::uint32_t clearTop = c.clearColour & 0xFF000000u;
    const std::size_t count = static_cast<std::size_t>(r.width) * r.height;
    const bool drawsDepth = c.mode == Flat || c.mode == Gouraud;
    const bool drawsPixels = drawsDepth || c.mode == Wireframe;
    const std::uint32_t clearPixel = (c.clearColour & 0xFF00FF00u) |
                                     ((c.clearColour & 0xFFu) << 16) |
                                     ((c.clearColour >> 16) & 0xFFu);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t top = r.pixels[i] & 0xFF000000u;
        Check(top == clearTop || top == 0, "a pixel's top byte was written");
        Check(!std::isnan(r.depthBuffer[i]), "a depth became NaN");
        if (!drawsDepth) {
            Check(r.depthBuffer[i] == kEmptyDepth, "a mode without depth wrote depth");
        }
        if (!drawsPixels) {
            Check(r.pixels[i] == clearPixel, "a mode without a rasterizer drew");
        }
    }
}

void Run(const DrawCall& c) {
    kestrin::headless::Reset();
    const bool failFirstSurface = c.lifecycle & 1;
    if (failFirstSurface) {
        kestrin::headless::FailDibSections(1);
    }
    auto a = std::make_unique<Renderer>(nullptr, c.width, c.height);
    Configure(*a, c);
    if (failFirstSurface) {
        Check(a->memoryDC == nullptr && a->depthBuffer == nullptr && a->spanLeftX == nullptr,
              "a failed surface left buffers behind");
        Check(kestrin::headless::MessageBoxes().size() == 1, "no single error box");
        a->Clear(c.clearColour);
        Draw(*a, c);  // nothing to draw into: must do nothing, and still rebuild worldView
        a->DestroySurface();
        Check(a->CreateSurface() == 1, "the surface could not be made after a failure");
    }
    Check(a->memoryDC != nullptr, "no surface");
    if (c.lifecycle & 2) {
        a->DestroySurface();
        a->DestroySurface();
        Check(a->CreateSurface() == 1, "the surface could not be made again");
        Check(a->CreateSurface() == 0, "a second surface was made over the first");
    }
    if (c.lifecycle & 4) {
        a->SetupFont();  // replaces the font; the old one must not leak
    }

    if (!WithinBudget(c)) {
        a.reset();
        Check(kestrin::headless::LiveGdiObjects().Total() == 0, "GDI objects outlive the renderer");
        return;
    }

    auto b = std::make_unique<Renderer>(nullptr, c.width, c.height);
    Check(b->memoryDC != nullptr, "no surface");
    Configure(*b, c);
    a->Clear(c.clearColour);
    b->Clear(c.clearColour);
    // Stale rows look like a row from elsewhere: NaN depths and columns far right in one, tiny
    // depths and columns on the surface in the other (not far left: a row that did start far
    // left would be walked for a long time, and the difference is what should show).
    Scribble(*a, 0x7FC00001u);
    Scribble(*b, 0x00000003u);

    Draw(*a, c);
    Draw(*b, c);
    CheckSurface(*a, c);
    const std::vector<std::uint32_t> pixels = Pixels(*a);
    const std::vector<std::uint32_t> depths = DepthBits(*a);
    Check(Pixels(*b) == pixels && DepthBits(*b) == depths,
          "the picture depends on what the span buffers held before");

    const bool opaque = c.mode == Gouraud || (c.mode == Flat && (c.alpha & 0xFF) == 255);
    if (c.mode == Wireframe || opaque) {
        Draw(*a, c);
        Check(Pixels(*a) == pixels && DepthBits(*a) == depths,
              "drawing the same call again changed the picture");
    }

    a.reset();
    b.reset();
    Check(kestrin::headless::LiveGdiObjects().Total() == 0, "GDI objects outlive the renderer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    Run(ReadDrawCall(in));
    return 0;
}
