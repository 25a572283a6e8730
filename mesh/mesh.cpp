// Mesh: ownership of the vertex and index arrays; the shapes only fill them.
#include "mesh/mesh.h"

Mesh::Mesh()
    : vertices(nullptr),
      indices(nullptr),
      vertexCount(0),
      vertsPerPrimitive(3),
      primitiveCount(0) {}

void Mesh::Reset() {
    vertices = nullptr;
    indices = nullptr;
    vertexCount = 0;
    vertsPerPrimitive = 3;
    primitiveCount = 0;
}

void Mesh::Release() {
    if (vertices != nullptr) {
        delete[] vertices;
        vertices = nullptr;
    }
    if (indices != nullptr) {
        delete[] indices;
        indices = nullptr;
    }
    Reset();
}

Mesh::~Mesh() {
    Release();
}
