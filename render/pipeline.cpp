// The draw pipeline: world × view, a private working copy of the vertices carried through
// view space, Gouraud vertex lighting, projection, the perspective divide and the viewport, then
// the rasterizer of the draw mode.
//
// Without lighting, nothing needs all vertices at once, so each vertex goes from model space to
// pixels in one step. Gouraud lighting reads the view-space positions of every triangle's
// vertices, so there the view-space pass runs over all vertices first, then the face normals,
// then one pass lights and projects each vertex.
//
// The per-vertex stages (transforms, divide, lighting) and the face normals have packed forms
// (FastForm in render/cpu_features.h): two vertices, or two triangles, a step, one per
// double lane, each lane doing exactly the multiplications, additions, square roots and divisions
// of the plain form in its order, so every bit is the plain form's.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KESTRIN_WIDE_FORMS
#include <immintrin.h>
#endif

void Renderer::SetViewport(float x, float y, float viewWidth, float viewHeight) {
    viewport.SetViewportMatrix(x, y, viewWidth, viewHeight);
}

Vector3 Renderer::FaceNormal(Vector4 a, Vector4 b, Vector4 c) {
    // Edges from a, over x, y and z only; each difference is rounded once into its field.
    const Vector3 e1(static_cast<float>(static_cast<double>(b.x) - a.x),
                     static_cast<float>(static_cast<double>(b.y) - a.y),
                     static_cast<float>(static_cast<double>(b.z) - a.z));
    const Vector3 e2(static_cast<float>(static_cast<double>(c.x) - a.x),
                     static_cast<float>(static_cast<double>(c.y) - a.y),
                     static_cast<float>(static_cast<double>(c.z) - a.z));
    Vector3 n;
    n.Cross(e1, e2);
    n.Normalize();  // a zero-area triangle gives NaN here; callers decide what that means
    return n;
}

namespace {

using kestrin::raster::FastForm;
using kestrin::raster::FastFormOn;
using kestrin::raster::LitChannel;
using kestrin::raster::PreparedPosition;
using kestrin::raster::PreparedVertex;

// A matrix's elements widened to double once per call, for the per-vertex products: once each,
// and four times each in a row for the packed forms, which multiply a register of lanes by one
// element straight from memory.
struct WideMatrix {
    double m[4][4];
    alignas(32) double lanes[4][4][4];
    explicit WideMatrix(const Matrix4& from) {
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                m[row][col] = from.m[row][col];
                for (double& lane : lanes[row][col]) {
                    lane = from.m[row][col];
                }
            }
        }
    }
};

// The three matrices of a draw call.
struct Stages {
    WideMatrix toView;    // world × view
    WideMatrix toClip;    // projection
    WideMatrix toPixels;  // viewport
};

// Gouraud's lighting state beside the copy, one entry per vertex. The normal sum's fourth float
// counts the faces added to it, so a face adds its normal and its count in one packed step; a
// float counts them exactly up to 2^24, and AddFaceNormals moves them into the double count
// before more could have come. The vertex's count is that double plus the faces, held to int
// range only when read, as an int counter that stopped there would be: it starts at the caller's
// normalCount and grows by at most one per triangle, so a double holds it exactly (below 2^33) and
// the packed lighting reads it as it is.
struct NormalSum {
    float x;
    float y;
    float z;
    float faces;
};

// Passed by value: pointers held in locals, so no store through a sum can make the compiler load
// them again. counts holds the caller's normalCount and the faces moved out of the sums.
struct Lighting {
    NormalSum* sums;
    double* counts;
};

// Vector4::Transform's arithmetic: p as a row times m, each output summed in double over the rows
// in order 0 to 3 and rounded to float once.
inline PreparedPosition Transform(const PreparedPosition& p, const WideMatrix& w) {
    const double x = p.x;
    const double y = p.y;
    const double z = p.z;
    const double h = p.w;
    PreparedPosition out;
    out.x = static_cast<float>(x * w.m[0][0] + y * w.m[1][0] + z * w.m[2][0] + h * w.m[3][0]);
    out.y = static_cast<float>(x * w.m[0][1] + y * w.m[1][1] + z * w.m[2][1] + h * w.m[3][1]);
    out.z = static_cast<float>(x * w.m[0][2] + y * w.m[1][2] + z * w.m[2][2] + h * w.m[3][2]);
    out.w = static_cast<float>(x * w.m[0][3] + y * w.m[1][3] + z * w.m[2][3] + h * w.m[3][3]);
    return out;
}

