// The renderer's drawing rules written the plainest way, as the yardstick for the fast code in
// render/: every row of the span buffers reset and scanned for every triangle, the facing test
// after the edge walk, every column of a row visited one by one, and the pixel arithmetic done
// byte by byte. It draws into a Renderer's own buffers and shares nothing with render/ but the
// public fields, so a test can draw the same input both ways and compare the surfaces bit for bit.
//
// Input ranges: coordinates whose truncation fits an int (the fast code skips any other triangle,
// and so does this one); walks and fills run their full length, so keep far-off coordinates to a
// few surface sizes. Wireframe drawing is not redone here: mode 0 hands over to the renderer's
// own DrawWireframe.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/vertex.h"
#include "render/renderer.h"

namespace kestrin::plain {

// Clear writes this depth and ResetSpans puts it in unused span ends. An opaque pixel lands on a
// cleared cell only when its depth is below 10000.
constexpr float kEmpty = 10000.0f;

// The upper bound is strict because 2147483648.0f is 2^31, one past the largest int, and a float
// cannot hold 2^31 - 1. NaN fails both comparisons, so it counts as not fitting.
inline bool FitsInt32(float v) {
    return v >= -2147483648.0f && v < 2147483648.0f;
}
// WalkEdge casts x and y to a 32-bit int, which is undefined for values out of range, so both
// fills ask this of all three corners first.
inline bool PointFits(const Vector4& p) {
    return FitsInt32(p.x) && FitsInt32(p.y);
}

// Exchanges the lowest byte with the third and keeps the other two in place: 0x00FFC878 becomes
// 0x0078C8FF. Span buffers are left alone.
inline void Clear(Renderer& r, std::uint32_t colour) {
    const std::uint32_t pixel =
        (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < r.width; ++x) {
            r.pixels[y * r.width + x] = pixel;
            r.depthBuffer[y * r.width + x] = kEmpty;
        }
    }
}

inline std::uint32_t Byte(std::uint32_t v, int k) {
    return (v >> (8 * k)) & 0xFFu;
}

// Weights a and 256 - a add up to 256, so no byte can spill into the next: 200 under 100 at alpha
// 128 gives 150. At alpha 255 a white source over black gives 254, not 255, which is why DrawFlat
// writes opaque colours directly. The top byte stays that of dst.
inline std::uint32_t Blend(std::uint32_t dst, std::uint32_t src, std::int32_t alpha) {
    const std::uint32_t a = static_cast<std::uint32_t>(alpha) & 0xFFu;
    std::uint32_t out = dst & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        out |= ((Byte(dst, k) * (256 - a) + Byte(src, k) * a) >> 8) << (8 * k);
    }
    return out;
}

// Unlike Blend, this works on all four bytes, the top one included, and stops each at 255. With
// alpha 128, 200 plus 100 gives 250; 240 plus 100 would be 290 and becomes 255.
inline std::uint32_t Add(std::uint32_t dst, std::uint32_t src, std::int32_t alpha) {
    const std::uint32_t a = static_cast<std::uint32_t>(alpha) & 0xFFu;
    std::uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        std::uint32_t sum = Byte(dst, k) + ((Byte(src, k) * a) >> 8);
        if (sum > 255) {
            sum = 255;
        }
        out |= sum << (8 * k);
    }
    return out;
}

// Differences are taken in double and rounded to float once. Swapping b and c turns the normal
// round, so the order of the arguments decides which side counts as the front.
inline Vector3 FaceNormal(const Vector4& a, const Vector4& b, const Vector4& c) {
    const Vector3 e1(static_cast<float>(static_cast<double>(b.x) - a.x),
                     static_cast<float>(static_cast<double>(b.y) - a.y),
                     static_cast<float>(static_cast<double>(b.z) - a.z));
    const Vector3 e2(static_cast<float>(static_cast<double>(c.x) - a.x),
                     static_cast<float>(static_cast<double>(c.y) - a.y),
                     static_cast<float>(static_cast<double>(c.z) - a.z));
    Vector3 n;
    n.Cross(e1, e2);
    n.Normalize();
    return n;
}

