// The draw pipeline's packed forms (SSE2, the x86-64 baseline): transforms, divide, Gouraud
// lighting and face normals two vertices or two triangles a step, one per double lane, each lane
// doing exactly the multiplications, additions, square roots and divisions of pipeline.cpp's
// plain passes in their order, so every bit is theirs. Each pass finishes its last odd vertex or
// triangle with the plain pass.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mesh/vertex.h"
#include "render/pipeline_stages.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kestrin::raster::pipeline {

namespace {

// A position as one vector (x, y, z, w): Vector4's four floats follow one another.
inline __m128 LoadPosition(const Vector4& p) {
    return _mm_loadu_ps(&p.x);
}
inline __m128 LoadPosition(const PreparedPosition& p) {
    return _mm_loadu_ps(&p.x);
}
inline void StorePosition(PreparedPosition& p, __m128 v) {
    _mm_storeu_ps(&p.x, v);
}

// Two positions, one per double lane of each coordinate: every lane multiplies, adds and divides
// as the plain form does for its vertex, in the same order, and rounds where it rounds.
struct PositionPair {
    __m128d x;
    __m128d y;
    __m128d z;
    __m128d w;
};

inline PositionPair Widen(__m128 a, __m128 b) {
    const __m128 xy = _mm_unpacklo_ps(a, b);  // a.x, b.x, a.y, b.y
    const __m128 zw = _mm_unpackhi_ps(a, b);  // a.z, b.z, a.w, b.w
    return {_mm_cvtps_pd(xy), _mm_cvtps_pd(_mm_movehl_ps(xy, xy)), _mm_cvtps_pd(zw),
            _mm_cvtps_pd(_mm_movehl_ps(zw, zw))};
}

// A double rounded to float and widened back: the value a float field would hold.
inline __m128d RoundToFloat(__m128d v) {
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

// One output coordinate of Transform for both lanes: column col summed over the rows in order.
inline __m128d Column(const PositionPair& p, const WideMatrix& m, int col) {
    __m128d sum = _mm_mul_pd(p.x, _mm_load_pd(m.lanes[0][col]));
    sum = _mm_add_pd(sum, _mm_mul_pd(p.y, _mm_load_pd(m.lanes[1][col])));
    sum = _mm_add_pd(sum, _mm_mul_pd(p.z, _mm_load_pd(m.lanes[2][col])));
    sum = _mm_add_pd(sum, _mm_mul_pd(p.w, _mm_load_pd(m.lanes[3][col])));
    return RoundToFloat(sum);
}

inline PositionPair TransformPair(const PositionPair& p, const WideMatrix& m) {
    return {Column(p, m, 0), Column(p, m, 1), Column(p, m, 2), Column(p, m, 3)};
}

// ToScreen for both lanes.
inline PositionPair ToScreenPair(const PositionPair& view, const Stages& s) {
    PositionPair p = TransformPair(view, s.toClip);
    const __m128d inverseW = _mm_div_pd(_mm_set1_pd(1.0), p.w);
    p.x = RoundToFloat(_mm_mul_pd(p.x, inverseW));
    p.y = RoundToFloat(_mm_mul_pd(p.y, inverseW));
    p.w = _mm_set1_pd(1.0);
    return TransformPair(p, s.toPixels);
}

// Every lane holds a float's value, so the conversions are exact.
inline void Store(const PositionPair& p, PreparedPosition& a, PreparedPosition& b) {
    const __m128 xy = _mm_unpacklo_ps(_mm_cvtpd_ps(p.x), _mm_cvtpd_ps(p.y));  // a.x a.y b.x b.y
    const __m128 zw = _mm_unpacklo_ps(_mm_cvtpd_ps(p.z), _mm_cvtpd_ps(p.w));  // a.z a.w b.z b.w
    StorePosition(a, _mm_movelh_ps(xy, zw));
    StorePosition(b, _mm_movehl_ps(zw, xy));
}

// StartLighting in whole-vector stores, for the packed passes: the copy's colours with the padding
// after them, the sum with its face count. Written out like this, the compiler keeps the loop
// around it as it is instead of guarding a vectorized copy of it with tests of where the arrays
// overlap.
inline void StartLightingPacked(const Vertex& from, PreparedVertex& v, NormalSum& sum,
                                double& count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&v.r), _mm_setr_epi32(from.r, from.g, from.b, 0));
    _mm_storeu_ps(&sum.x, _mm_setr_ps(from.normal.x, from.normal.y, from.normal.z, 0.0f));
    _mm_store_sd(&count, _mm_cvtsi32_sd(_mm_setzero_pd(), from.normalCount));
}

// AddToVertices with n as (x, y, z, 1): one float addition per lane, the same sums and counts.
inline void AddToVertices(const std::int32_t* triangle, __m128 n, Lighting lighting) {
    for (int k = 0; k < 3; ++k) {
        float* sum = &lighting.sums[triangle[k]].x;
        _mm_storeu_ps(sum, _mm_add_ps(_mm_loadu_ps(sum), n));
    }
}

