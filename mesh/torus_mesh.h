// TorusMesh: a circle of radius 0.4 swept about the Y axis at distance 0.8, n × n vertices.
#pragma once

#include <climits>
#include <cstdint>

#include "mesh/mesh.h"

class TorusMesh : public Mesh {
public:
    // Whether Build takes this count: at least one segment, and 6·n·n indices that fit the int32
    // counts. Cheap, so a caller can ask before building.
    static constexpr bool AcceptsSegments(std::int32_t segments) {
        // n² ≤ (2^31)² stays below 2^63, so the product is made before the 6 is applied.
        return segments > 0 && static_cast<std::int64_t>(segments) * segments <= INT32_MAX / 6;
    }
    // The largest count AcceptsSegments takes.
    static constexpr std::int32_t kMaxSegments = 18918;

    explicit TorusMesh(std::int32_t segments);  // Build(segments), not through Create()
    ~TorusMesh() override;
    void Create() override;  // Build(6)
    // n·n vertices (ring-major: vertex i·n + j is profile point j of ring i), 2·n·n triangles.
    // Releases first. A count AcceptsSegments refuses leaves the mesh empty (null arrays, zero
    // counts).
    void Build(std::int32_t segments);
};