// The values an edge carries: depth, and for Gouraud red, green and blue.
struct EdgeValues {
    float v[4];
};

// Midpoint walk from start to end, recording through put(x, y, values) every visited point on a
// row of the surface and the end with its own values. count is how many values are carried.
template <typename Put>
void WalkEdge(const Renderer& r, const Vector4& sp, const Vector4& ep, EdgeValues start,
              EdgeValues end, const double* endMinusStart, int count, Put put) {
    // The casts drop the fraction towards zero, so 0.5 and -0.5 both land on 0. The 64-bit type
    // keeps the difference of two far-apart ints from overflowing.
    const std::int64_t x0 = static_cast<std::int32_t>(sp.x);
    const std::int64_t y0 = static_cast<std::int32_t>(sp.y);
    const std::int64_t x1 = static_cast<std::int32_t>(ep.x);
    const std::int64_t y1 = static_cast<std::int32_t>(ep.y);
    const std::int64_t dx = std::llabs(x1 - x0);
    const std::int64_t dy = std::llabs(y1 - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1;
    const std::int64_t sy = y0 < y1 ? 1 : -1;
    // A perfect diagonal counts as y-major, so it advances by rows.
    const bool xMajor = dx > dy;
    const std::int64_t major = xMajor ? dx : dy;
    const std::int64_t minor = xMajor ? dy : dx;
    float step[4] = {0, 0, 0, 0};
    // When both ends truncate to the same point there is nothing to divide by. The loop below then
    // never runs and only the end is recorded.
    if (major > 0) {
        for (int k = 0; k < count; ++k) {
            step[k] = static_cast<float>(endMinusStart[k] / static_cast<double>(major));
        }
    }
    auto record = [&](std::int64_t x, std::int64_t y, const EdgeValues& values) {
        // Only rows are filtered. Columns off the surface still go to put, so a span keeps its
        // true ends and its values are interpolated over the full width.
        if (y >= 0 && y < r.height) {
            put(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), values);
        }
    };
    std::int64_t x = x0;
    std::int64_t y = y0;
    // The error is tested before minor is added to it. From (0,0) to (4,2) it starts at 2 - 4/2 =
    // 0, and the points visited are (0,0), (1,1), (2,1), (3,2) and (4,2).
    std::int64_t e = minor - major / 2;
    EdgeValues now = start;
    while (xMajor ? x != x1 : y != y1) {
        record(x, y, now);
        if (xMajor) {
            x += sx;
        } else {
            y += sy;
        }
        if (e >= 0) {
            if (xMajor) {
                y += sy;
            } else {
                x += sx;
            }
            e -= major;
        }
        e += minor;
        // Values are built up by repeated float addition. Computing them as start plus n times
        // step would round differently and break a bit-for-bit comparison.
        for (int k = 0; k < count; ++k) {
            now.v[k] += step[k];
        }
    }
    // The running sums may have drifted from the end values by rounding, so the end is recorded
    // from its own copy.
    record(x1, y1, end);
}

// The scans only ever widen a span, so this has to run before the three edges of each triangle, or
// spans of the previous one would show through. Colours are reset only for Gouraud, as the flat
// fill does not read them.
inline void ResetSpans(Renderer& r, bool colours) {
    for (std::int32_t y = 0; y < r.height; ++y) {
        // Left at width and right at -1 mark an empty row, and any column on the surface beats
        // both. A point at or beyond the right border moves only the right end.
        r.spanLeftX[y] = r.width;
        r.spanRightX[y] = -1;
        r.spanLeftZ[y] = kEmpty;
        r.spanRightZ[y] = kEmpty;
        if (colours) {
            r.spanLeftR[y] = r.spanRightR[y] = -1.0f;
            r.spanLeftG[y] = r.spanRightG[y] = -1.0f;
            r.spanLeftB[y] = r.spanRightB[y] = -1.0f;
        }
    }
}

