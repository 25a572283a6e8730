// CubeMesh: the unit cube from two fixed tables, wound so every face's normal points outwards.
#include "mesh/cube_mesh.h"

#include <memory>

namespace {

constexpr std::int32_t kVertexCount = 8;
constexpr std::int32_t kTriangleCount = 12;

// Face z = −0.5 (0..3), then face z = +0.5 (4..7), each top-left, bottom-left, bottom-right,
// top-right as seen from −z.
constexpr float kCorners[kVertexCount][3] = {
    {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
    {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},
};

// For each triangle (a, b, c), (b − a) × (c − a) is the outward face normal.
constexpr std::int32_t kTriangles[kTriangleCount * 3] = {
    1, 0, 2, 2, 0, 3,  // z = −0.5
    0, 4, 3, 3, 4, 7,  // y = +0.5
    4, 5, 7, 7, 5, 6,  // z = +0.5
    5, 1, 6, 6, 1, 2,  // y = −0.5
    3, 7, 2, 2, 7, 6,  // x = +0.5
    1, 5, 0, 0, 5, 4,  // x = −0.5
};

}  // namespace

CubeMesh::CubeMesh() {
    Create();
}

CubeMesh::~CubeMesh() = default;

void CubeMesh::Create() {
    Release();
    // Both arrays are held locally until both exist, so a failed allocation leaks nothing.
    auto newVertices = std::make_unique<Vertex[]>(kVertexCount);
    auto newIndices = std::make_unique<std::int32_t[]>(kTriangleCount * 3);
    for (std::int32_t i = 0; i < kVertexCount; ++i) {
        newVertices[i].position.x = kCorners[i][0];
        newVertices[i].position.y = kCorners[i][1];
        newVertices[i].position.z = kCorners[i][2];
    }
    for (std::int32_t i = 0; i < kTriangleCount * 3; ++i) {
        newIndices[i] = kTriangles[i];
    }
    vertices = newVertices.release();
    indices = newIndices.release();
    vertexCount = kVertexCount;
    primitiveCount = kTriangleCount;
}
