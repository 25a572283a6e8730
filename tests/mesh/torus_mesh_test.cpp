// Tests for TorusMesh: index lists with their wraps, vertex geometry, winding, degenerate counts.
#include "mesh/torus_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace {

// Builds TorusMesh at chosen segment counts and compares it with values worked out apart from it:
// literal index lists, closed-form positions and outward normals of the ideal torus. A count n
// gives n rings of n points, so n² vertices and 2n² triangles, with point j of ring i stored at i
// · n + j. Other tests cover counts that must leave the mesh empty and rebuilding an object that
// already holds data.
constexpr double kCoreRadius = 0.8;
constexpr double kTubeRadius = 0.4;
// Tighter than the position tolerance because an error in an angle slides a point along the
// surface without changing its distance from the core circle.
constexpr double kDistanceTolerance = 1e-6;
// The ring angle is carried as a float and picks up one rounding per ring.
constexpr double kPositionTolerance = 1e-5;

std::vector<std::int32_t> Indices(const Mesh& m) {
    return std::vector<std::int32_t>(m.indices, m.indices + 3 * m.primitiveCount);
}

// Distance of a point from the core circle of radius 0.8 about the Y axis in y = 0.
double DistanceFromCore(const Vector4& p) {
    // The hypotenuse in the XZ plane is the distance from the Y axis; vertex 0 at (1.2, 0, 0)
    // yields 1.2 − 0.8 = 0.4, the tube radius.
    const double radial = std::hypot(static_cast<double>(p.x), static_cast<double>(p.z));
    return std::hypot(radial - kCoreRadius, static_cast<double>(p.y));
}

void ExpectVertex(const Vertex& v, double x, double y, double z) {
    EXPECT_NEAR(v.position.x, x, kPositionTolerance);
    EXPECT_NEAR(v.position.y, y, kPositionTolerance);
    EXPECT_NEAR(v.position.z, z, kPositionTolerance);
    EXPECT_EQ(v.position.w, 1.0f);
}