// Widens each row's span to the outermost points seen, with their depths. The comparisons are
// strict, so among points in the same column the first one recorded keeps its depth, and the order
// and direction of the edges affect the result.
inline void ScanEdge(Renderer& r, const Vector4& s, const Vector4& e) {
    const double diff[1] = {static_cast<double>(e.z) - static_cast<double>(s.z)};
    WalkEdge(r, s, e, EdgeValues{{s.z, 0, 0, 0}}, EdgeValues{{e.z, 0, 0, 0}}, diff, 1,
             [&](std::int32_t x, std::int32_t y, const EdgeValues& v) {
                 if (x < r.spanLeftX[y]) {
                     r.spanLeftX[y] = x;
                     r.spanLeftZ[y] = v.v[0];
                 }
                 // This is a separate test, not an else: the first point on a row usually sets
                 // both ends.
                 if (x > r.spanRightX[y]) {
                     r.spanRightX[y] = x;
                     r.spanRightZ[y] = v.v[0];
                 }
             });
}

// Same widening rule as ScanEdge, but a point that moves an end brings its colour along with its
// depth. Slot 0 holds depth and slots 1 to 3 hold red, green and blue, in the same order in diff,
// start and end.
inline void ScanEdgeGouraud(Renderer& r, const Vertex& s, const Vertex& e) {
    const double diff[4] = {static_cast<double>(e.position.z) - static_cast<double>(s.position.z),
                            static_cast<double>(e.r) - static_cast<double>(s.r),
                            static_cast<double>(e.g) - static_cast<double>(s.g),
                            static_cast<double>(e.b) - static_cast<double>(s.b)};
    const EdgeValues start{
        {s.position.z, static_cast<float>(s.r), static_cast<float>(s.g), static_cast<float>(s.b)}};
    const EdgeValues end{
        {e.position.z, static_cast<float>(e.r), static_cast<float>(e.g), static_cast<float>(e.b)}};
    WalkEdge(r, s.position, e.position, start, end, diff, 4,
             [&](std::int32_t x, std::int32_t y, const EdgeValues& v) {
                 if (x < r.spanLeftX[y]) {
                     r.spanLeftX[y] = x;
                     r.spanLeftZ[y] = v.v[0];
                     r.spanLeftR[y] = v.v[1];
                     r.spanLeftG[y] = v.v[2];
                     r.spanLeftB[y] = v.v[3];
                 }
                 if (x > r.spanRightX[y]) {
                     r.spanRightX[y] = x;
                     r.spanRightZ[y] = v.v[0];
                     r.spanRightR[y] = v.v[1];
                     r.spanRightG[y] = v.v[2];
                     r.spanRightB[y] = v.v[3];
                 }
             });
}

// DrawFlat passes d at or below zero, so the subtraction adds light. With ambient 0.2 and diffuse
// 0.8, d = -0.5 gives 153 and d = 0 gives 51. Clamping comes before the unsigned cast, so a
// negative value cannot wrap.
inline std::uint32_t LitChannel(float ambient, float diffuse, float d) {
    const double value = (static_cast<double>(ambient) - static_cast<double>(d) * diffuse) * 255.0;
    std::int64_t c = static_cast<std::int64_t>(value);  // the tests keep lights small
    c = c < 0 ? 0 : c > 255 ? 255 : c;
    return static_cast<std::uint32_t>(c);
}

