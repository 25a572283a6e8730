// TorusMesh: a circle of radius 0.4 swept about the Y axis at distance 0.8, n × n vertices.
#pragma once

#include <cstdint>

#include "mesh/mesh.h"

class TorusMesh : public Mesh {
public:
    explicit TorusMesh(std::int32_t segments);  // Build(segments), not through Create()
    ~TorusMesh() override;
    void Create() override;  // Build(6)
    // n·n vertices (ring-major: vertex i·n + j is profile point j of ring i), 2·n·n triangles.
    void Build(std::int32_t segments);
};
