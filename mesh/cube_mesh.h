// CubeMesh: an axis-aligned unit cube centred at the origin, 8 shared corners, 12 triangles.
#pragma once

#include "mesh/mesh.h"

class CubeMesh : public Mesh {
public:
    CubeMesh();  // builds at once through Create()
    ~CubeMesh() override;
    void Create() override;
};