inline void DrawFlat(Renderer& r, const Vertex* vertices, const std::int32_t* indices,
                     std::int32_t count, std::int32_t additive, std::int32_t alpha) {
    const bool add = (additive & 0xFF) != 0;
    const std::int32_t a = alpha & 0xFF;
    const float w = static_cast<float>(r.width);
    const float h = static_cast<float>(r.height);
    for (std::int32_t t = 0; t < count; ++t) {
        const Vector4 A = vertices[indices[3 * t]].position;
        const Vector4 B = vertices[indices[3 * t + 1]].position;
        const Vector4 C = vertices[indices[3 * t + 2]].position;
        // One corner in front of 0 and one nearer than 1000 are enough, and they may be different
        // corners. No pixel is clipped against these limits later.
        if (!((A.z > 0 || B.z > 0 || C.z > 0) && (A.z < 1000 || B.z < 1000 || C.z < 1000))) {
            continue;
        }
        // The distance from zero is compared, not the side: on a surface 320 wide a corner at x =
        // -10 passes. Columns off the surface are dropped in the fill.
        if (!((std::fabs(A.x) < w || std::fabs(B.x) < w || std::fabs(C.x) < w) &&
              (std::fabs(A.y) < h || std::fabs(B.y) < h || std::fabs(C.y) < h))) {
            continue;
        }
        if (!PointFits(A) || !PointFits(B) || !PointFits(C)) {
            continue;
        }
        ResetSpans(r, false);
        ScanEdge(r, A, B);
        ScanEdge(r, B, C);
        ScanEdge(r, C, A);
        // The corners go in as A, C, B and the light's y is negated, because these positions are
        // already past the viewport. PrepareVertices works in view space and uses index order with
        // the light unchanged.
        const Vector3 n = FaceNormal(A, C, B);
        const Vector3 light(r.lightDir.x, -r.lightDir.y, r.lightDir.z);
        float d = static_cast<float>(n.Dot(light));
        // Written as a negated comparison so that a NaN normal is skipped as well.
        if (!(n.Dot(r.viewDir) < 0.0)) {
            continue;
        }
        // A face turned from the light gets ambient only; without this, d would darken it below
        // that.
        if (d > 0.0f) {
            d = 0.0f;
        }
        const std::uint32_t colour = LitChannel(r.ambient.x, r.diffuse.x, d) << 16 |
                                     LitChannel(r.ambient.y, r.diffuse.y, d) << 8 |
                                     LitChannel(r.ambient.z, r.diffuse.z, d);
        for (std::int32_t i = 0; i < r.height; ++i) {
            const std::int32_t left = r.spanLeftX[i];
            const std::int32_t right = r.spanRightX[i];
            // A left end still at width means that no recorded point lay left of the right border,
            // so the row has nothing to show.
            if (left == r.width || left > right) {
                continue;
            }
            // Dividing by the number of columns means the right end's depth is approached but not
            // reached: columns 10 to 13 with depths 0 to 8 step by 2 and get 0, 2, 4, 6.
            const std::int64_t span = std::int64_t{right} - left + 1;
            const float step =
                static_cast<float>((static_cast<double>(r.spanRightZ[i]) - r.spanLeftZ[i]) /
                                   static_cast<double>(span));
            float z = r.spanLeftZ[i];
            for (std::int64_t j = left; j <= right; ++j) {
                if (j >= 0 && j < r.width) {
                    std::uint32_t& p = r.pixels[i * r.width + j];
                    float& depth = r.depthBuffer[i * r.width + j];
                    if (a == 255) {
                        // Strictly nearer wins, so at equal depth the pixel drawn first stays.
                        if (depth > z) {
                            p = add ? Add(p, colour, 255) : colour;
                            depth = z;
                        }
                    } else if (std::fabs(static_cast<double>(depth) - z) > 2.0) {
                        // Below full alpha the test is a depth gap of more than 2 in either
                        // direction. Over a stored depth of 10, z = 11 is skipped but z = 13 is
                        // drawn although it is farther, and its depth is stored.
                        p = add ? Add(p, colour, a) : Blend(p, colour, a);
                        depth = z;
                    }
                }
                // Runs for hidden and off-surface columns too; otherwise a span starting left of
                // column 0 would enter the surface with the wrong depth.
                z += step;
            }
        }
    }
}

