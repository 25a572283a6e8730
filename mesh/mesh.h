// Mesh: the abstract owner of an indexed triangle list, three indices per triangle.
#pragma once

#include <cstdint>

#include "mesh/vertex.h"

class Mesh {
public:
    Vertex* vertices;       // vertexCount records, array new; null when empty
    std::int32_t* indices;  // 3 × primitiveCount entries, array new; null when empty
    std::int32_t vertexCount;
    std::int32_t vertsPerPrimitive;  // always 3
    std::int32_t primitiveCount;

    Mesh();  // starts empty, exactly as Reset leaves it
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Virtual order: Reset, Release, destructor, Create.
    virtual void Reset();       // nulls both pointers and counts; frees nothing
    virtual void Release();     // frees both arrays, then Reset() through dynamic dispatch
    virtual ~Mesh();            // Release()
    virtual void Create() = 0;  // builds the geometry; begins with Release()
};