inline PreparedPosition ToView(const Vector4& model, const Stages& s) {
    return Transform({model.x, model.y, model.z, model.w}, s.toView);
}

// Projection, perspective divide and viewport of a view-space position.
inline PreparedPosition ToScreen(const PreparedPosition& view, const Stages& s) {
    PreparedPosition p = Transform(view, s.toClip);
    // Perspective divide of x and y only: z stays the projected depth the rasterizers test.
    // w ≤ 0 (at or behind the eye) is not clipped; the rasterizers reject what it yields.
    const double inverseW = 1.0 / static_cast<double>(p.w);
    p.x = static_cast<float>(p.x * inverseW);
    p.y = static_cast<float>(p.y * inverseW);
    p.w = 1.0f;
    return Transform(p, s.toPixels);  // x, y in pixels, y downwards
}

#if defined(__SSE2__)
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
#endif

// Which per-vertex form runs this call.
enum class VertexForm { Plain, Packed };

VertexForm ChooseVertexForm() {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedVertices)) {
        return VertexForm::Packed;
    }
#endif
    return VertexForm::Plain;
}

// Model space to pixels for the flat and wireframe rasterizers, which read positions only.
void ScreenPositionsPlain(const Vertex* from, std::int32_t count, const Stages& s,
                          PreparedVertex* copy) {
    for (std::int32_t i = 0; i < count; ++i) {
        copy[i].position = ToScreen(ToView(from[i].position, s), s);
    }
}

#if defined(__SSE2__)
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
#endif

#if KESTRIN_WIDE_FORMS
// Eight positions, one per double lane of each coordinate (AVX-512), as PositionPair holds two.
struct PositionOctet {
    __m512d x;
    __m512d y;
    __m512d z;
    __m512d w;
};

// A double rounded to float and widened back, in eight lanes.
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m512d RoundToFloat8(__m512d v) {
    return _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, v));
}

// Column col of Transform for eight lanes: summed over the rows in order, rounded to float.
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m512d Column8(const PositionOctet& p,
                                                                        const WideMatrix& m,
                                                                        int col) {
    __m512d sum = _mm512_mul_pd(p.x, _mm512_set1_pd(m.m[0][col]));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(p.y, _mm512_set1_pd(m.m[1][col])));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(p.z, _mm512_set1_pd(m.m[2][col])));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(p.w, _mm512_set1_pd(m.m[3][col])));
    return RoundToFloat8(sum);
}

__attribute__((target("avx2,avx512f,avx512vl"))) inline PositionOctet TransformOctet(
    const PositionOctet& p, const WideMatrix& m) {
    return {Column8(p, m, 0), Column8(p, m, 1), Column8(p, m, 2), Column8(p, m, 3)};
}

