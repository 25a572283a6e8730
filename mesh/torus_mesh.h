// TorusMesh: a circle of radius 0.4 swept about the Y axis at distance 0.8, n × n vertices.
#pragma once

#include <cstdint>

#include "mesh/mesh.h"

class TorusMesh : public Mesh {
public:
    // The largest segment count whose 6·n·n indices still fit the int32 counts.
    static constexpr std::int32_t kMaxSegments = 18918;

    explicit TorusMesh(std::int32_t segments);  // Build(segments), not through Create()
    ~TorusMesh() override;
    void Create() override;  // Build(6)
    // n·n vertices (ring-major: vertex i·n + j is profile point j of ring i), 2·n·n triangles.
    // Releases first. A count of 0, a negative count or one above kMaxSegments leaves the mesh
    // empty (null arrays, zero counts).
    void Build(std::int32_t segments);
};
