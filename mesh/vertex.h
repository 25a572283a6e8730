// Vertex: the record the renderer transforms, lights and rasterizes.
#pragma once

#include <cstdint>

#include "math/vector.h"

class Vertex {
public:
    Vector4 position;  // model space in a mesh; view, then screen space in the pipeline's copies
    Vector3 normal;    // Gouraud accumulator: sum of face normals, then their average
    std::int32_t normalCount;  // face normals added into normal
    std::int32_t r;            // lit colour, 0..255 (Gouraud)
    std::int32_t g;
    std::int32_t b;
    std::uint8_t lit;  // 1 when the vertex faces the viewer and r, g, b were computed

    Vertex();
    Vertex(const Vertex& other);  // copies all seven fields, lit included
    Vertex& operator=(const Vertex& other);
    virtual ~Vertex();
};
