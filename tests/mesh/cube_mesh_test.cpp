// Tests for CubeMesh: the corner and triangle tables, outward winding, and rebuilding.
#include "mesh/cube_mesh.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Corners 0 to 3 go round the face at z = −0.5, and corner i + 4 lies straight behind corner i at
// z = 0.5.
constexpr float kCorners[8][3] = {
    {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
    {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},
};

// Corner numbers in winding order, together with the normal that (b − a) × (c − a) has to give.
struct Triangle {
    std::int32_t a, b, c;
    float nx, ny, nz;  // outward face normal
};

// Two triangles per face, in the order −z, +y, +z, −y, +x, −x. For the first, corners 1, 0, 2 give
// edges (0, 1, 0) and (1, 0, 0), whose cross product is (0, 0, −1).
constexpr Triangle kTriangles[12] = {
    {1, 0, 2, 0, 0, -1}, {2, 0, 3, 0, 0, -1}, {0, 4, 3, 0, 1, 0},  {3, 4, 7, 0, 1, 0},
    {4, 5, 7, 0, 0, 1},  {7, 5, 6, 0, 0, 1},  {5, 1, 6, 0, -1, 0}, {6, 1, 2, 0, -1, 0},
    {3, 7, 2, 1, 0, 0},  {2, 7, 6, 1, 0, 0},  {1, 5, 0, -1, 0, 0}, {0, 5, 4, -1, 0, 0},
};

Vector3 Position(const Mesh& m, std::int32_t i) {
    const Vector4& p = m.vertices[i].position;
    return Vector3(p.x, p.y, p.z);
}

void ExpectCubeTables(const CubeMesh& cube) {
    // These are ASSERTs because the loops below index both arrays by fixed counts. A failure
    // leaves only this helper; the calling test carries on.
    ASSERT_NE(cube.vertices, nullptr);
    ASSERT_NE(cube.indices, nullptr);
    ASSERT_EQ(cube.vertexCount, 8);
    ASSERT_EQ(cube.primitiveCount, 12);
    EXPECT_EQ(cube.vertsPerPrimitive, 3);
    for (int i = 0; i < 8; ++i) {
        const Vertex& v = cube.vertices[i];
        EXPECT_EQ(v.position.x, kCorners[i][0]) << "vertex " << i;
        EXPECT_EQ(v.position.y, kCorners[i][1]) << "vertex " << i;
        EXPECT_EQ(v.position.z, kCorners[i][2]) << "vertex " << i;
        EXPECT_EQ(v.position.w, 1.0f) << "vertex " << i;
        // A fresh build must leave normals, colours and the lit field at zero.
        EXPECT_EQ(v.normal.x, 0.0f);
        EXPECT_EQ(v.normal.y, 0.0f);
        EXPECT_EQ(v.normal.z, 0.0f);
        EXPECT_EQ(v.normalCount, 0);
        EXPECT_EQ(v.r, 0);
        EXPECT_EQ(v.g, 0);
        EXPECT_EQ(v.b, 0);
        EXPECT_EQ(v.lit, 0);
    }
    for (int t = 0; t < 12; ++t) {
        EXPECT_EQ(cube.indices[3 * t], kTriangles[t].a) << "triangle " << t;
        EXPECT_EQ(cube.indices[3 * t + 1], kTriangles[t].b) << "triangle " << t;
        EXPECT_EQ(cube.indices[3 * t + 2], kTriangles[t].c) << "triangle " << t;
    }
}

TEST(CubeMeshTest, ConstructorBuildsTheTables) {
    const CubeMesh cube;
    ExpectCubeTables(cube);
}

TEST(CubeMeshTest, EveryTriangleWindsToItsOutwardNormal) {
    const CubeMesh cube;
    for (int t = 0; t < cube.primitiveCount; ++t) {
        const Vector3 a = Position(cube, cube.indices[3 * t]);
        const Vector3 b = Position(cube, cube.indices[3 * t + 1]);
        const Vector3 c = Position(cube, cube.indices[3 * t + 2]);
        Vector3 n;
        n.Cross(b.Subtract(a), c.Subtract(a));
        // No normalizing is needed: the two edges at a are perpendicular and one unit long, so the
        // cross product is already the unit normal and compares exactly.
        EXPECT_EQ(n.x, kTriangles[t].nx) << "triangle " << t;
        EXPECT_EQ(n.y, kTriangles[t].ny) << "triangle " << t;
        EXPECT_EQ(n.z, kTriangles[t].nz) << "triangle " << t;
        // The normal points away from the centre: the face's vertices lie on its side.
        EXPECT_GT(a.Dot(n), 0.0) << "triangle " << t;
    }
}

TEST(CubeMeshTest, CornersAreSharedFourOrFiveTimes) {
    const CubeMesh cube;
    int uses[8] = {};
    for (int i = 0; i < 3 * cube.primitiveCount; ++i) {
        // The range is asserted first because the index is then used to address uses[].
        ASSERT_GE(cube.indices[i], 0);
        ASSERT_LT(cube.indices[i], 8);
        ++uses[cube.indices[i]];
    }
    // Every corner lies on three faces and is used once more for each face whose diagonal ends
    // there: two for a count of 5, one for a count of 4. The sum is 36, three for each of the 12
    // triangles.
    const int want[8] = {5, 4, 5, 4, 4, 5, 4, 5};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(uses[i], want[i]) << "vertex " << i;
    }
}

TEST(CubeMeshTest, CreateAgainRebuildsFreshArrays) {
    CubeMesh cube;
    cube.vertices[0].position.x = 42.0f;  // scribble on the old build
    cube.indices[0] = 7;
    // Create runs here on a mesh that is still built, and after the Release below on an empty one.
    // Both must give the full tables, with neither the 42 nor the 7 left behind.
    cube.Create();
    ExpectCubeTables(cube);
    cube.Release();
    cube.Create();
    ExpectCubeTables(cube);
}

}  // namespace
