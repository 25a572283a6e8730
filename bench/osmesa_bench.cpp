// The software-GL peer: the demo frame, the torus and the fill and blend scenes drawn by Mesa's
// off-screen OpenGL (OSMesa on llvmpipe), for a side-by-side comparison with kestrin's own
// renderer.
//
// Each scene uses the same geometry, transforms, light colours and clear colour as kestrin's
// benchmark of the same name: fixed-function lighting with one directional light and a global
// ambient of 0.2, the same 60° field of view on both axes, a depth test, back faces culled where
// kestrin's facing test drops them, and glFinish ending every frame. Where the two must differ:
// - GL's near plane must be positive, so it is 1 where kestrin's is 0 (the scenes start 20 units
//   out, so nothing is clipped by it);
// - GL lights each vertex, so flat-shaded meshes are sent with one copy of each vertex per
//   triangle, carrying the face normal (kestrin lights each triangle once from its corners);
// - the picture matches kestrin's in outline, not bit for bit (GL lights in eye space, rounds
//   colours to nearest and samples pixel centres).
//
// llvmpipe reads LP_NUM_THREADS when the context is made, so a thread setting is a separate run
// of this program (scripts/bench runs it with 0, one thread, and with the default).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>
// GL's headers define APIENTRY for their own declarations; the platform header that comes with
// the renderer defines it again, so GL's is dropped once it has done its work.
#undef APIENTRY
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/render_scenes.h"
#include "bench/scene_setup.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/cube_mesh.h"
#include "mesh/mesh.h"
#include "mesh/torus_mesh.h"

namespace kestrin::bench {
namespace {

OSMesaContext g_context = nullptr;

// Outlines of the same frame drawn by GL and by kestrin differ only along edges (GL samples pixel
// centres, kestrin truncates coordinates): about 0.3% of the demo frame, 1% of the filled torus
// and 4% of the wireframe one, whose gaps between lines fall differently. The cube's outline
// moves by 1.5% of the surface per 4° of turn and a mirrored picture differs by almost 4%, so the
// demo's bound catches a wrong rotation or handedness; the torus bounds catch a wrong scale or
// tilt, which moves the whole ring.
constexpr float kCompareAngle = 40.0f;
constexpr double kMaxDemoMismatch = 0.01;
constexpr double kMaxFilledTorusMismatch = 0.03;
constexpr double kMaxWireTorusMismatch = 0.08;

// A picture in our own memory that the context draws into: 0xAARRGGBB words (bytes blue, green,
// red, alpha), rows top-down like kestrin's surface.
class PeerSurface {
public:
    PeerSurface(std::int32_t width, std::int32_t height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height) {}

    // Makes this the context's colour buffer; the depth buffer is the context's own.
    bool Bind() {
        if (!OSMesaMakeCurrent(g_context, pixels_.data(), GL_UNSIGNED_BYTE, width_, height_)) {
            return false;
        }
        OSMesaPixelStore(OSMESA_Y_UP, 0);
        glViewport(0, 0, width_, height_);
        return true;
    }

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int64_t count() const { return static_cast<std::int64_t>(pixels_.size()); }
    const std::uint32_t* pixels() const { return pixels_.data(); }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint32_t> pixels_;
};

struct GlVertex {
    GLfloat position[3];
    GLfloat normal[3];
};

// A mesh in GL buffer objects, uploaded once and drawn as triangles.
class GlMesh {
public:
    GlMesh(const std::vector<GlVertex>& vertices, const std::vector<GLuint>& indices)
        : count_(static_cast<GLsizei>(indices.empty() ? vertices.size() : indices.size())),
          indexed_(!indices.empty()) {
        glGenBuffers(1, &vertexBuffer_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GlVertex)),
                     vertices.data(), GL_STATIC_DRAW);
        if (indexed_) {
            glGenBuffers(1, &indexBuffer_);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                         static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)), indices.data(),
                         GL_STATIC_DRAW);
        }
    }
    GlMesh(const GlMesh&) = delete;
    GlMesh& operator=(const GlMesh&) = delete;
    ~GlMesh() {
        glDeleteBuffers(1, &vertexBuffer_);
        if (indexed_) {
            glDeleteBuffers(1, &indexBuffer_);
        }
    }

    // Binds the buffers as the vertex and normal arrays; stays bound for every Draw after it.
    void Bind() const {
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, sizeof(GlVertex),
                        reinterpret_cast<const void*>(offsetof(GlVertex, position)));
        glNormalPointer(GL_FLOAT, sizeof(GlVertex),
                        reinterpret_cast<const void*>(offsetof(GlVertex, normal)));
        if (indexed_) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        }
    }

    void Draw() const {
        if (indexed_) {
            glDrawElements(GL_TRIANGLES, count_, GL_UNSIGNED_INT, nullptr);
        } else {
            glDrawArrays(GL_TRIANGLES, 0, count_);
        }
    }

    // Triangles first .. first + count − 1 of an unindexed mesh.
    void DrawTriangles(GLint first, GLsizei count) const {
        glDrawArrays(GL_TRIANGLES, first * 3, count * 3);
    }

