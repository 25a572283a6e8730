// Tests for Mesh ownership: the empty state, Release, and array lifetimes of both shapes.
//
// The test binary replaces the array forms of operator new and delete to count live arrays, so
// a leak or a double free shows as a wrong count in any build; the sanitizer build checks the
// same paths for use after free.
#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"

namespace {
long g_liveArrays = 0;
}  // namespace

void* operator new[](std::size_t size) {
    void* p = ::operator new(size);  // the default array form does the same, uncounted
    ++g_liveArrays;
    return p;
}

void operator delete[](void* p) noexcept {
    if (p != nullptr) {
        --g_liveArrays;
        ::operator delete(p);
    }
}

void operator delete[](void* p, std::size_t) noexcept {
    operator delete[](p);
}

namespace {

// A minimal shape: one vertex, one triangle, and a count of Reset calls to observe dispatch.
class CountingMesh : public Mesh {
public:
    int resets = 0;
    void Reset() override {
        ++resets;
        Mesh::Reset();
    }
    void Create() override {
        Release();
        vertices = new Vertex[1];
        indices = new std::int32_t[3]{0, 0, 0};
        vertexCount = 1;
        primitiveCount = 1;
    }
};

void ExpectEmpty(const Mesh& m) {
    EXPECT_EQ(m.vertices, nullptr);
    EXPECT_EQ(m.indices, nullptr);
    EXPECT_EQ(m.vertexCount, 0);
    EXPECT_EQ(m.vertsPerPrimitive, 3);
    EXPECT_EQ(m.primitiveCount, 0);
}

TEST(MeshTest, StartsEmptyAndReleaseOnEmptyOnlyResets) {
    const long before = g_liveArrays;
    CountingMesh m;
    ExpectEmpty(m);
    m.Release();
    m.Release();
    ExpectEmpty(m);
    EXPECT_EQ(m.resets, 2);  // Release reaches the override: Reset is called through dispatch
    EXPECT_EQ(g_liveArrays, before);
}

TEST(MeshTest, ResetForgetsWithoutFreeing) {
    CountingMesh m;
    m.Create();
    Vertex* vertices = m.vertices;
    std::int32_t* indices = m.indices;
    const long built = g_liveArrays;
    m.Mesh::Reset();
    ExpectEmpty(m);
    EXPECT_EQ(g_liveArrays, built);  // the arrays are still allocated; the caller owns them now
    delete[] vertices;
    delete[] indices;
}

TEST(MeshTest, ReleaseFreesBothArraysThenResets) {
    const long before = g_liveArrays;
    CountingMesh m;
    m.Create();
    EXPECT_EQ(g_liveArrays, before + 2);
    m.Release();
    ExpectEmpty(m);
    EXPECT_EQ(g_liveArrays, before);
}

// Any sequence of Create, Release and destruction holds exactly the arrays of one build, or none.
TEST(MeshTest, ShapesOwnExactlyOneSetOfArrays) {
    struct Shape {
        const char* name;
        std::function<Mesh*()> make;
        bool builtByConstructor;
    } shapes[] = {
        {"cube", [] { return new CubeMesh(); }, true},
        {"torus 10", [] { return new TorusMesh(10); }, true},
        {"torus 0", [] { return new TorusMesh(0); }, false},
    };
    enum Op { kCreate, kRelease };
    const std::vector<std::vector<Op>> sequences = {
        {},
        {kCreate},
        {kCreate, kCreate, kCreate},
        {kRelease},
        {kRelease, kRelease, kCreate},
        {kCreate, kRelease, kCreate, kRelease, kRelease},
        {kRelease, kCreate, kCreate},
    };
    for (const Shape& shape : shapes) {
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            SCOPED_TRACE(testing::Message() << shape.name << ", sequence " << s);
            const long before = g_liveArrays;
            Mesh* m = shape.make();  // deleted through the base, as the scene does
            bool built = shape.builtByConstructor;
            EXPECT_EQ(g_liveArrays, before + (built ? 2 : 0));
            for (Op op : sequences[s]) {
                if (op == kCreate) {
                    m->Create();
                    built = true;
                } else {
                    m->Release();
                    built = false;
                }
                EXPECT_EQ(g_liveArrays, before + (built ? 2 : 0));
                EXPECT_EQ(m->vertices != nullptr, built);
                EXPECT_EQ(m->indices != nullptr, built);
            }
            delete m;
            EXPECT_EQ(g_liveArrays, before);
        }
    }
}

}  // namespace