// In each 128-bit half of four registers, the four-by-four transpose: rows (x, y, z, w) of four
// positions become the four positions' x, y, z and w, and back.
__attribute__((target("avx2,avx512f,avx512vl"))) inline void TransposeHalves(__m256 (&v)[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t2 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    v[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// ScreenPositionsPacked eight vertices a step with AVX-512's eight double lanes, the same
// operations lane by lane (ToScreenPair's). The last step takes the remaining one to seven
// vertices, its other lanes repeating the last one, and stores only the remaining ones: the form
// finishes its own tail rather than hand it to the SSE2 form.
__attribute__((target("avx2,avx512f,avx512vl"))) void ScreenPositionsAvx512(const Vertex* from,
                                                                            std::int32_t count,
                                                                            const Stages& s,
                                                                            PreparedVertex* copy) {
    for (std::int32_t i = 0; i < count; i += 8) {
        const std::int32_t last = count - 1;
        // v[j]: vertex i + j in the low half, i + j + 4 in the high half.
        __m256 v[4];
        for (std::int32_t j = 0; j < 4; ++j) {
            const std::int32_t low = i + j < last ? i + j : last;
            const std::int32_t high = i + j + 4 < last ? i + j + 4 : last;
            v[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&from[low].position.x)),
                                        _mm_loadu_ps(&from[high].position.x), 1);
        }
        TransposeHalves(v);
        const PositionOctet model = {
            _mm512_maskz_cvtps_pd(0xFF, v[0]), _mm512_maskz_cvtps_pd(0xFF, v[1]),
            _mm512_maskz_cvtps_pd(0xFF, v[2]), _mm512_maskz_cvtps_pd(0xFF, v[3])};
        PositionOctet p = TransformOctet(TransformOctet(model, s.toView), s.toClip);
        const __m512d inverseW = _mm512_div_pd(_mm512_set1_pd(1.0), p.w);
        p.x = RoundToFloat8(_mm512_mul_pd(p.x, inverseW));
        p.y = RoundToFloat8(_mm512_mul_pd(p.y, inverseW));
        p.w = _mm512_set1_pd(1.0);
        p = TransformOctet(p, s.toPixels);
        // Every lane holds a float's value, so the conversions are exact.
        __m256 out[4] = {_mm512_maskz_cvtpd_ps(0xFF, p.x), _mm512_maskz_cvtpd_ps(0xFF, p.y),
                         _mm512_maskz_cvtpd_ps(0xFF, p.z), _mm512_maskz_cvtpd_ps(0xFF, p.w)};
        TransposeHalves(out);
        const std::int32_t n = count - i < 8 ? count - i : 8;
        for (std::int32_t j = 0; j < 4 && j < n; ++j) {
            _mm_storeu_ps(&copy[i + j].position.x, _mm256_castps256_ps128(out[j]));
        }
        for (std::int32_t j = 0; j + 4 < n; ++j) {
            _mm_storeu_ps(&copy[i + j + 4].position.x, _mm256_extractf128_ps(out[j], 1));
        }
    }
}
#endif

void ScreenPositions(VertexForm form, const Vertex* from, std::int32_t count, const Stages& s,
                     PreparedVertex* copy) {
    switch (form) {
#if defined(__SSE2__)
        case VertexForm::Packed:
#if KESTRIN_WIDE_FORMS
            if (kestrin::raster::UseAvx512() && FastFormOn(FastForm::Avx512Vertices)) {
                ScreenPositionsAvx512(from, count, s, copy);
                return;
            }
#endif
            ScreenPositionsPacked(from, count, s, copy);
            return;
#endif
        default:
            ScreenPositionsPlain(from, count, s, copy);
            return;
    }
}

// The Gouraud copy before lighting: view-space positions, the caller's colours, and the lighting
// state started from the caller's normal and count.
inline void StartLighting(const Vertex& from, PreparedVertex& v, NormalSum& sum, double& count) {
    v.r = from.r;
    v.g = from.g;
    v.b = from.b;
    sum = {from.normal.x, from.normal.y, from.normal.z, 0.0f};
    count = from.normalCount;
}

void ViewPositionsPlain(const Vertex* from, std::int32_t count, const Stages& s,
                        PreparedVertex* copy, Lighting lighting) {
    for (std::int32_t i = 0; i < count; ++i) {
        copy[i].position = ToView(from[i].position, s);
        StartLighting(from[i], copy[i], lighting.sums[i], lighting.counts[i]);
    }
}

#if defined(__SSE2__)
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
#endif

// Adds the unit normal n of a triangle with finite normal to the sums of its three vertices.
// Vector3::Add sums each component in double and rounds once; double has more than twice float's
// precision plus two bits, so that rounding gives exactly the float sum the compiler forms.
inline void AddToVertices(const std::int32_t* triangle, const kestrin::raster::Normal& n,
                          Lighting lighting) {
    for (int k = 0; k < 3; ++k) {
        NormalSum& sum = lighting.sums[triangle[k]];
        sum.x = static_cast<float>(static_cast<double>(sum.x) + n.x);
        sum.y = static_cast<float>(static_cast<double>(sum.y) + n.y);
        sum.z = static_cast<float>(static_cast<double>(sum.z) + n.z);
        sum.faces += 1.0f;
    }
}

// The face normal of one triangle from the view-space copy, added to its vertices unless it is
// not finite: zero area (or a vertex at infinity) gives no direction, and adding the NaN would
// turn every neighbour's normal, and so its lighting, into NaN.
inline void AddFaceNormal(const PreparedVertex* copy, const std::int32_t* triangle,
                          Lighting lighting) {
    const kestrin::raster::Normal n = kestrin::raster::FaceNormalOf(
        copy[triangle[0]].position, copy[triangle[1]].position, copy[triangle[2]].position);
    if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) {
        AddToVertices(triangle, n, lighting);
    }
}