// With p the point before j, a quad lists (i, j), (i, p), (i + 1, j), then (i, p), (i + 1, p), (i
// + 1, j). For n = 3 the first quad has j = 0 and p = 2, giving 0, 2, 3 and 2, 5, 3. With n = 1
// both directions wrap onto vertex 0, yet the counts still hold.
TEST(TorusMeshTest, IndexListsWrapInBothDirections) {
    struct Case {
        std::int32_t n;
        std::vector<std::int32_t> indices;
    } cases[] = {
        {1, {0, 0, 0, 0, 0, 0}},
        {2, {0, 1, 2, 1, 3, 2, 1, 0, 3, 0, 2, 3, 2, 3, 0, 3, 1, 0, 3, 2, 1, 2, 0, 1}},
        {3, {0, 2, 3, 2, 5, 3, 1, 0, 4, 0, 3, 4, 2, 1, 5, 1, 4, 5, 3, 5, 6, 5, 8, 6, 4, 3, 7,
             3, 6, 7, 5, 4, 8, 4, 7, 8, 6, 8, 0, 8, 2, 0, 7, 6, 1, 6, 0, 1, 8, 7, 2, 7, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n);
        const TorusMesh torus(c.n);
        EXPECT_EQ(torus.vertexCount, c.n * c.n);
        EXPECT_EQ(torus.primitiveCount, 2 * c.n * c.n);
        EXPECT_EQ(torus.vertsPerPrimitive, 3);
        EXPECT_EQ(Indices(torus), c.indices);
    }
}

TEST(TorusMeshTest, SceneTorusStartsWithTheFirstRingQuads) {
    const TorusMesh torus(10);
    ASSERT_EQ(torus.vertexCount, 100);
    ASSERT_EQ(torus.primitiveCount, 200);
    const std::vector<std::int32_t> all = Indices(torus);
    const std::vector<std::int32_t> first(all.begin(), all.begin() + 12);
    EXPECT_EQ(first, (std::vector<std::int32_t>{0, 9, 10, 9, 19, 10, 1, 0, 11, 0, 10, 11}));
    // The last quad closes both loops: ring 9 joins ring 0, point 0 joins point 9.
    const std::vector<std::int32_t> last(all.end() - 6, all.end());
    EXPECT_EQ(last, (std::vector<std::int32_t>{99, 98, 9, 98, 8, 9}));
}

TEST(TorusMeshTest, VerticesFollowTheSweep) {
    for (std::int32_t n : {1, 2, 3, 6, 10, 17}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const TorusMesh torus(n);
        ASSERT_EQ(torus.vertexCount, n * n);
        EXPECT_EQ(torus.vertices[0].position.x, 1.2f);  // the outer equator of ring 0
        EXPECT_EQ(torus.vertices[0].position.y, 0.0f);
        EXPECT_EQ(torus.vertices[0].position.z, 0.0f);
        const double step = static_cast<float>(2.0 * std::numbers::pi / n);
        for (std::int32_t i = 0; i < n; ++i) {
            for (std::int32_t j = 0; j < n; ++j) {
                SCOPED_TRACE(testing::Message() << "ring " << i << ", point " << j);
                const Vertex& v = torus.vertices[i * n + j];
                // Distance from the Y axis: the core radius plus the tube's horizontal offset.
                // Rings advance from +X toward −Z, so with n = 6, ring 1, point 0 is expected near
                // (0.6, 0, −1.039).
                const double reach = kCoreRadius + kTubeRadius * std::cos(j * step);
                ExpectVertex(v, reach * std::cos(i * step), kTubeRadius * std::sin(j * step),
                             -reach * std::sin(i * step));
                EXPECT_NEAR(DistanceFromCore(v.position), kTubeRadius, kDistanceTolerance);
                EXPECT_EQ(v.normalCount, 0);
                EXPECT_EQ(v.lit, 0);
                EXPECT_EQ(v.normal.x, 0.0f);
                EXPECT_EQ(v.r + v.g + v.b, 0);
            }
        }
    }
}

// Starts at n = 3 because one or two segments put all vertices on the X axis, where triangles have
// no area and no outward side.
TEST(TorusMeshTest, TrianglesFaceOutOfTheTube) {
    for (std::int32_t n : {3, 6, 10}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const TorusMesh torus(n);
        const double step = 2.0 * std::numbers::pi / n;
        std::vector<int> uses(torus.vertexCount);
        for (std::int32_t t = 0; t < torus.primitiveCount; ++t) {
            Vector3 p[3];
            for (int k = 0; k < 3; ++k) {
                const std::int32_t index = torus.indices[3 * t + k];
                ASSERT_GE(index, 0);
                ASSERT_LT(index, torus.vertexCount);
                ++uses[index];
                const Vector4& q = torus.vertices[index].position;
                p[k].Set(q.x, q.y, q.z);
            }
            Vector3 normal;
            // Edges start at the first corner, so the sign of the cross product tells the winding;
            // its length does not matter here.
            normal.Cross(p[1].Subtract(p[0]), p[2].Subtract(p[0]));
            // Outward surface normal of the smooth torus at the middle of the triangle's quad,
            // which spans profile points j − 1..j of rings i..i + 1.
            const std::int32_t quad = t / 2;
            // Half steps reach the middle of the quad: for quad 0 of n = 10, theta is −18° and phi
            // is +18°.
            const double theta = (quad % n - 0.5) * step;
            const double phi = (quad / n + 0.5) * step;
            const Vector3 outward(static_cast<float>(std::cos(theta) * std::cos(phi)),
                                  static_cast<float>(std::sin(theta)),
                                  static_cast<float>(-std::cos(theta) * std::sin(phi)));
            EXPECT_GT(normal.Dot(outward), 0.0) << "triangle " << t;
        }
        for (std::int32_t i = 0; i < torus.vertexCount; ++i) {
            // n² quads of six indices spread over n² vertices come to six apiece; a wrong wrap
            // would upset that balance.
            EXPECT_EQ(uses[i], 6) << "vertex " << i;
        }
    }
}

TEST(TorusMeshTest, ZeroSegmentsGiveAnEmptyMesh) {
    TorusMesh torus(0);
    EXPECT_EQ(torus.vertexCount, 0);
    EXPECT_EQ(torus.primitiveCount, 0);
    EXPECT_EQ(torus.vertsPerPrimitive, 3);
    EXPECT_EQ(torus.vertices, nullptr);
    EXPECT_EQ(torus.indices, nullptr);
    // Releasing an empty mesh and building zero again must both leave it empty.
    torus.Release();
    torus.Build(0);
    EXPECT_EQ(torus.vertices, nullptr);
}

TEST(TorusMeshTest, CountsOutsideTheIndexRangeLeaveItEmpty) {
    for (std::int32_t n :
         {-1, -10, TorusMesh::kMaxSegments + 1, std::numeric_limits<std::int32_t>::max(),
          std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        // Starts from 9 vertices and 18 triangles, so old data left behind by a rejected count
        // would show.
        TorusMesh torus(3);
        torus.Build(n);  // releases the previous build as well
        EXPECT_EQ(torus.vertexCount, 0);
        EXPECT_EQ(torus.primitiveCount, 0);
        EXPECT_EQ(torus.vertices, nullptr);
        EXPECT_EQ(torus.indices, nullptr);
    }
}

// 6 · 18918² = 2,147,344,344 indices fit below 2³¹; 6 · 18919² = 2,147,571,366 do not.
TEST(TorusMeshTest, TheLargestAcceptedCountIsTheLastWhoseIndicesFit) {
    static_assert(TorusMesh::AcceptsSegments(18918));
    static_assert(!TorusMesh::AcceptsSegments(18919));
    EXPECT_EQ(TorusMesh::kMaxSegments, 18918);
    for (std::int32_t n : {1, 2, 1000, TorusMesh::kMaxSegments}) {
        EXPECT_TRUE(TorusMesh::AcceptsSegments(n)) << "n = " << n;
    }
    // 46341 is the first count whose own square exceeds 2³¹ − 1: wrapped to 32 bits, 2,147,488,281
    // turns negative and would pass a plain upper limit.
    for (std::int32_t n :
         {0, -1, TorusMesh::kMaxSegments + 1, 46341, std::numeric_limits<std::int32_t>::max(),
          std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_FALSE(TorusMesh::AcceptsSegments(n)) << "n = " << n;
    }
}

TEST(TorusMeshTest, CreateRebuildsWithSixSegments) {
    TorusMesh torus(10);
    torus.Create();
    EXPECT_EQ(torus.vertexCount, 36);
    EXPECT_EQ(torus.primitiveCount, 72);
    const TorusMesh six(6);
    // The 10-segment arrays must be wholly replaced; the same count must give bit-equal positions.
    EXPECT_EQ(Indices(torus), Indices(six));
    for (std::int32_t i = 0; i < 36; ++i) {
        EXPECT_EQ(torus.vertices[i].position.x, six.vertices[i].position.x) << i;
        EXPECT_EQ(torus.vertices[i].position.y, six.vertices[i].position.y) << i;
        EXPECT_EQ(torus.vertices[i].position.z, six.vertices[i].position.z) << i;
    }
}

}  // namespace