private:
    GLuint vertexBuffer_ = 0;
    GLuint indexBuffer_ = 0;
    GLsizei count_;
    bool indexed_;
};

struct Direction {
    double x, y, z;
};

Direction Unit(Direction d) {
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return length > 0.0 ? Direction{d.x / length, d.y / length, d.z / length} : d;
}

// (b − a) × (c − a): the outward normal of our meshes' triangles.
Direction FaceDirection(const Vector4& a, const Vector4& b, const Vector4& c) {
    const Direction e1{double{b.x} - a.x, double{b.y} - a.y, double{b.z} - a.z};
    const Direction e2{double{c.x} - a.x, double{c.y} - a.y, double{c.z} - a.z};
    return Unit({e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
}

GlVertex MakeVertex(const Vector4& p, Direction n) {
    return {{p.x, p.y, p.z},
            {static_cast<GLfloat>(n.x), static_cast<GLfloat>(n.y), static_cast<GLfloat>(n.z)}};
}

// One vertex per triangle corner, each with its triangle's normal: flat shading under GL's
// per-vertex lighting.
std::vector<GlVertex> FacetedVertices(const Mesh& mesh) {
    std::vector<GlVertex> out;
    out.reserve(static_cast<std::size_t>(mesh.primitiveCount) * 3);
    for (std::int32_t t = 0; t < mesh.primitiveCount; ++t) {
        const Vector4& a = mesh.vertices[mesh.indices[3 * t]].position;
        const Vector4& b = mesh.vertices[mesh.indices[3 * t + 1]].position;
        const Vector4& c = mesh.vertices[mesh.indices[3 * t + 2]].position;
        const Direction n = FaceDirection(a, b, c);
        out.push_back(MakeVertex(a, n));
        out.push_back(MakeVertex(b, n));
        out.push_back(MakeVertex(c, n));
    }
    return out;
}

// The mesh's own shared vertices, each with the average direction of the faces around it.
std::vector<GlVertex> SmoothVertices(const Mesh& mesh) {
    std::vector<Direction> sums(static_cast<std::size_t>(mesh.vertexCount), Direction{0, 0, 0});
    for (std::int32_t t = 0; t < mesh.primitiveCount; ++t) {
        const std::int32_t* corner = mesh.indices + 3 * t;
        const Direction n =
            FaceDirection(mesh.vertices[corner[0]].position, mesh.vertices[corner[1]].position,
                          mesh.vertices[corner[2]].position);
        for (int k = 0; k < 3; ++k) {
            Direction& sum = sums[static_cast<std::size_t>(corner[k])];
            sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
        }
    }
    std::vector<GlVertex> out;
    out.reserve(sums.size());
    for (std::int32_t i = 0; i < mesh.vertexCount; ++i) {
        out.push_back(
            MakeVertex(mesh.vertices[i].position, Unit(sums[static_cast<std::size_t>(i)])));
    }
    return out;
}

std::vector<GLuint> Indices(const Mesh& mesh) {
    return {mesh.indices, mesh.indices + static_cast<std::ptrdiff_t>(mesh.primitiveCount) * 3};
}

// Our view space looks along +z; GL's eye space looks along −z. Turning z round after world and
// view keeps the picture as it is (x right, y up) and lets GL's culling and lighting see the same
// faces front and back.
void LoadModelView(const Matrix4& world, const Matrix4& view) {
    Matrix4 towardsGl;
    towardsGl.SetScaling(1.0f, 1.0f, -1.0f);
    const Matrix4 modelView = world.Multiply(view).Multiply(towardsGl);
    glMatrixMode(GL_MODELVIEW);
    // Our matrices are row-major for row vectors, which is GL's column-major for column vectors.
    glLoadMatrixf(&modelView.m[0][0]);
}

// The demo's projection: the same x and y scale, GL's depth range from 1 to the demo's far plane.
void LoadDemoProjection() {
    const Matrix4 ours = DemoProjection();
    const double nearZ = 1.0;
    const double farZ = kDemoZFar;
    GLfloat gl[16] = {};
    gl[0] = ours.m[0][0];
    gl[5] = ours.m[1][1];
    gl[10] = static_cast<GLfloat>((farZ + nearZ) / (nearZ - farZ));
    gl[11] = -1.0f;
    gl[14] = static_cast<GLfloat>(2.0 * farZ * nearZ / (nearZ - farZ));
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(gl);
}

void LoadIdentityTransforms() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void SetDiffuse(const Vector3& colour) {
    const GLfloat diffuse[4] = {colour.x, colour.y, colour.z, 1.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
}

enum class Shading { Flat, Smooth, Lines };

// Every piece of state a scene depends on, set afresh so scenes do not inherit from each other.
// The light is ours: it shines along (1, −1, 1) of our view space, so in GL's eye space it comes
// from (−1, 1, 1); the ambient of 0.2 is a global term, as in kestrin.
void SetupState(Shading shading) {
    const GLfloat clear[4] = {120.0f / 255.0f, 200.0f / 255.0f, 1.0f, 0.0f};
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClearDepth(1.0);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);
    glPolygonMode(GL_FRONT_AND_BACK, shading == Shading::Lines ? GL_LINE : GL_FILL);
    if (shading == Shading::Lines) {
        // Black edges of every triangle, no depth test: what kestrin's wireframe draws.
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glColor3f(0.0f, 0.0f, 0.0f);
        return;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    // Flat drops the faces turned away, as kestrin's facing test does; smooth shading draws them
    // all and leaves hiding to the depth test, as kestrin's Gouraud does.
    if (shading == Shading::Flat) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CW);  // our front faces run clockwise as seen
    } else {
        glDisable(GL_CULL_FACE);
    }
    glShadeModel(shading == Shading::Flat ? GL_FLAT : GL_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);  // the world transforms scale by 15
    const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    const double k = 1.0 / std::sqrt(3.0);
    const GLfloat towardsLight[4] = {static_cast<GLfloat>(-k), static_cast<GLfloat>(k),
                                     static_cast<GLfloat>(k), 0.0f};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();  // the light's direction is given in eye space
    glLightfv(GL_LIGHT0, GL_POSITION, towardsLight);
}

// Compares the peer's picture with kestrin's of the same frame; mismatch gets the share of pixels
// whose outline differs.
std::string CompareOutline(const PeerSurface& surface, const std::vector<std::uint32_t>& ours,
                           double allowed, double& mismatch) {
    if (static_cast<std::int64_t>(ours.size()) != surface.count()) {
        return "kestrin drew no picture to compare with";
    }
    mismatch = OutlineMismatch(surface.pixels(), ours.data(), surface.count());
    if (mismatch > allowed) {
        return "outline differs from kestrin's on " + std::to_string(mismatch * 100.0) +
               "% of the pixels";
    }
    return {};
}

std::string GlErrorText() {
    const GLenum error = glGetError();
    return error == GL_NO_ERROR ? std::string() : "GL error " + std::to_string(error);
}

class DemoPeer {
public:
    DemoPeer() : mesh_(FacetedVertices(cube_), {}) {}

    void Frame() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        LoadDemoProjection();
        SetDiffuse(DemoDiffuse(angle_));
        LoadModelView(DemoWorld(angle_), DemoView());
        mesh_.Draw();
        glFinish();
        angle_ = NextDemoAngle(angle_);
    }

    void Bind() const { mesh_.Bind(); }
    void SetAngle(float angleDegrees) { angle_ = angleDegrees; }

private:
    CubeMesh cube_;
    GlMesh mesh_;
    float angle_ = 0.0f;
};