// The clamp is written back into the running colour, so later columns continue from it: 260 with a
// step of -10 draws 255 and then 245, not 250.
inline std::uint32_t ClampInPlace(float& c) {
    if (c < 0.0f) {
        c = 0.0f;
    }
    if (c > 255.0f) {
        c = 255.0f;
    }
    return static_cast<std::uint32_t>(c);
}

// Rules differ from DrawFlat: there is no far limit, size test, facing test or blending, and the
// vertices' lit flag is not consulted.
inline void DrawGouraud(Renderer& r, const Vertex* vertices, const std::int32_t* indices,
                        std::int32_t count) {
    for (std::int32_t t = 0; t < count; ++t) {
        const Vertex& A = vertices[indices[3 * t]];
        const Vertex& B = vertices[indices[3 * t + 1]];
        const Vertex& C = vertices[indices[3 * t + 2]];
        if (!(A.position.z >= 0 || B.position.z >= 0 || C.position.z >= 0)) {
            continue;
        }
        if (!PointFits(A.position) || !PointFits(B.position) || !PointFits(C.position)) {
            continue;
        }
        ResetSpans(r, true);
        ScanEdgeGouraud(r, A, B);
        ScanEdgeGouraud(r, B, C);
        ScanEdgeGouraud(r, C, A);
        for (std::int32_t i = 0; i < r.height; ++i) {
            const std::int32_t left = r.spanLeftX[i];
            const std::int32_t right = r.spanRightX[i];
            if (left == r.width || left > right) {
                continue;
            }
            // The reciprocal is computed once and multiplied in, where DrawFlat divides directly.
            // The two can round differently, so they are not interchangeable.
            const double k = 1.0 / static_cast<double>(std::int64_t{right} - left + 1);
            auto step = [k](float from, float to) {
                return static_cast<float>((static_cast<double>(to) - from) * k);
            };
            const float sz = step(r.spanLeftZ[i], r.spanRightZ[i]);
            const float sr = step(r.spanLeftR[i], r.spanRightR[i]);
            const float sg = step(r.spanLeftG[i], r.spanRightG[i]);
            const float sb = step(r.spanLeftB[i], r.spanRightB[i]);
            float z = r.spanLeftZ[i];
            float red = r.spanLeftR[i];
            float green = r.spanLeftG[i];
            float blue = r.spanLeftB[i];
            for (std::int64_t j = left; j <= right; ++j) {
                // The colours are clamped only on columns that pass this test, so what is hidden
                // affects the colours further along the row.
                if (j >= 0 && j < r.width && r.depthBuffer[i * r.width + j] > z) {
                    const std::uint32_t rr = ClampInPlace(red);
                    const std::uint32_t gg = ClampInPlace(green);
                    const std::uint32_t bb = ClampInPlace(blue);
                    r.pixels[i * r.width + j] = rr << 16 | gg << 8 | bb;
                    r.depthBuffer[i * r.width + j] = z;
                }
                z += sz;
                red += sr;
                green += sg;
                blue += sb;
            }
        }
    }
}

// Here d is not limited to zero first, unlike in DrawFlat. With ambient 0.2 and diffuse 0.8, d =
// 0.5 gives -51, which clamps to 0, so a vertex turned from the light can fall below ambient.
inline std::int32_t VertexChannel(double d, float diffuse, float ambient) {
    const double value = (-d * static_cast<double>(diffuse) + ambient) * 255.0;
    std::int64_t c = static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(c < 0 ? 0 : c > 255 ? 255 : c);
}