// Lanes whose three components are all finite, from vectors of x, y and z.
inline int FiniteLanes(__m128 x, __m128 y, __m128 z) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 fx = _mm_cmplt_ps(_mm_and_ps(x, magnitude), infinity);  // false for NaN too
    const __m128 fy = _mm_cmplt_ps(_mm_and_ps(y, magnitude), infinity);
    const __m128 fz = _mm_cmplt_ps(_mm_and_ps(z, magnitude), infinity);
    return _mm_movemask_ps(_mm_and_ps(_mm_and_ps(fx, fy), fz));
}

// The light settings as doubles, once per call, for the packed lighting.
struct Lights {
    double view[3];     // viewDir
    double light[3];    // lightDir
    double ambient[3];  // red, green, blue
    double diffuse[3];
    explicit Lights(const Renderer& r)
        : view{r.viewDir.x, r.viewDir.y, r.viewDir.z},
          light{r.lightDir.x, r.lightDir.y, r.lightDir.z},
          ambient{r.ambient.x, r.ambient.y, r.ambient.z},
          diffuse{r.diffuse.x, r.diffuse.y, r.diffuse.z} {}
};

// The colours of lit lanes into their vertices; the others keep theirs. Branch-free: whether a
// vertex faces the viewer follows the surface, not a pattern a branch could learn.
inline void StoreLit(PreparedVertex* v, int count, int lit, const std::int32_t* red,
                     const std::int32_t* green, const std::int32_t* blue) {
    for (int k = 0; k < count; ++k) {
        const bool on = ((lit >> k) & 1) != 0;
        const std::int32_t r = v[k].r;
        const std::int32_t g = v[k].g;
        const std::int32_t b = v[k].b;
        v[k].r = on ? red[k] : r;
        v[k].g = on ? green[k] : g;
        v[k].b = on ? blue[k] : b;
    }
}

// LitChannel for both lanes: zero unless above 0 (NaN included), at most 255, truncated.
inline __m128i ChannelPair(double ambient, double diffuse, __m128d d) {
    const __m128d value = _mm_mul_pd(
        _mm_sub_pd(_mm_set1_pd(ambient), _mm_mul_pd(d, _mm_set1_pd(diffuse))), _mm_set1_pd(255.0));
    const __m128d positive = _mm_and_pd(value, _mm_cmpgt_pd(value, _mm_setzero_pd()));
    return _mm_cvttpd_epi32(_mm_min_pd(positive, _mm_set1_pd(255.0)));
}

inline __m128d DotPair(const double* a, __m128d x, __m128d y, __m128d z) {
    return _mm_add_pd(
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(a[0]), x), _mm_mul_pd(_mm_set1_pd(a[1]), y)),
        _mm_mul_pd(_mm_set1_pd(a[2]), z));
}

// LightVertex for vertices first and first + 1, one per lane.
inline void LightPair(const Lights& l, Lighting lighting, std::int32_t first, PreparedVertex* v) {
    const PositionPair sum =
        Widen(_mm_loadu_ps(&lighting.sums[first].x), _mm_loadu_ps(&lighting.sums[first + 1].x));
    const __m128d count = _mm_add_pd(_mm_loadu_pd(lighting.counts + first), sum.w);
    const __m128d inverse =
        _mm_div_pd(_mm_set1_pd(1.0), _mm_min_pd(count, _mm_set1_pd(kMostFaces)));
    const __m128d x = RoundToFloat(_mm_mul_pd(sum.x, inverse));
    const __m128d y = RoundToFloat(_mm_mul_pd(sum.y, inverse));
    const __m128d z = RoundToFloat(_mm_mul_pd(sum.z, inverse));
    const __m128d facing = _mm_cmplt_pd(DotPair(l.view, x, y, z), _mm_setzero_pd());
    const int lit = _mm_movemask_pd(_mm_and_pd(facing, _mm_cmpgt_pd(count, _mm_setzero_pd())));
    const __m128d d = DotPair(l.light, x, y, z);
    alignas(16) std::int32_t red[4];
    alignas(16) std::int32_t green[4];
    alignas(16) std::int32_t blue[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(red), ChannelPair(l.ambient[0], l.diffuse[0], d));
    _mm_store_si128(reinterpret_cast<__m128i*>(green), ChannelPair(l.ambient[1], l.diffuse[1], d));
    _mm_store_si128(reinterpret_cast<__m128i*>(blue), ChannelPair(l.ambient[2], l.diffuse[2], d));
    StoreLit(v, 2, lit, red, green, blue);
}

}  // namespace