void DemoFrame(benchmark::State& state) {
    PeerSurface surface(kDemoWidth, kDemoHeight);
    if (!surface.Bind()) {
        Fail(state, "OSMesaMakeCurrent failed");
        return;
    }
    SetupState(Shading::Flat);
    DemoPeer scene;
    scene.Bind();
    scene.Frame();  // angle 0, whose picture is known
    std::string problem = CheckFirstDemoFrame(surface.pixels(), 1);
    if (problem.empty()) {
        problem = GlErrorText();
    }
    if (!problem.empty()) {
        Fail(state, problem);
        return;
    }
    // A turned cube shows whether GL sees the same transforms as kestrin: mirrored or wrongly
    // rotated, its outline would disagree with kestrin's picture of the same frame.
    scene.SetAngle(kCompareAngle);
    scene.Frame();
    double mismatch = 0.0;
    problem = CompareOutline(surface, DemoFramePicture(kCompareAngle), kMaxDemoMismatch, mismatch);
    if (!problem.empty()) {
        Fail(state, "demo frame at " + std::to_string(static_cast<int>(kCompareAngle)) +
                        " degrees: " + problem);
        return;
    }
    scene.SetAngle(0.0f);
    for (auto _ : state) {
        scene.Frame();
    }
    SetPixelsPerFrame(state, surface.count());
    state.counters["outline_mismatch"] = mismatch;
}