void AddFaceNormalsPlain(const PreparedVertex* copy, const std::int32_t* indices,
                         std::int32_t primitiveCount, Lighting lighting) {
    for (std::int32_t t = 0; t < primitiveCount; ++t) {
        AddFaceNormal(copy, indices + 3 * static_cast<std::ptrdiff_t>(t), lighting);
    }
}

#if defined(__SSE2__)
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
#endif

void AddFaceNormalsRun(const PreparedVertex* copy, const std::int32_t* indices,
                       std::int32_t primitiveCount, Lighting lighting) {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedNormals)) {
        AddFaceNormalsPacked(copy, indices, primitiveCount, lighting);
        return;
    }
#endif
    AddFaceNormalsPlain(copy, indices, primitiveCount, lighting);
}

// The face normals of every triangle, in runs short enough for the sums' float face counts: after
// each run but the last the counts move into the double ones. A vertex gains at most one face per
// triangle (one that names a vertex twice has zero area, and its normal is not added), so no float
// count passes 2^24 within a run.
void AddFaceNormals(const PreparedVertex* copy, std::int32_t vertexCount,
                    const std::int32_t* indices, std::int32_t primitiveCount, Lighting lighting) {
    const std::int32_t run = kestrin::raster::g_facesPerRun;
    for (std::int32_t done = 0; done < primitiveCount;) {
        const std::int32_t triangles = primitiveCount - done < run ? primitiveCount - done : run;
        AddFaceNormalsRun(copy, indices + 3 * static_cast<std::ptrdiff_t>(done), triangles,
                          lighting);
        done += triangles;
        if (done < primitiveCount) {
            for (std::int32_t i = 0; i < vertexCount; ++i) {
                lighting.counts[i] += lighting.sums[i].faces;
                lighting.sums[i].faces = 0.0f;
            }
        }
    }
}

// Vector3::Dot of a direction with a normal: x, y and z products summed in double, in order.
inline double Dot(const Vector3& a, const kestrin::raster::Normal& n) {
    return static_cast<double>(a.x) * n.x + static_cast<double>(a.y) * n.y +
           static_cast<double>(a.z) * n.z;
}

// A vertex's lighting from its normal sum: the average of the faces that met there, and where
// that average faces the viewer, the lit colours. Vertices no face reached (count ≤ 0) keep the
// caller's colours, as do vertices facing away or edge-on.
constexpr double kMostFaces = std::numeric_limits<std::int32_t>::max();

inline void LightVertex(const Renderer& r, const NormalSum& sum, double count, PreparedVertex& v) {
    if (!(count > 0.0)) {
        return;
    }
    // The average is not renormalized: where the faces disagree it is shorter than 1, and the
    // vertex is lit more weakly.
    const double inverse = 1.0 / (count < kMostFaces ? count : kMostFaces);
    const kestrin::raster::Normal n{static_cast<float>(sum.x * inverse),
                                    static_cast<float>(sum.y * inverse),
                                    static_cast<float>(sum.z * inverse)};
    if (!(Dot(r.viewDir, n) < 0.0)) {
        return;  // facing away (or edge-on): colours unchanged
    }
    const double d = Dot(r.lightDir, n);
    v.r = static_cast<std::int32_t>(LitChannel(r.ambient.x, r.diffuse.x, d));
    v.g = static_cast<std::int32_t>(LitChannel(r.ambient.y, r.diffuse.y, d));
    v.b = static_cast<std::int32_t>(LitChannel(r.ambient.z, r.diffuse.z, d));
}

