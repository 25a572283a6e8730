// Compares vertices field by field, bit for bit (NaN payloads and the sign of zero included). A
// raw memcmp of whole Vertex objects would also read the padding between fields, which no
// constructor sets, so memory checkers rightly flag it.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "mesh/vertex.h"

namespace kestrin::fuzz {

inline bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool SameVertex(const Vertex& a, const Vertex& b) {
    return SameBits(a.position.x, b.position.x) && SameBits(a.position.y, b.position.y) &&
           SameBits(a.position.z, b.position.z) && SameBits(a.position.w, b.position.w) &&
           SameBits(a.normal.x, b.normal.x) && SameBits(a.normal.y, b.normal.y) &&
           SameBits(a.normal.z, b.normal.z) && a.normalCount == b.normalCount && a.r == b.r &&
           a.g == b.g && a.b == b.b && a.lit == b.lit;
}

inline bool SameVertices(const std::vector<Vertex>& a, const Vertex* b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameVertex(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace kestrin::fuzz