void Torus(benchmark::State& state, DrawMode mode) {
    PeerSurface surface(kDemoWidth, kDemoHeight);
    if (!surface.Bind()) {
        Fail(state, "OSMesaMakeCurrent failed");
        return;
    }
    const TorusMesh torus(kTorusSegments);
    const GlMesh mesh(mode == Flat ? FacetedVertices(torus) : SmoothVertices(torus),
                      mode == Flat ? std::vector<GLuint>() : Indices(torus));
    SetupState(mode == Flat ? Shading::Flat : mode == Gouraud ? Shading::Smooth : Shading::Lines);
    if (mode != Wireframe) {
        SetDiffuse(Vector3(0.8f, 0.8f, 0.8f));  // kestrin's default light
    }
    mesh.Bind();
    const auto frame = [&mesh] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        LoadDemoProjection();
        LoadModelView(TorusWorld(), DemoView());
        mesh.Draw();
        glFinish();
    };
    frame();
    double mismatch = 0.0;
    std::string problem = GlErrorText();
    if (problem.empty()) {
        problem = CompareOutline(
            surface, TorusPicture(mode),
            mode == Wireframe ? kMaxWireTorusMismatch : kMaxFilledTorusMismatch, mismatch);
    }
    if (!problem.empty()) {
        Fail(state, "torus: " + problem);
        return;
    }
    for (auto _ : state) {
        frame();
    }
    SetPixelsPerFrame(state, surface.count());
    state.counters["coverage"] = Coverage(surface.pixels(), surface.count());
    state.counters["outline_mismatch"] = mismatch;
}

// Eight full-surface quads, one per layer, nearest first; GL depth is the layer's depth in 0..1000
// mapped onto −1..1.
std::vector<GlVertex> FillVertices() {
    std::vector<GlVertex> out;
    for (int layer = 0; layer < kFillLayers; ++layer) {
        const GLfloat z = static_cast<GLfloat>(FillDepth(layer) / kDemoZFar * 2.0 - 1.0);
        const GlVertex tl{{-1.0f, 1.0f, z}, {0.0f, 0.0f, 1.0f}};
        const GlVertex tr{{1.0f, 1.0f, z}, {0.0f, 0.0f, 1.0f}};
        const GlVertex bl{{-1.0f, -1.0f, z}, {0.0f, 0.0f, 1.0f}};
        const GlVertex br{{1.0f, -1.0f, z}, {0.0f, 0.0f, 1.0f}};
        for (const GlVertex& v : {tl, tr, bl, tr, br, bl}) {  // clockwise as seen, like ours
            out.push_back(v);
        }
    }
    return out;
}

void DrawFillLayers(const GlMesh& mesh, bool backToFront) {
    for (int i = 0; i < kFillLayers; ++i) {
        const int layer = backToFront ? kFillLayers - 1 - i : i;
        SetDiffuse(FillDiffuse(layer));
        mesh.DrawTriangles(layer * 2, 2);
    }
}

void Fill(benchmark::State& state, std::int32_t width, std::int32_t height, bool backToFront) {
    PeerSurface surface(width, height);
    if (!surface.Bind()) {
        Fail(state, "OSMesaMakeCurrent failed");
        return;
    }
    const GlMesh mesh(FillVertices(), {});
    SetupState(Shading::Flat);
    LoadIdentityTransforms();
    mesh.Bind();

    // The nearest layer alone gives the colour that the whole scene must end with.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SetDiffuse(FillDiffuse(0));
    mesh.DrawTriangles(0, 2);
    glFinish();
    const std::uint32_t nearest = surface.pixels()[0];
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawFillLayers(mesh, backToFront);
    glFinish();
    std::string problem = CheckUniform(surface.pixels(), surface.count(), nearest);
    if (problem.empty()) {
        problem = GlErrorText();
    }
    if (!problem.empty()) {
        Fail(state, "fill: " + problem);
        return;
    }

    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawFillLayers(mesh, backToFront);
        glFinish();
    }
    SetPixelsPerFrame(state, surface.count() * kFillLayers);
}