// From vertex first on; copy points at that vertex.
void LightAndProjectPlain(const Renderer& r, std::int32_t count, const Stages& s,
                          PreparedVertex* copy, Lighting lighting, std::int32_t first) {
    for (std::int32_t i = 0; i < count; ++i) {
        const NormalSum& sum = lighting.sums[first + i];
        LightVertex(r, sum, lighting.counts[first + i] + sum.faces, copy[i]);
        copy[i].position = ToScreen(copy[i].position, s);
    }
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

#if defined(__SSE2__)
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
#endif

// The Gouraud copy: view space for every vertex, the face normals summed at the vertices, then
// each vertex lit and projected.
void LitScreenPositions(const Renderer& r, VertexForm form, const Vertex* from, std::int32_t count,
                        const std::int32_t* indices, std::int32_t primitiveCount, const Stages& s,
                        PreparedVertex* copy, Lighting lighting) {
    switch (form) {
#if defined(__SSE2__)
        case VertexForm::Packed:
            ViewPositionsPacked(from, count, s, copy, lighting);
            AddFaceNormals(copy, count, indices, primitiveCount, lighting);
            LightAndProjectPacked(r, count, s, copy, lighting);
            return;
#endif
        default:
            ViewPositionsPlain(from, count, s, copy, lighting);
            AddFaceNormals(copy, count, indices, primitiveCount, lighting);
            LightAndProjectPlain(r, count, s, copy, lighting, 0);
            return;
    }
}

}  // namespace

bool kestrin::raster::PrepareVertices(const Renderer& r, const Vertex* vertices, std::int32_t count,
                                      const std::int32_t* indices, std::int32_t primitiveCount,
                                      bool lit, PreparedVertex* out) {
    const Stages stages{WideMatrix(r.worldView), WideMatrix(r.projection), WideMatrix(r.viewport)};
    const VertexForm form = ChooseVertexForm();
    if (!lit) {
        ScreenPositions(form, vertices, count, stages, out);
        return true;
    }
    const std::size_t size = static_cast<std::size_t>(count);
    const std::unique_ptr<NormalSum[]> sums(new (std::nothrow) NormalSum[size]);
    const std::unique_ptr<double[]> counts(new (std::nothrow) double[size]);
    if (sums == nullptr || counts == nullptr) {
        return false;
    }
    const Lighting lighting{sums.get(), counts.get()};
    LitScreenPositions(r, form, vertices, count, indices, primitiveCount, stages, out, lighting);
    return true;
}

namespace {

thread_local std::uint64_t t_drawCallsSkippedForMemory = 0;

}  // namespace

std::uint64_t DrawCallsSkippedForMemory() {
    return t_drawCallsSkippedForMemory;
}

void Renderer::DrawPrimitives(const Vertex* vertices, std::int32_t vertexCount,
                              const std::int32_t* indices, std::int32_t primitiveCount,
                              std::int32_t mode, std::int32_t additive, std::int32_t alpha) {
    // A point goes through world first, then view (row vectors).
    worldView.SetIdentity();
    worldView = worldView.Multiply(world);
    worldView = worldView.Multiply(view);

    if (!kestrin::raster::HasSurface(*this) || vertexCount < 0) {
        return;
    }

    // The copy, and for Gouraud its lighting state, are this call's only allocations; the
    // caller's vertices are only ever read (see render/prepared_vertex.h).
    std::unique_ptr<PreparedVertex[]> copy(
        new (std::nothrow) PreparedVertex[static_cast<std::size_t>(vertexCount)]);
    if (copy == nullptr ||
        !kestrin::raster::PrepareVertices(*this, vertices, vertexCount, indices, primitiveCount,
                                          mode == Gouraud, copy.get())) {
        ++t_drawCallsSkippedForMemory;  // PrepareVertices fails only for want of memory
        return;
    }

    switch (mode) {
        case Wireframe:
            kestrin::raster::DrawWireframeTriangles(*this, copy.get(), indices, primitiveCount);
            break;
        case Flat:
            kestrin::raster::DrawFlatTriangles(*this, copy.get(), indices, primitiveCount, additive,
                                               alpha);
            break;
        case Gouraud:
            kestrin::raster::DrawGouraudTriangles(*this, copy.get(), indices, primitiveCount);
            break;
        default:
            break;  // no such mode: transformed, nothing drawn
    }
}