void ScreenPositionsPacked(const Vertex* from, std::int32_t count, const Stages& s,
                           PreparedVertex* copy) {
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const PositionPair model =
            Widen(LoadPosition(from[i].position), LoadPosition(from[i + 1].position));
        Store(ToScreenPair(TransformPair(model, s.toView), s), copy[i].position,
              copy[i + 1].position);
    }
    ScreenPositionsPlain(from + i, count - i, s, copy + i);
}

// The packed passes read each caller vertex once: its position and its lighting state in the
// same step, since the caller's array (80 bytes a vertex) is the largest the draw reads.
void ViewPositionsPacked(const Vertex* from, std::int32_t count, const Stages& s,
                         PreparedVertex* copy, Lighting lighting) {
    std::int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const PositionPair model =
            Widen(LoadPosition(from[i].position), LoadPosition(from[i + 1].position));
        Store(TransformPair(model, s.toView), copy[i].position, copy[i + 1].position);
        for (int k = 0; k < 2; ++k) {
            StartLightingPacked(from[i + k], copy[i + k], lighting.sums[i + k],
                                lighting.counts[i + k]);
        }
    }
    ViewPositionsPlain(from + i, count - i, s, copy + i, {lighting.sums + i, lighting.counts + i});
}

// The face normals of two triangles at once, one per double lane, with FaceNormalOf's operations
// in its order. The edge differences are float subtractions: FaceCrossOf rounds each double
// difference of two floats to float, which gives exactly the float difference (double has more
// than twice float's precision plus two bits), as the compiler forms it there too. The normals
// are then added to the vertices in triangle order, as the plain loop adds them.
void AddFaceNormalsPacked(const PreparedVertex* copy, const std::int32_t* indices,
                          std::int32_t primitiveCount, Lighting lighting) {
    std::int32_t t = 0;
    for (; t + 2 <= primitiveCount; t += 2) {
        const std::int32_t* triangle = indices + 3 * static_cast<std::ptrdiff_t>(t);
        const __m128 a0 = LoadPosition(copy[triangle[0]].position);
        const __m128 a1 = LoadPosition(copy[triangle[3]].position);
        const __m128 e10 = _mm_sub_ps(LoadPosition(copy[triangle[1]].position), a0);
        const __m128 e20 = _mm_sub_ps(LoadPosition(copy[triangle[2]].position), a0);
        const __m128 e11 = _mm_sub_ps(LoadPosition(copy[triangle[4]].position), a1);
        const __m128 e21 = _mm_sub_ps(LoadPosition(copy[triangle[5]].position), a1);
        const PositionPair e1 = Widen(e10, e11);
        const PositionPair e2 = Widen(e20, e21);
        const __m128d x = RoundToFloat(_mm_sub_pd(_mm_mul_pd(e1.y, e2.z), _mm_mul_pd(e1.z, e2.y)));
        const __m128d y = RoundToFloat(_mm_sub_pd(_mm_mul_pd(e1.z, e2.x), _mm_mul_pd(e1.x, e2.z)));
        const __m128d z = RoundToFloat(_mm_sub_pd(_mm_mul_pd(e1.x, e2.y), _mm_mul_pd(e1.y, e2.x)));
        const __m128d squared =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z));
        const __m128d k = _mm_div_pd(_mm_set1_pd(1.0), _mm_sqrt_pd(squared));
        const __m128 nx = _mm_cvtpd_ps(_mm_mul_pd(x, k));
        const __m128 ny = _mm_cvtpd_ps(_mm_mul_pd(y, k));
        const __m128 nz = _mm_cvtpd_ps(_mm_mul_pd(z, k));
        const int finite = FiniteLanes(nx, ny, nz);
        const __m128 xy = _mm_unpacklo_ps(nx, ny);                 // x0 y0 x1 y1
        const __m128 z1 = _mm_unpacklo_ps(nz, _mm_set1_ps(1.0f));  // z0 1 z1 1
        if (finite & 1) {
            AddToVertices(triangle, _mm_movelh_ps(xy, z1), lighting);
        }
        if (finite & 2) {
            AddToVertices(triangle + 3, _mm_movehl_ps(z1, xy), lighting);
        }
    }
    AddFaceNormalsPlain(copy, indices + 3 * static_cast<std::ptrdiff_t>(t), primitiveCount - t,
                        lighting);
}

void LightAndProjectPacked(const Renderer& r, std::int32_t count, const Stages& s,
                           PreparedVertex* copy, Lighting lighting) {
    std::int32_t i = 0;
    const Lights lights(r);
    for (; i + 2 <= count; i += 2) {
        LightPair(lights, lighting, i, copy + i);
        const PositionPair view =
            Widen(LoadPosition(copy[i].position), LoadPosition(copy[i + 1].position));
        Store(ToScreenPair(view, s), copy[i].position, copy[i + 1].position);
    }
    LightAndProjectPlain(r, count - i, s, copy + i, lighting, i);
}

}  // namespace kestrin::raster::pipeline
#endif