// The fill scene blended, farthest layer first, as kestrin's blend benchmark draws it: each layer
// weighted by alpha / 255 over what is there, or added at that weight with saturation
// (kestrin's additive mode adds colour × alpha / 256, clamped at full). kestrin writes a blended
// pixel's depth whatever the stored one (unless the two lie within 2 of each other, which the
// layers 100 apart never do), so GL's depth test always passes here and still writes depth.
void Blend(benchmark::State& state, std::int32_t width, std::int32_t height, bool additive,
           std::int32_t alpha) {
    PeerSurface surface(width, height);
    if (!surface.Bind()) {
        Fail(state, "OSMesaMakeCurrent failed");
        return;
    }
    const GlMesh mesh(FillVertices(), {});
    SetupState(Shading::Flat);
    LoadIdentityTransforms();
    const GLfloat weight = static_cast<GLfloat>(alpha) / 255.0f;
    const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, weight};  // lit alpha is the material's
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glDepthFunc(GL_ALWAYS);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    mesh.Bind();
    const auto frame = [&mesh] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawFillLayers(mesh, true);
        glFinish();
    };
    frame();
    // Every pixel sees the same layers in the same order, so the picture is one colour.
    std::string problem = GlErrorText();
    if (problem.empty()) {
        problem = CheckUniform(surface.pixels(), surface.count(), surface.pixels()[0]);
    }
    if (problem.empty() && (surface.pixels()[0] & 0x00FFFFFF) == kBackgroundPixel) {
        problem = "blending left the background unchanged";
    }
    if (!problem.empty()) {
        Fail(state, "blend: " + problem);
        return;
    }
    for (auto _ : state) {
        frame();
    }
    SetPixelsPerFrame(state, surface.count() * kFillLayers);
}

void RegisterAll() {
    const auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    timed(benchmark::RegisterBenchmark("demo_frame", DemoFrame));
    timed(benchmark::RegisterBenchmark("torus/flat", Torus, Flat));
    timed(benchmark::RegisterBenchmark("torus/gouraud", Torus, Gouraud));
    timed(benchmark::RegisterBenchmark("torus/wireframe", Torus, Wireframe));
    struct Size {
        std::int32_t width, height;
    };
    for (const Size size : {Size{kDemoWidth, kDemoHeight}, Size{1920, 1080}}) {
        const std::string suffix = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (const bool backToFront : {true, false}) {
            const std::string name =
                std::string("fill/") + (backToFront ? "back_to_front/" : "front_to_back/") + suffix;
            timed(benchmark::RegisterBenchmark(name.c_str(), Fill, size.width, size.height,
                                               backToFront));
        }
    }
    for (const Size size : {Size{kDemoWidth, kDemoHeight}, Size{1920, 1080}}) {
        const std::string suffix = std::to_string(size.width) + "x" + std::to_string(size.height);
        timed(benchmark::RegisterBenchmark(("blend/alpha128/" + suffix).c_str(), Blend, size.width,
                                           size.height, false, 128));
        timed(benchmark::RegisterBenchmark(("blend/additive200/" + suffix).c_str(), Blend,
                                           size.width, size.height, true, 200));
    }
}

}  // namespace
}  // namespace kestrin::bench

int main(int argc, char** argv) {
    using namespace kestrin::bench;
    g_context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
    if (g_context == nullptr) {
        std::fprintf(stderr, "osmesa_bench: cannot create an OSMesa context\n");
        return 1;
    }
    {
        // Bound once here so the run's report can name the GL implementation it measured.
        PeerSurface probe(1, 1);
        if (!probe.Bind()) {
            std::fprintf(stderr, "osmesa_bench: OSMesaMakeCurrent failed\n");
            OSMesaDestroyContext(g_context);
            return 1;
        }
        const auto text = [](GLenum name) {
            const GLubyte* value = glGetString(name);
            return value != nullptr ? std::string(reinterpret_cast<const char*>(value))
                                    : std::string("unknown");
        };
        benchmark::AddCustomContext("gl_renderer", text(GL_RENDERER));
        benchmark::AddCustomContext("gl_version", text(GL_VERSION));
        const char* threads = std::getenv("LP_NUM_THREADS");
        benchmark::AddCustomContext("lp_num_threads", threads != nullptr ? threads : "default");
    }
    RegisterAll();
    const int status = RunBenchmarks(argc, argv);
    OSMesaMakeCurrent(nullptr, nullptr, GL_UNSIGNED_BYTE, 0, 0);  // unbinds before it goes
    OSMesaDestroyContext(g_context);
    return status;
}
