// Vertex: default record and its field-by-field copy.
#include "mesh/vertex.h"

// Zero normalCount and lit mark a record with no face normals summed and no colour computed yet.
Vertex::Vertex() : position(), normal(), normalCount(0), r(0), g(0), b(0), lit(0) {}

// A field added to Vertex must be copied both here and in operator=, or copies silently lose it.
Vertex::Vertex(const Vertex& other)
    : position(other.position),
      normal(other.normal),
      normalCount(other.normalCount),
      r(other.r),
      g(other.g),
      b(other.b),
      lit(other.lit) {}

Vertex& Vertex::operator=(const Vertex& other) {
    position = other.position;
    normal = other.normal;
    normalCount = other.normalCount;
    r = other.r;
    g = other.g;
    b = other.b;
    lit = other.lit;
    return *this;
}

Vertex::~Vertex() = default;
