// TorusMesh: a profile circle swept round the Y axis, closed in both directions.
#include "mesh/torus_mesh.h"

#include <cmath>
#include <memory>

#include "math/matrix.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTubeRadius = 0.4;  // radius of the profile circle
constexpr float kRingRadius = 0.8f;  // distance of its centre from the Y axis

}  // namespace

TorusMesh::TorusMesh(std::int32_t segments) {
    Build(segments);
}

TorusMesh::~TorusMesh() = default;

void TorusMesh::Create() {
    Build(6);
}

void TorusMesh::Build(std::int32_t segments) {
    Release();
    if (!AcceptsSegments(segments)) {
        return;  // nothing to build, or counts that would not fit the int32 fields: stay empty
    }
    const std::int32_t n = segments;
    const std::int32_t count = n * n;

    // Both arrays are held locally until both exist, so a failed allocation leaks nothing.
    auto newVertices = std::make_unique<Vertex[]>(count);
    auto newIndices = std::make_unique<std::int32_t[]>(6 * count);

    const float step = static_cast<float>(kTwoPi / n);  // shared by both loops

    // Profile circle in the XY plane, centred on the origin; θ = 0 is the outer equator.
    auto profile = std::make_unique<Vector4[]>(n);
    double theta = 0.0;  // carried in double across the loop
    for (std::int32_t j = 0; j < n; ++j) {
        profile[j].x = static_cast<float>(kTubeRadius * std::cos(theta));
        profile[j].y = static_cast<float>(kTubeRadius * std::sin(theta));
        profile[j].z = 0.0f;
        profile[j].w = 1.0f;
        theta += step;
    }

    Matrix4 toRing;
    toRing.SetTranslation(kRingRadius, 0.0f, 0.0f);
    float phi = 0.0f;  // ring angle, rounded to float at every step
    for (std::int32_t i = 0; i < n; ++i) {
        Matrix4 spin;
        spin.SetRotationY(phi);
        Matrix4 sweep;  // identity, then out along +x, then round the Y axis
        sweep = sweep.Multiply(toRing);
        sweep = sweep.Multiply(spin);
        for (std::int32_t j = 0; j < n; ++j) {
            newVertices[i * n + j].position = profile[j].Transform(sweep);
        }
        phi = static_cast<float>(static_cast<double>(phi) + step);
    }
    profile.reset();

    // Quad (i, j) spans profile points jm..j of rings i and i + 1, both indices wrapping.
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int32_t q = i * n + j;
            const std::int32_t jm = (j + n - 1) % n;
            const std::int32_t here = i * n + j;
            const std::int32_t herePrev = i * n + jm;
            const std::int32_t next = ((i + 1) * n + j) % count;
            const std::int32_t nextPrev = ((i + 1) * n + jm) % count;
            std::int32_t* t = &newIndices[6 * q];
            t[0] = here;  // triangle 2q
            t[1] = herePrev;
            t[2] = next;
            t[3] = herePrev;  // triangle 2q + 1
            t[4] = nextPrev;
            t[5] = next;
        }
    }

    vertices = newVertices.release();
    indices = newIndices.release();
    vertexCount = count;
    primitiveCount = 2 * count;
}