// The working copy through view space, Gouraud vertex lighting (mode 3), projection, the divide
// of x and y by w and the viewport, with r.worldView as it stands.
inline std::vector<Vertex> PrepareVertices(const Renderer& r, const Vertex* vertices,
                                           std::int32_t vertexCount, const std::int32_t* indices,
                                           std::int32_t primitiveCount, std::int32_t mode) {
    // All later steps write to this copy, so the caller's vertices stay as they were.
    std::vector<Vertex> copy(vertices, vertices + vertexCount);
    for (Vertex& v : copy) {
        v.position = v.position.Transform(r.worldView);
    }
    if (mode == Gouraud) {
        for (std::int32_t t = 0; t < primitiveCount; ++t) {
            const std::int32_t* tri = indices + 3 * t;
            const Vector3 n =
                FaceNormal(copy[tri[0]].position, copy[tri[1]].position, copy[tri[2]].position);
            if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) {
                continue;  // zero area: no direction to add
            }
            for (int k = 0; k < 3; ++k) {
                // A vertex shared by several triangles collects all their normals. The sum and the
                // count start from whatever the caller's vertex held.
                copy[tri[k]].normal = copy[tri[k]].normal.Add(n);
                copy[tri[k]].normalCount += 1;
            }
        }
        for (Vertex& v : copy) {
            // No triangle with an area reached this vertex, so there is nothing to average. It
            // keeps the colour it came with.
            if (v.normalCount <= 0) {
                continue;
            }
            // The average is not normalised again: (1,0,0) and (0,1,0) give (0.5,0.5,0), about
            // 0.71 long, so vertices on sharp corners are lit more weakly.
            const double inverse = 1.0 / v.normalCount;
            v.normal.x = static_cast<float>(v.normal.x * inverse);
            v.normal.y = static_cast<float>(v.normal.y * inverse);
            v.normal.z = static_cast<float>(v.normal.z * inverse);
            if (!(r.viewDir.Dot(v.normal) < 0.0)) {
                // A vertex facing away also keeps its incoming r, g and b.
                v.lit = 0;
                continue;
            }
            v.lit = 1;
            const double d = r.lightDir.Dot(v.normal);
            v.r = VertexChannel(d, r.diffuse.x, r.ambient.x);
            v.g = VertexChannel(d, r.diffuse.y, r.ambient.y);
            v.b = VertexChannel(d, r.diffuse.z, r.ambient.z);
        }
    }
    // Projection waits until lighting is done, because the face normals above need view-space
    // positions.
    for (Vertex& v : copy) {
        Vector4 p = v.position.Transform(r.projection);
        // Only x and y are divided; z goes on undivided to the depth tests. A w of zero makes x
        // and y infinite or NaN, values that PointFits turns down before a fill.
        const double inverseW = 1.0 / static_cast<double>(p.w);
        p.x = static_cast<float>(p.x * inverseW);
        p.y = static_cast<float>(p.y * inverseW);
        p.w = 1.0f;
        v.position = p.Transform(r.viewport);
    }
    return copy;
}

// World × view, PrepareVertices, then the rasterizer of the mode.
inline void DrawPrimitives(Renderer& r, const Vertex* vertices, std::int32_t vertexCount,
                           const std::int32_t* indices, std::int32_t primitiveCount,
                           std::int32_t mode, std::int32_t additive, std::int32_t alpha) {
    // The product is stored in the renderer, where PrepareVertices reads it, so it must be rebuilt
    // first. This happens even when the mode matches none of the three and nothing is drawn.
    r.worldView.SetIdentity();
    r.worldView = r.worldView.Multiply(r.world);
    r.worldView = r.worldView.Multiply(r.view);
    std::vector<Vertex> copy =
        PrepareVertices(r, vertices, vertexCount, indices, primitiveCount, mode);
    if (mode == Wireframe) {
        r.DrawWireframe(copy.data(), indices, primitiveCount);
    } else if (mode == Flat) {
        // Only the flat fill takes additive and alpha; the other two modes ignore them.
        DrawFlat(r, copy.data(), indices, primitiveCount, additive, alpha);
    } else if (mode == Gouraud) {
        DrawGouraud(r, copy.data(), indices, primitiveCount);
    }
}

}  // namespace kestrin::plain
