// The fast rasterizers against the plain ones of plain_raster.h: random triangles of every size,
// partly off the surface, in every blend mode and in Gouraud, the demo's cube over a full turn and
// a torus through the pipeline. Each case draws the same input into two surfaces that start
// identical, one the fast way and one the plain way, and wants every pixel and every depth to be
// the same bit for bit. The span buffers are not compared: after a draw they mean nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "demo/demo_frame.h"
#include "fixture.h"
#include "math/hsl.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"
#include "mesh/vertex.h"
#include "plain_raster.h"
#include "render/blend_span.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"
#include "render/prepared_vertex.h"
#include "render/raster.h"
#include "render/renderer.h"
#include "render/span_fill.h"
#include "render/surface_fill.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

// The lane templates of the four- and eight-lane checks, defined for AVX-512 (render/lanes.h):
// the eight-lane forms need it, and both checks run where the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#include "render/face_lanes.h"
#include "render/lanes.h"
#pragma GCC pop_options
#endif

namespace {

// A trace naming the fast forms a check runs with off, in the registry's words.
std::string FormsOffTrace(unsigned off) {
    if (off == 0) {
        return "every fast form on";
    }
    if (off == ~0u) {
        return "every fast form off";
    }
    return "off: " + kestrin::raster::NamesOf(off);
}

using kestrin::test::MakeRenderer;
using kestrin::test::ScreenVertex;

std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Empty when both surfaces hold the same pixels and depth bits, else where they first differ
// (fast / plain).
std::string Difference(const Renderer& fast, const Renderer& plain) {
    const std::int32_t w = fast.width;
    int shown = 0;
    std::ostringstream found;
    for (std::int32_t i = 0; i < w * fast.height && shown < 3; ++i) {
        const bool pixel = fast.pixels[i] != plain.pixels[i];
        const bool depth = Bits(fast.depthBuffer[i]) != Bits(plain.depthBuffer[i]);
        if (pixel || depth) {
            ++shown;
            found << "(" << i % w << ", " << i / w << "): pixel " << std::hex << fast.pixels[i]
                  << " / " << plain.pixels[i] << std::dec << ", depth " << fast.depthBuffer[i]
                  << " / " << plain.depthBuffer[i] << "; ";
        }
    }
    return found.str();
}

// How many pixels or depths of r differ from the copies taken before drawing.
std::size_t Changed(const Renderer& r, const std::vector<std::uint32_t>& pixels,
                    const std::vector<float>& depths) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        n += r.pixels[i] != pixels[i] || Bits(r.depthBuffer[i]) != Bits(depths[i]);
    }
    return n;
}

class Random {
public:
    explicit Random(std::uint32_t seed) : gen_(seed) {}
    float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen_); }
    std::int32_t Int(std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(gen_);
    }
    bool Chance(double p) { return std::bernoulli_distribution(p)(gen_); }
    std::uint32_t Word() { return static_cast<std::uint32_t>(gen_()); }

private:
    std::mt19937 gen_;
};

// Depths the random triangles and the surface share, so ties and near ties occur. The last two
// are 2 + 1 ulp and a tiny depth: their difference lies just above 2 but rounds to 2 as a float,
// so only a double subtraction keeps the translucent rule right there.
constexpr float kCommonDepths[] = {5.0f, 50.0f, 50.5f, 52.0f, 999.0f, 2.00000024f, 1.3e-7f};
constexpr std::int32_t kCommonDepthCount = sizeof kCommonDepths / sizeof kCommonDepths[0];

float SomeDepth(Random& rnd) {
    if (rnd.Chance(0.3)) {
        return kCommonDepths[rnd.Int(0, kCommonDepthCount - 1)];
    }
    return rnd.Real(-30.0f, 1100.0f);
}

// Two renderers of the same size holding the same random picture and depths, and lights.
struct SurfacePair {
    std::unique_ptr<Renderer> fast;
    std::unique_ptr<Renderer> plain;
};
SurfacePair MakePair(std::int32_t width, std::int32_t height, Random& rnd) {
    SurfacePair s{MakeRenderer(width, height), MakeRenderer(width, height)};
    if (s.fast->memoryDC == nullptr || s.plain->memoryDC == nullptr) {
        return s;
    }
    for (std::int32_t i = 0; i < width * height; ++i) {
        s.fast->pixels[i] = s.plain->pixels[i] = rnd.Word();
        s.fast->depthBuffer[i] = s.plain->depthBuffer[i] =
            rnd.Chance(0.4) ? kestrin::plain::kEmpty : SomeDepth(rnd);
    }
    Vector3 light(rnd.Real(-1, 1), rnd.Real(-1, 1), rnd.Real(-1, 1));
    light.Normalize();
    const Vector3 ambient(rnd.Real(0, 0.4f), rnd.Real(0, 0.4f), rnd.Real(0, 0.4f));
    const Vector3 diffuse(rnd.Real(0, 1), rnd.Real(0, 1), rnd.Real(0, 1));
    for (Renderer* r : {s.fast.get(), s.plain.get()}) {
        r->lightDir = light;
        r->ambient = ambient;
        r->diffuse = diffuse;
    }
    return s;
}

// A third renderer holding r's picture, depths and lights, for comparing three forms at once
// (only the suites of the AVX2 and AVX-512 forms do).
[[maybe_unused]] std::unique_ptr<Renderer> CopyOf(const Renderer& r) {
    std::unique_ptr<Renderer> copy = MakeRenderer(r.width, r.height);
    if (copy->memoryDC != nullptr) {
        const std::size_t area =
            static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
        std::copy(r.pixels, r.pixels + area, copy->pixels);
        std::copy(r.depthBuffer, r.depthBuffer + area, copy->depthBuffer);
        copy->viewDir = r.viewDir;
        copy->lightDir = r.lightDir;
        copy->ambient = r.ambient;
        copy->diffuse = r.diffuse;
    }
    return copy;
}

// A triangle list of every kind: specks, mid-sized and huge triangles, some partly or wholly off
// the surface, some of zero area, some sharing vertices with earlier ones; constant or sloped
// depths, fractional and whole coordinates.
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::int32_t> indices;
    std::int32_t Count() const { return static_cast<std::int32_t>(indices.size() / 3); }
};
Mesh RandomTriangles(std::int32_t width, std::int32_t height, int count, Random& rnd) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    Mesh mesh;
    for (int t = 0; t < count; ++t) {
        const int kind = rnd.Int(0, 9);
        float cx = rnd.Real(-0.3f * w, 1.3f * w);
        float cy = rnd.Real(-0.3f * h, 1.3f * h);
        float radius = kind < 4   ? rnd.Real(0.2f, 4.0f)
                       : kind < 8 ? rnd.Real(2.0f, 0.6f * (w + h))
                                  : rnd.Real(w + h, 3.0f * (w + h));
        const float baseZ = SomeDepth(rnd);
        const float slope = rnd.Chance(0.4) ? 0.0f : rnd.Real(-60.0f, 60.0f);
        const bool whole = rnd.Chance(0.3);
        for (int k = 0; k < 3; ++k) {
            if (k > 0 && !mesh.vertices.empty() && rnd.Chance(0.15)) {
                mesh.indices.push_back(
                    rnd.Int(0, static_cast<std::int32_t>(mesh.vertices.size()) - 1));
                continue;
            }
            float x = cx + rnd.Real(-radius, radius);
            float y = cy + rnd.Real(-radius, radius);
            if (kind == 9 && k == 2) {  // on the line through the first two: zero area
                const std::size_t first = mesh.indices.size() - 2;
                const Vector4 a = mesh.vertices[mesh.indices[first]].position;
                const Vector4 b = mesh.vertices[mesh.indices[first + 1]].position;
                x = 2 * b.x - a.x;
                y = 2 * b.y - a.y;
            }
            if (whole) {
                x = std::trunc(x);
                y = std::trunc(y);
            }
            mesh.indices.push_back(static_cast<std::int32_t>(mesh.vertices.size()));
            mesh.vertices.push_back(ScreenVertex(x, y, baseZ + slope * rnd.Real(-1, 1),
                                                 rnd.Int(-20, 280), rnd.Int(-20, 280),
                                                 rnd.Int(-20, 280)));
        }
    }
    return mesh;
}

struct Size {
    std::int32_t width, height;
};
constexpr Size kSizes[] = {{1, 1}, {5, 3}, {16, 16}, {37, 23}, {130, 9}, {64, 97}, {320, 240}};

TEST(MatchesPlainRasterizer, ClearAtEverySize) {
    const Size sizes[] = {{1, 1},     {3, 1},    {7, 3},     {9, 2},     {33, 17},
                          {320, 240}, {1, 1031}, {511, 513}, {512, 512}, {1031, 257}};
    Random rnd(7);
    for (const Size size : sizes) {
        for (const std::uint32_t colour : {0x00FFC878u, 0xAA0000FFu, 0x12345678u}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << " x " << size.height << " colour " << std::hex << colour);
            SurfacePair s = MakePair(size.width, size.height, rnd);
            ASSERT_NE(s.fast->memoryDC, nullptr);
            s.fast->Clear(colour);
            kestrin::plain::Clear(*s.plain, colour);
            EXPECT_EQ(Difference(*s.fast, *s.plain), "");
        }
    }
}

// Each form of the surface fill, at every start offset within 32 bytes and lengths around its
// step of 16, writes exactly its range: a guard word on either side stays as it was.
TEST(MatchesPlainRasterizer, SurfaceFillFormsWriteExactlyTheirRange) {
    using Fill = void (*)(std::uint32_t*, float*, std::size_t, std::uint32_t, float);
    std::vector<std::pair<const char*, Fill>> forms = {{"plain", kestrin::raster::FillSurfacePlain},
                                                       {"chosen", kestrin::raster::FillSurface}};
#if KESTRIN_WIDE_FORMS
    if (kestrin::raster::CpuHasAvx2()) {
        forms.emplace_back("avx2", kestrin::raster::FillSurfaceAvx2);
    }
#endif
    constexpr std::uint32_t kGuard = 0xDEADBEEF;
    constexpr float kGuardDepth = -7.0f;
    for (const auto& [name, fill] : forms) {
        for (std::size_t pixelOffset = 0; pixelOffset < 8; ++pixelOffset) {
            for (const std::size_t depthOffset : {pixelOffset, (pixelOffset + 3) % 8}) {
                for (const std::size_t count : {0, 1, 7, 15, 16, 17, 31, 33, 100}) {
                    SCOPED_TRACE(testing::Message()
                                 << name << ", offsets " << pixelOffset << " and " << depthOffset
                                 << ", count " << count);
                    std::vector<std::uint32_t> pixels(count + 20, kGuard);
                    std::vector<float> depths(count + 20, kGuardDepth);
                    fill(pixels.data() + pixelOffset + 1, depths.data() + depthOffset + 1, count,
                         0xAA123456u, 10000.0f);
                    for (std::size_t i = 0; i < pixels.size(); ++i) {
                        const bool inP = i > pixelOffset && i <= pixelOffset + count;
                        const bool inD = i > depthOffset && i <= depthOffset + count;
                        ASSERT_EQ(pixels[i], inP ? 0xAA123456u : kGuard) << "pixel " << i;
                        ASSERT_EQ(depths[i], inD ? 10000.0f : kGuardDepth) << "depth " << i;
                    }
                }
            }
        }
    }
}

// The packed forms of the row fill against their portable forms: the opaque test and store over
// stored depths and running depths that include ties, −0 against 0, infinities and NaN, at every
// count around the step of four; the same for short rows, whose packed form must leave the
// columns past the row as they were; the interleaved depth sums over a chunk.
TEST(MatchesPlainRasterizer, PackedRowFillMatchesThePortableForm) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {0.0f, -0.0f, 1.0f, 50.0f, inf, -inf, nan, 10000.0f};
    Random rnd(99);
    auto someValue = [&] { return rnd.Chance(0.5) ? special[rnd.Int(0, 7)] : rnd.Real(-5, 60); };
    for (std::int32_t count = 0; count <= 41; ++count) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint32_t> pixels(count);
            std::vector<float> depths(count);
            std::vector<float> z(count);
            for (std::int32_t k = 0; k < count; ++k) {
                pixels[k] = rnd.Word();
                depths[k] = someValue();
                z[k] = rnd.Chance(0.2) ? depths[k] : someValue();
            }
            std::vector<std::uint32_t> wantPixels = pixels;
            std::vector<float> wantDepths = depths;
            kestrin::raster::StoreNearerSpanPortable(wantPixels.data(), wantDepths.data(), z.data(),
                                                     count, 0x00ABCDEFu);
            std::vector<std::pair<const char*, decltype(&kestrin::raster::StoreNearerSpan)>> forms =
                {{"chosen", kestrin::raster::StoreNearerSpan}};
#if defined(__SSE2__)
            forms.emplace_back("sse2", kestrin::raster::StoreNearerSpanSse2);
#endif
            for (const auto& [name, store] : forms) {
                std::vector<std::uint32_t> gotPixels = pixels;
                std::vector<float> gotDepths = depths;
                store(gotPixels.data(), gotDepths.data(), z.data(), count, 0x00ABCDEFu);
                ASSERT_EQ(gotPixels, wantPixels) << name << ", count " << count;
                for (std::int32_t k = 0; k < count; ++k) {
                    ASSERT_EQ(Bits(gotDepths[k]), Bits(wantDepths[k]))
                        << name << ", count " << count << " at " << k;
                }
            }
        }
    }

    // The short-row form: rows of 1 to 4 pixels inside a surface row of 6, every start.
    for (std::int32_t count = 1; count <= 4; ++count) {
        for (std::int32_t start = 0; start + 4 <= 6; ++start) {
            for (int round = 0; round < 50; ++round) {
                std::vector<std::uint32_t> pixels(6);
                std::vector<float> depths(6);
                for (std::int32_t k = 0; k < 6; ++k) {
                    pixels[k] = rnd.Word();
                    depths[k] = someValue();
                }
                const float z = someValue();
                const float step = rnd.Chance(0.3) ? 0.0f : rnd.Real(-20, 20);
                std::vector<std::uint32_t> wantPixels = pixels;
                std::vector<float> wantDepths = depths;
                kestrin::raster::StoreNearerShortRowPortable(
                    wantPixels.data() + start, wantDepths.data() + start, z, step, count, 0x123u);
                kestrin::raster::StoreNearerShortRow(pixels.data() + start, depths.data() + start,
                                                     z, step, count, 0x123u);
                ASSERT_EQ(pixels, wantPixels) << "count " << count << " start " << start;
                for (std::int32_t k = 0; k < 6; ++k) {
                    ASSERT_EQ(Bits(depths[k]), Bits(wantDepths[k])) << "count " << count;
                }
            }
        }
    }

    using kestrin::raster::kDepthChunk;
    using kestrin::raster::kInterleavedRows;
    for (const std::int32_t columns : {1, 3, 4, 5, 100, kDepthChunk}) {
        float z[kInterleavedRows];
        float step[kInterleavedRows];
        for (int l = 0; l < kInterleavedRows; ++l) {
            z[l] = rnd.Real(-100, 1000);
            step[l] = l == 3 ? 0.0f : rnd.Real(-3, 3);
        }
        float wantZ[kInterleavedRows];
        std::copy(z, z + kInterleavedRows, wantZ);
        alignas(16) float want[kInterleavedRows][kDepthChunk];
        alignas(16) float got[kInterleavedRows][kDepthChunk];
        kestrin::raster::AdvanceDepthsPortable(wantZ, step, columns, want);
        kestrin::raster::AdvanceDepths(z, step, columns, got);
        for (int l = 0; l < kInterleavedRows; ++l) {
            for (std::int32_t k = 0; k < columns; ++k) {
                ASSERT_EQ(Bits(got[l][k]), Bits(want[l][k])) << "row " << l << " column " << k;
            }
            if (columns % 4 == 0) {  // the sums run on only to the next multiple of four
                EXPECT_EQ(Bits(z[l]), Bits(wantZ[l])) << "row " << l;
            }
        }
    }
}

#if KESTRIN_WIDE_FORMS
// The opaque store through the buffered FillRuns, one pixel at a time (StoreNearerSpanPortable).
struct PortableNearerStore {
    static constexpr bool kShortRows = false;
    std::uint32_t colour;
    void Pixel(std::uint32_t* p, float* d, float z) const {
        if (*d > z) {
            *p = colour;
            *d = z;
        }
    }
    void Span(std::uint32_t* p, float* d, const float* z, std::int32_t count) const {
        kestrin::raster::StoreNearerSpanPortable(p, d, z, count, colour);
    }
};

// The fused opaque rows against the buffered fill: groups of 1 to 8 runs of unequal lengths
// (around the eight-column blocks and past the buffer's chunk), each run followed by eight
// pixels and depths it must leave alone, over depths that pass, fail, tie, are infinite, signed
// zeros or not numbers.
TEST(MatchesPlainRasterizer, FusedOpaqueRowsMatchTheBufferedFill) {
    if (!kestrin::raster::UseAvx2()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    using kestrin::raster::RowRun;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {nan, inf, -inf, 0.0f, -0.0f};
    const std::int32_t lengths[] = {9, 15, 16, 17, 23, 64, 255, 256, 257, 300};
    Random rnd(7);
    for (int n = 1; n <= kestrin::raster::kInterleavedRows; ++n) {
        for (int round = 0; round < 40; ++round) {
            std::vector<std::vector<std::uint32_t>> pixels(n);
            std::vector<std::vector<float>> depths(n);
            RowRun want[8];
            for (int l = 0; l < n; ++l) {
                const std::int32_t count =
                    rnd.Chance(0.5) ? lengths[rnd.Int(0, 9)] : rnd.Int(1, 80);
                pixels[l].resize(count + 8);
                depths[l].resize(count + 8);
                const float z = rnd.Chance(0.05) ? nan : rnd.Real(-50, 1000);
                const float step = rnd.Chance(0.2) ? 0.0f : rnd.Real(-4, 4);
                float running = z;
                for (std::int32_t k = 0; k < count + 8; ++k) {
                    pixels[l][k] = rnd.Word();
                    depths[l][k] = rnd.Chance(0.15)  ? special[rnd.Int(0, 4)]
                                   : rnd.Chance(0.2) ? running
                                                     : running + rnd.Real(-20, 20);
                    running += step;
                }
                want[l] = {pixels[l].data(), depths[l].data(), count, z, step};
            }
            const std::vector<std::vector<std::uint32_t>> startPixels = pixels;
            const std::vector<std::vector<float>> startDepths = depths;
            kestrin::raster::FillRuns(want, n, PortableNearerStore{0xABCDEFu});
            const std::vector<std::vector<std::uint32_t>> wantPixels = pixels;
            const std::vector<std::vector<float>> wantDepths = depths;
            pixels = startPixels;
            depths = startDepths;
            RowRun got[8];
            for (int l = 0; l < n; ++l) {
                got[l] = want[l];
                got[l].pixels = pixels[l].data();
                got[l].depths = depths[l].data();
            }
            kestrin::raster::FillRunsNearerAvx2(got, n, 0xABCDEFu);
            for (int l = 0; l < n; ++l) {
                ASSERT_EQ(pixels[l], wantPixels[l]) << n << " runs, run " << l;
                for (std::size_t k = 0; k < depths[l].size(); ++k) {
                    ASSERT_EQ(Bits(depths[l][k]), Bits(wantDepths[l][k]))
                        << n << " runs, run " << l << " at " << k;
                }
            }
        }
    }
}
#endif

// The edge walk against the plain midpoint walk, through both public scan calls: edges of every
// slope (each direction, flat, steep, diagonal, a point) from short to many times the surface,
// with ends on it, above, below and beside it, walked over spans that already hold other edges.
// Every span entry must come out the same bits.
TEST(MatchesPlainRasterizer, EdgeWalkMatchesThePlainWalkAtEverySlope) {
    constexpr std::int32_t kWidth = 40;
    constexpr std::int32_t kHeight = 30;
    Random rnd(77);
    auto fast = MakeRenderer(kWidth, kHeight);
    auto plain = MakeRenderer(kWidth, kHeight);
    ASSERT_NE(fast->memoryDC, nullptr);
    ASSERT_NE(plain->memoryDC, nullptr);
    auto same = [&](const float* a, const float* b) {
        for (std::int32_t y = 0; y < kHeight; ++y) {
            if (Bits(a[y]) != Bits(b[y])) {
                return false;
            }
        }
        return true;
    };
    const std::int32_t lengths[] = {0, 1, 2, 3, 5, 8, 13, 29, 61, 200};
    for (const std::int32_t major : lengths) {
        for (const std::int32_t minor : lengths) {
            if (minor > major) {
                continue;
            }
            for (int round = 0; round < 24; ++round) {
                kestrin::plain::ResetSpans(*fast, true);
                kestrin::plain::ResetSpans(*plain, true);
                const bool xMajor = rnd.Chance(0.5);
                const std::int32_t dx = (xMajor ? major : minor) * (rnd.Chance(0.5) ? 1 : -1);
                const std::int32_t dy = (xMajor ? minor : major) * (rnd.Chance(0.5) ? 1 : -1);
                const float x0 = static_cast<float>(rnd.Int(-50, kWidth + 50)) + 0.25f;
                const float y0 = static_cast<float>(rnd.Int(-40, kHeight + 40)) + 0.5f;
                Vertex a = ScreenVertex(x0, y0, rnd.Real(-5, 900), rnd.Int(0, 255),
                                        rnd.Int(-20, 255), rnd.Int(0, 300));
                Vertex b = ScreenVertex(x0 + static_cast<float>(dx), y0 + static_cast<float>(dy),
                                        rnd.Real(-5, 900), rnd.Int(0, 255), rnd.Int(0, 255),
                                        rnd.Int(-40, 255));
                // A second edge first, so the walk meets spans that already hold points.
                Vertex c = ScreenVertex(rnd.Real(-10, kWidth + 10), rnd.Real(-10, kHeight + 10),
                                        rnd.Real(0, 100), 10, 20, 30);
                SCOPED_TRACE(testing::Message()
                             << "edge (" << a.position.x << ", " << a.position.y << ") to ("
                             << b.position.x << ", " << b.position.y << ")");
                fast->ScanEdgeGouraud(c, a);
                kestrin::plain::ScanEdgeGouraud(*plain, c, a);
                fast->ScanEdgeGouraud(a, b);
                kestrin::plain::ScanEdgeGouraud(*plain, a, b);
                fast->ScanEdge(b.position, c.position);
                kestrin::plain::ScanEdge(*plain, b.position, c.position);
                ASSERT_EQ(std::vector<std::int32_t>(fast->spanLeftX, fast->spanLeftX + kHeight),
                          std::vector<std::int32_t>(plain->spanLeftX, plain->spanLeftX + kHeight));
                ASSERT_EQ(
                    std::vector<std::int32_t>(fast->spanRightX, fast->spanRightX + kHeight),
                    std::vector<std::int32_t>(plain->spanRightX, plain->spanRightX + kHeight));
                ASSERT_TRUE(same(fast->spanLeftZ, plain->spanLeftZ));
                ASSERT_TRUE(same(fast->spanRightZ, plain->spanRightZ));
                ASSERT_TRUE(same(fast->spanLeftR, plain->spanLeftR));
                ASSERT_TRUE(same(fast->spanRightG, plain->spanRightG));
                ASSERT_TRUE(same(fast->spanLeftB, plain->spanLeftB));
                ASSERT_TRUE(same(fast->spanRightB, plain->spanRightB));
            }
        }
    }
}

// The packed blend spans against their one-pixel forms, for each rule and the alphas at the ends
// of the range: stored and running depths with ties, differences of exactly 2 and just above it
// (one that rounds to 2 as a float), infinities and NaN, and pixels with every top byte, at every
// count around the step of four.
TEST(MatchesPlainRasterizer, PackedBlendSpansMatchTheOnePixelForm) {
    using kestrin::raster::BlendRule;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {0.0f, -0.0f, 2.0f, 2.00000024f, 1.3e-7f, 50.0f, 52.0f, inf, -inf, nan};
    constexpr int kSpecial = sizeof special / sizeof special[0];
    Random rnd(123);
    auto someDepth = [&] {
        return rnd.Chance(0.5) ? special[rnd.Int(0, kSpecial - 1)] : rnd.Real(-5, 60);
    };
    using Span =
        void (*)(std::uint32_t*, float*, const float*, std::int32_t, std::uint32_t, std::uint32_t);
    struct Form {
        const char* rule;
        Span portable;
        Span packed;
    };
    const Form forms[] = {
        {"nearer add", kestrin::raster::BlendSpanPortable<BlendRule::NearerAdd>,
         kestrin::raster::BlendSpan<BlendRule::NearerAdd>},
        {"apart add", kestrin::raster::BlendSpanPortable<BlendRule::ApartAdd>,
         kestrin::raster::BlendSpan<BlendRule::ApartAdd>},
        {"apart blend", kestrin::raster::BlendSpanPortable<BlendRule::ApartBlend>,
         kestrin::raster::BlendSpan<BlendRule::ApartBlend>},
    };
    for (const Form& form : forms) {
        for (const std::uint32_t alpha : {0u, 1u, 128u, 200u, 254u, 255u}) {
            for (std::int32_t count = 0; count <= 13; ++count) {
                for (int round = 0; round < 30; ++round) {
                    std::vector<std::uint32_t> pixels(count);
                    std::vector<float> depths(count);
                    std::vector<float> z(count);
                    for (std::int32_t k = 0; k < count; ++k) {
                        pixels[k] = rnd.Word();
                        depths[k] = someDepth();
                        const int near = rnd.Int(0, 4);
                        z[k] = near == 0   ? depths[k]
                               : near == 1 ? depths[k] + 2.0f
                               : near == 2 ? depths[k] - 2.0f
                                           : someDepth();
                    }
                    const std::uint32_t colour = rnd.Word();
                    std::vector<std::uint32_t> wantPixels = pixels;
                    std::vector<float> wantDepths = depths;
                    form.portable(wantPixels.data(), wantDepths.data(), z.data(), count, colour,
                                  alpha);
                    form.packed(pixels.data(), depths.data(), z.data(), count, colour, alpha);
                    ASSERT_EQ(pixels, wantPixels)
                        << form.rule << ", alpha " << alpha << ", count " << count;
                    for (std::int32_t k = 0; k < count; ++k) {
                        ASSERT_EQ(Bits(depths[k]), Bits(wantDepths[k]))
                            << form.rule << ", alpha " << alpha << ", count " << count;
                    }
                }
            }
        }
    }
}

// The rasterizers' inline face normal against Renderer::FaceNormal, bit for bit: random
// triangles over a wide range of scales, zero-area ones (NaN in both) and infinite coordinates.
TEST(MatchesPlainRasterizer, InlineFaceNormalIsFaceNormal) {
    auto r = MakeRenderer(4, 4);
    ASSERT_NE(r->memoryDC, nullptr);
    Random rnd(5);
    auto point = [&](float scale) {
        Vector4 p;
        p.x = rnd.Real(-scale, scale);
        p.y = rnd.Real(-scale, scale);
        p.z = rnd.Real(-scale, scale);
        return p;
    };
    auto same = [](float a, float b) { return Bits(a) == Bits(b) || (a != a && b != b); };
    for (int i = 0; i < 3000; ++i) {
        const float scale = std::ldexp(1.0f, rnd.Int(-70, 70));
        Vector4 a = point(scale), b = point(scale), c = point(scale);
        if (i % 10 == 1) {
            c = b;  // zero area
        } else if (i % 10 == 2) {
            b.x = std::numeric_limits<float>::infinity();
        }
        const Vector3 want = r->FaceNormal(a, b, c);
        const kestrin::raster::Normal got = kestrin::raster::FaceNormalOf(a, b, c);
        ASSERT_TRUE(same(got.x, want.x) && same(got.y, want.y) && same(got.z, want.z))
            << "case " << i << ": " << got.x << ", " << got.y << ", " << got.z << " against "
            << want.x << ", " << want.y << ", " << want.z;
    }
}

// The flat facing test's shortcut: wherever FacingTest reads a sign from the cross product alone,
// the full test (normalize, then dot) must give the same decision. Normals over a wide range of
// scales, ones made nearly perpendicular to the view so the dot is all rounding, zero, subnormal,
// huge, infinite and NaN components, against views along an axis and skewed ones.
TEST(MatchesPlainRasterizer, FacingShortcutAgreesWithTheNormalizedTest) {
    using kestrin::raster::Facing;
    using kestrin::raster::Normal;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {0.0f, -0.0f, 1e-45f, -3e-39f, 1e30f, -3e38f, inf, nan};
    Random rnd(31);
    std::size_t decided = 0;
    std::size_t ordinary = 0;
    for (int i = 0; i < 200000; ++i) {
        Vector3 v(0.0f, 0.0f, 1.0f);
        if (i % 4 != 0) {
            const float vs = std::ldexp(1.0f, rnd.Int(-70, 70));
            v = Vector3(rnd.Real(-vs, vs), rnd.Real(-vs, vs), rnd.Real(-vs, vs));
        }
        const float scale = std::ldexp(1.0f, rnd.Int(-75, 75));
        Normal n{rnd.Real(-scale, scale), rnd.Real(-scale, scale), rnd.Real(-scale, scale)};
        const int kind = i % 8;
        if (kind == 1 && v.z != 0.0f) {  // n · v cancels to rounding error
            n.z = static_cast<float>(
                -(static_cast<double>(n.x) * v.x + static_cast<double>(n.y) * v.y) / v.z);
        } else if (kind == 2) {
            (rnd.Chance(0.5) ? n.x : n.y) = special[rnd.Int(0, 7)];
            n.z = rnd.Chance(0.5) ? special[rnd.Int(0, 7)] : n.z;
        } else if (kind == 3) {  // one component far below the others
            n.y = n.x * std::ldexp(1.0f, -rnd.Int(20, 140));
        }
        const auto full =
            kestrin::raster::DotOf(
                kestrin::raster::NormalizedOf(n, kestrin::raster::SquaredLengthOf(n)), v) < 0.0
                ? Facing::Toward
                : Facing::Away;
        const kestrin::raster::FacingTest test(v);
        const Facing got = test.Of(n);
        if (got != Facing::Unsure) {
            ++decided;
            ASSERT_EQ(got, full) << "case " << i << ": n = (" << n.x << ", " << n.y << ", " << n.z
                                 << "), v = (" << v.x << ", " << v.y << ", " << v.z << ")";
        }
        ordinary += kind >= 4;
    }
    // The shortcut serves: it decides nearly every ordinary face.
    EXPECT_GT(decided, ordinary * 95 / 100);
}

#if KESTRIN_WIDE_FORMS
// One lane of the four- or eight-lane facing pass against the one-lane code for triangle t: its
// cross product and light bit for bit, its facing answer and its view bit. x, y, z and lit are
// the pass's lanes stored out; toward, away and viewNegative its bits.
void ExpectLaneMatchesOneAtATime(const kestrin::raster::PreparedPosition (&t)[3], int lane,
                                 const float* x, const float* y, const float* z,
                                 const kestrin::raster::FacingTest& test, unsigned toward,
                                 unsigned away, const float* lit, unsigned viewNegative,
                                 const Vector3& v, const Vector3& light, int round) {
    using kestrin::raster::DotOf;
    using kestrin::raster::Facing;
    using kestrin::raster::Normal;
    const int i = lane;
    const Normal one = kestrin::raster::FaceCrossOf(t[0], t[2], t[1]);
    ASSERT_EQ(Bits(x[i]), Bits(one.x)) << "round " << round << ", lane " << i;
    ASSERT_EQ(Bits(y[i]), Bits(one.y)) << "round " << round << ", lane " << i;
    ASSERT_EQ(Bits(z[i]), Bits(one.z)) << "round " << round << ", lane " << i;
    const Facing want = test.Of(one);
    const Facing got = (toward >> i & 1u) != 0u ? Facing::Toward
                       : (away >> i & 1u) != 0u ? Facing::Away
                                                : Facing::Unsure;
    ASSERT_EQ(got, want) << "round " << round << ", lane " << i;
    // The normalized normal's dots, as the triangle loop forms them one at a time.
    const Normal unit = kestrin::raster::NormalizedOf(one, kestrin::raster::SquaredLengthOf(one));
    const float wantLit = static_cast<float>(DotOf(unit, light));
    if (!(std::isnan(wantLit) && std::isnan(lit[i]))) {  // any NaN gives colour 0
        ASSERT_EQ(Bits(lit[i]), Bits(wantLit)) << "round " << round << ", lane " << i;
    }
    ASSERT_EQ((viewNegative >> i & 1u) != 0u, DotOf(unit, v) < 0.0)
        << "round " << round << ", lane " << i;
}

// FourFacingLanesMatchOneAtATime's checks for the four-lane forms, each lane against the
// one-lane code.
__attribute__((target("avx2,avx512f,avx512vl"))) void CheckFourLanes(
    const kestrin::raster::PreparedPosition (&p)[4][3], const Vector3 (&views)[4], int round) {
    using kestrin::raster::FacingTest;
    kestrin::raster::CornerLanes<4> lanes[3];
    for (int k = 0; k < 3; ++k) {
        lanes[k] = {_mm_setr_ps(p[0][k].x, p[1][k].x, p[2][k].x, p[3][k].x),
                    _mm_setr_ps(p[0][k].y, p[1][k].y, p[2][k].y, p[3][k].y),
                    _mm_setr_ps(p[0][k].z, p[1][k].z, p[2][k].z, p[3][k].z)};
    }
    kestrin::raster::NormalLanes<4> n;
    kestrin::raster::FaceCrossOfLanes<4>(lanes[0], lanes[2], lanes[1], n);
    float x[4], y[4], z[4];
    _mm_storeu_ps(x, n.x);
    _mm_storeu_ps(y, n.y);
    _mm_storeu_ps(z, n.z);
    for (std::size_t j = 0; j < std::size(views); ++j) {
        const Vector3& v = views[j];
        const Vector3& light = views[(j + 1) % std::size(views)];
        const FacingTest test(v);
        const FacingTest::Answers answers = test.OfLanes<4>(n);
        kestrin::raster::FaceLightLanes<4> face;
        kestrin::raster::FaceLightOfLanes<4>(n, light, v, face);
        float lit[4];
        _mm_storeu_ps(lit, face.lit);
        for (int i = 0; i < 4; ++i) {
            ExpectLaneMatchesOneAtATime(p[i], i, x, y, z, test, answers.toward, answers.away, lit,
                                        face.viewNegative, v, light, round);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// FourFacingLanesMatchOneAtATime's checks for the eight-lane forms (AVX-512): the same four
// triangles in lanes 0 to 3 and again in reverse order in lanes 4 to 7, each lane against the
// one-lane code.
__attribute__((target("avx2,avx512f,avx512vl"))) void CheckEightLanes(
    const kestrin::raster::PreparedPosition (&p)[4][3], const Vector3 (&views)[4], int round) {
    using kestrin::raster::FacingTest;
    if (!kestrin::raster::UseAvx512()) {
        return;
    }
    kestrin::raster::CornerLanes<8> lanes8[3];
    for (int k = 0; k < 3; ++k) {
        lanes8[k] = {_mm256_setr_ps(p[0][k].x, p[1][k].x, p[2][k].x, p[3][k].x, p[3][k].x,
                                    p[2][k].x, p[1][k].x, p[0][k].x),
                     _mm256_setr_ps(p[0][k].y, p[1][k].y, p[2][k].y, p[3][k].y, p[3][k].y,
                                    p[2][k].y, p[1][k].y, p[0][k].y),
                     _mm256_setr_ps(p[0][k].z, p[1][k].z, p[2][k].z, p[3][k].z, p[3][k].z,
                                    p[2][k].z, p[1][k].z, p[0][k].z)};
    }
    kestrin::raster::NormalLanes<8> n8;
    kestrin::raster::FaceCrossOfLanes<8>(lanes8[0], lanes8[2], lanes8[1], n8);
    float x8[8], y8[8], z8[8];
    _mm256_storeu_ps(x8, n8.x);
    _mm256_storeu_ps(y8, n8.y);
    _mm256_storeu_ps(z8, n8.z);
    for (std::size_t j = 0; j < std::size(views); ++j) {
        const Vector3& v = views[j];
        const Vector3& light = views[(j + 1) % std::size(views)];
        const FacingTest test(v);
        const FacingTest::Answers answers = test.OfLanes<8>(n8);
        kestrin::raster::FaceLightLanes<8> face;
        kestrin::raster::FaceLightOfLanes<8>(n8, light, v, face);
        float lit[8];
        _mm256_storeu_ps(lit, face.lit);
        for (int i = 0; i < 8; ++i) {
            ExpectLaneMatchesOneAtATime(p[i < 4 ? i : 7 - i], i, x8, y8, z8, test, answers.toward,
                                        answers.away, lit, face.viewNegative, v, light, round);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The flat rasterizer's four- and eight-lane cross products and facing shortcuts
// (FastForm::FourLaneFacing, EightLaneFacing) against the one-lane ones: every lane's cross product
// and light bit for bit and its answers the same, over corners of every scale, special values and
// no area, for views along an axis, skewed, and too small to use; then whole lists of 8n + 1 to 8n
// + 8 triangles of the pipeline's kind drawn eight, four and one at a time, so the last, partly
// filled groups are taken too.
TEST(MatchesPlainRasterizer, FourFacingLanesMatchOneAtATime) {
    using kestrin::raster::FacingTest;
    if (!kestrin::raster::UseAvx2()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {0.0f, -0.0f, 1e-45f, -3e-39f, 1e30f, -3e38f, inf, nan};
    const Vector3 views[] = {Vector3(0.0f, 0.0f, 1.0f), Vector3(0.3f, -0.7f, 0.2f),
                             Vector3(1e-30f, 0.0f, 0.0f), Vector3(-2e20f, 5.0f, 1.0f)};
    Random rnd(77);
    for (int round = 0; round < 20000; ++round) {
        kestrin::raster::PreparedPosition p[4][3];
        const float scale = std::ldexp(1.0f, rnd.Int(-40, 40));
        for (auto& triangle : p) {
            for (auto& corner : triangle) {
                corner = {rnd.Real(-scale, scale), rnd.Real(-scale, scale), rnd.Real(-scale, scale),
                          1.0f};
                if (rnd.Chance(0.05)) {
                    (rnd.Chance(0.5) ? corner.x : corner.z) = special[rnd.Int(0, 7)];
                }
            }
            if (rnd.Chance(0.05)) {
                triangle[2] = triangle[0];  // no area: a zero normal, NaN once normalized
            }
        }
        if (kestrin::raster::UseAvx512()) {
            CheckFourLanes(p, views, round);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
        CheckEightLanes(p, views, round);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    for (int count = 57; count <= 64; ++count) {
        SCOPED_TRACE(testing::Message() << count << " triangles");
        Random shapes(static_cast<std::uint32_t>(count));
        SurfacePair s = MakePair(64, 48, shapes);
        ASSERT_NE(s.fast->memoryDC, nullptr);
        std::vector<kestrin::raster::PreparedVertex> vertices;
        std::vector<std::int32_t> indices;
        for (int t = 0; t < count * 3; ++t) {
            kestrin::raster::PreparedVertex v{};
            v.position = {shapes.Real(-4.0f, 68.0f), shapes.Real(-4.0f, 52.0f), SomeDepth(shapes),
                          1.0f};
            indices.push_back(static_cast<std::int32_t>(vertices.size()));
            vertices.push_back(v);
        }
        const std::size_t area = 64 * 48;
        const std::vector<std::uint32_t> pixelsBefore(s.fast->pixels, s.fast->pixels + area);
        const std::vector<float> depthsBefore(s.fast->depthBuffer, s.fast->depthBuffer + area);
        const std::unique_ptr<Renderer> four = CopyOf(*s.fast);  // eight lanes off
        ASSERT_NE(four->memoryDC, nullptr);
        using kestrin::raster::FastForm;
        for (const unsigned off : {0u, static_cast<unsigned>(FastForm::EightLaneFacing),
                                   static_cast<unsigned>(FastForm::FourLaneFacing)}) {
            SCOPED_TRACE(FormsOffTrace(off));
            kestrin::raster::g_fastFormsOff = off;
            kestrin::raster::DrawFlatTriangles(
                off == 0                                                  ? *s.fast
                : off == static_cast<unsigned>(FastForm::EightLaneFacing) ? *four
                                                                          : *s.plain,
                vertices.data(), indices.data(), count, 0, 255);
            kestrin::raster::g_fastFormsOff = 0;
        }
        ASSERT_EQ(Difference(*s.fast, *s.plain), "");
        ASSERT_EQ(Difference(*four, *s.plain), "");
        EXPECT_GT(Changed(*s.fast, pixelsBefore, depthsBefore), 0u);  // something was drawn
    }
}

// The four- and eight-lane passes' range tests, truncations, rows, band fit and face colours
// (FastForm::FourLaneFacing, EightLaneFacing) against the one-lane loop's, each drawn over the same
// picture: lists of the pipeline's vertex copies, each triangle in both windings, of five kinds:
// small ones on and off a small surface and against its sides, with the odd NaN, infinity or
// coordinate at 2^31 and beyond; ones spanning the surface with every |x| (or every |y|) at or
// beyond its width (height), one corner exactly there; and ones with every depth at or below 0, or
// at or beyond kFarDepth, one corner exactly there or just inside; and ones of 15 to 17 rows or
// columns on the surface, at the small band's limits. (A corner at −2^31 fits and
// would be walked for seconds across the surface's rows, so that limit is not among them.) Under
// lights whose channels clamp at 0 and 255 or turn NaN, in every blend mode.
TEST(MatchesPlainRasterizer, FourLaneRangeTestsAndColoursMatchOneAtATime) {
    if (!kestrin::raster::UseAvx2()) {
        GTEST_SKIP() << "no AVX2 here";
    }
    constexpr std::int32_t kWidth = 40;
    constexpr std::int32_t kHeight = 30;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float w = static_cast<float>(kWidth);
    const float h = static_cast<float>(kHeight);
    const float odd[] = {nan, inf, -inf, 3e9f, 2147483648.0f, -5e9f, w - 1.0f, -1.0f};
    struct Light {
        Vector3 ambient;
        Vector3 diffuse;
    };
    const Light lights[] = {{Vector3(1.2f, -0.1f, 0.5f), Vector3(0.8f, 2.0f, nan)},
                            {Vector3(0.0f, 0.3f, 0.99f), Vector3(-1.0f, 0.5f, inf)}};
    struct Mode {
        std::int32_t additive, alpha;
    };
    const Mode modes[] = {{0, 255}, {1, 255}, {0, 128}, {1, 77}};
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Random rnd(5000 + static_cast<std::uint32_t>(round));
        SurfacePair s = MakePair(kWidth, kHeight, rnd);
        ASSERT_NE(s.fast->memoryDC, nullptr);
        if (round % 3 != 0) {  // else MakePair's random light
            const Light& light = lights[round % 3 - 1];
            for (Renderer* r : {s.fast.get(), s.plain.get()}) {
                r->ambient = light.ambient;
                r->diffuse = light.diffuse;
            }
        }
        std::vector<kestrin::raster::PreparedVertex> vertices;
        std::vector<std::int32_t> indices;
        const auto add = [&](const kestrin::raster::PreparedPosition(&p)[3]) {
            for (const int order : {0, 1}) {
                for (int k = 0; k < 3; ++k) {
                    kestrin::raster::PreparedVertex v{};
                    v.position = p[order == 0 ? k : (3 - k) % 3];
                    indices.push_back(static_cast<std::int32_t>(vertices.size()));
                    vertices.push_back(v);
                }
            }
        };
        const std::int32_t count = 18 + round % 4;
        for (std::int32_t t = 0; t < count; ++t) {
            kestrin::raster::PreparedPosition p[3];
            const float cx = rnd.Real(-12.0f, w + 12.0f);
            const float cy = rnd.Real(-12.0f, h + 12.0f);
            for (auto& corner : p) {
                corner = {cx + rnd.Real(-8.0f, 8.0f), cy + rnd.Real(-8.0f, 8.0f), SomeDepth(rnd),
                          1.0f};
            }
            const int exact = rnd.Int(0, 2);  // the corner at the limit
            switch (rnd.Int(0, 5)) {
                case 5: {  // on the surface, 15 to 17 rows or columns: the small band's limits
                    const float span = static_cast<float>(rnd.Int(14, 16));
                    const bool tall = rnd.Chance(0.5);
                    const float x0 = static_cast<float>(rnd.Int(0, tall ? kWidth - 8 : 20));
                    const float y0 = static_cast<float>(rnd.Int(0, tall ? 12 : kHeight - 8));
                    p[0].x = x0;
                    p[0].y = y0;
                    p[1].x = x0 + (tall ? rnd.Real(0.0f, 5.0f) : span + rnd.Real(0.0f, 0.99f));
                    p[1].y = y0 + (tall ? span + rnd.Real(0.0f, 0.99f) : rnd.Real(0.0f, 5.0f));
                    p[2].x = x0 + (tall ? rnd.Real(0.0f, 7.0f) : rnd.Real(0.0f, span));
                    p[2].y = y0 + (tall ? rnd.Real(0.0f, span) : rnd.Real(0.0f, 7.0f));
                    break;
                }
                case 0:  // small, the odd special value
                    if (rnd.Chance(0.3)) {
                        (rnd.Chance(0.5) ? p[exact].x : p[exact].y) =
                            odd[rnd.Int(0, static_cast<std::int32_t>(std::size(odd)) - 1)];
                    }
                    break;
                case 1:  // across the surface, every |x| at least the width
                    p[0].x = -w - rnd.Real(0.0f, 20.0f);
                    p[1].x = w + rnd.Real(0.0f, 20.0f);
                    p[2].x = rnd.Chance(0.5) ? p[0].x : p[1].x;
                    p[exact].x = p[exact].x < 0.0f ? -w : w;
                    p[0].y = rnd.Real(0.0f, h);
                    p[1].y = rnd.Real(0.0f, h);
                    p[2].y = rnd.Real(0.0f, h) + (rnd.Chance(0.5) ? h : -h);
                    break;
                case 2:  // across the surface, every |y| at least the height
                    p[0].y = -h - rnd.Real(0.0f, 20.0f);
                    p[1].y = h + rnd.Real(0.0f, 20.0f);
                    p[2].y = rnd.Chance(0.5) ? p[0].y : p[1].y;
                    p[exact].y = p[exact].y < 0.0f ? -h : h;
                    p[0].x = rnd.Real(0.0f, w);
                    p[1].x = rnd.Real(0.0f, w);
                    p[2].x = rnd.Real(0.0f, w) + (rnd.Chance(0.5) ? w : -w);
                    break;
                case 3:  // every depth at or below 0, one exactly 0 or just beyond
                    for (auto& corner : p) {
                        corner.z = -rnd.Real(0.5f, 30.0f);
                    }
                    p[exact].z = rnd.Chance(0.3) ? 1e-6f : rnd.Chance(0.5) ? 0.0f : -0.0f;
                    break;
                default:  // every depth at or beyond kFarDepth, one exactly there or just nearer
                    for (auto& corner : p) {
                        corner.z = kestrin::raster::kFarDepth + rnd.Real(0.5f, 300.0f);
                    }
                    p[exact].z = rnd.Chance(0.3) ? 999.9f : kestrin::raster::kFarDepth;
                    break;
            }
            add(p);
        }
        const Mode mode = modes[round % 4];
        const std::int32_t triangles = static_cast<std::int32_t>(indices.size() / 3);
        const std::unique_ptr<Renderer> four = CopyOf(*s.fast);  // eight lanes off
        ASSERT_NE(four->memoryDC, nullptr);
        using kestrin::raster::FastForm;
        for (const unsigned off : {0u, static_cast<unsigned>(FastForm::EightLaneFacing),
                                   static_cast<unsigned>(FastForm::FourLaneFacing)}) {
            SCOPED_TRACE(FormsOffTrace(off));
            kestrin::raster::g_fastFormsOff = off;
            kestrin::raster::DrawFlatTriangles(
                off == 0                                                  ? *s.fast
                : off == static_cast<unsigned>(FastForm::EightLaneFacing) ? *four
                                                                          : *s.plain,
                vertices.data(), indices.data(), triangles, mode.additive, mode.alpha);
            kestrin::raster::g_fastFormsOff = 0;
        }
        ASSERT_EQ(Difference(*s.fast, *s.plain), "");
        ASSERT_EQ(Difference(*four, *s.plain), "");
    }
}
#endif

// Flat triangles of a few rows and columns, the kind most of a detailed mesh is made of and the
// small band serves: every shape within a box up to 17 columns by 17 rows (one past the band's
// limits), placed anywhere and right against the surface's sides, whole and fractional corners,
// in every blend mode, drawn twice so the second pass meets the depths of the first.
TEST(MatchesPlainRasterizer, SmallFlatTrianglesAtTheBandLimits) {
    struct Mode {
        std::int32_t additive, alpha;
    };
    const Mode modes[] = {{0, 255}, {1, 255}, {0, 128}, {1, 77}};
    constexpr std::int32_t kWidth = 40;
    constexpr std::int32_t kHeight = 30;
    std::uint32_t seed = 500;
    for (const Mode mode : modes) {
        for (int round = 0; round < 6; ++round, ++seed) {
            SCOPED_TRACE(testing::Message() << "additive " << mode.additive << " alpha "
                                            << mode.alpha << ", seed " << seed);
            Random rnd(seed);
            SurfacePair s = MakePair(kWidth, kHeight, rnd);
            ASSERT_NE(s.fast->memoryDC, nullptr);
            Mesh mesh;
            for (int t = 0; t < 400; ++t) {
                const std::int32_t boxW = rnd.Int(0, 17);
                const std::int32_t boxH = rnd.Int(0, 17);
                const float left = static_cast<float>(rnd.Int(-3, kWidth - boxW + 3));
                const float top = static_cast<float>(rnd.Int(-3, kHeight - boxH + 3));
                const bool whole = rnd.Chance(0.5);
                for (int k = 0; k < 3; ++k) {
                    float x = left + static_cast<float>(rnd.Int(0, boxW));
                    float y = top + static_cast<float>(rnd.Int(0, boxH));
                    if (!whole) {
                        x += rnd.Real(0.0f, 0.99f);
                        y += rnd.Real(0.0f, 0.99f);
                    }
                    mesh.indices.push_back(static_cast<std::int32_t>(mesh.vertices.size()));
                    mesh.vertices.push_back(ScreenVertex(x, y, SomeDepth(rnd), 0, 0, 0));
                }
            }
            for (int pass = 0; pass < 2; ++pass) {
                s.fast->DrawFlat(mesh.vertices.data(), mesh.indices.data(), mesh.Count(),
                                 mode.additive, mode.alpha);
                kestrin::plain::DrawFlat(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                         mesh.Count(), mode.additive, mode.alpha);
            }
            ASSERT_EQ(Difference(*s.fast, *s.plain), "");
        }
    }
}

// The opaque small band's spans from edge shapes (FastForm::FlatTableBand) against the plain
// walk: an edge of every length up to one past the table's (16 columns, 8 rows) in each of the
// four directions, closed by a third corner anywhere within the band's limits, each triangle in
// both windings so that one of them faces the viewer, drawn twice over a random picture so the
// second pass meets the first's depths; with the masked eight-column rows (where the processor has
// them), with the four-column rows, and with the form off, so the walked band it stands in for is
// held to the plain rasterizer too.
TEST(MatchesPlainRasterizer, SmallOpaqueBandsFromEdgeShapes) {
    using kestrin::raster::FastForm;
    constexpr std::int32_t kWidth = 48;
    constexpr std::int32_t kHeight = 32;
    for (const unsigned off : {0u, static_cast<unsigned>(FastForm::Avx512FlatBandRows),
                               static_cast<unsigned>(FastForm::FlatTableBand)}) {
        SCOPED_TRACE(FormsOffTrace(off));
        Random rnd(900 + off);
        SurfacePair s = MakePair(kWidth, kHeight, rnd);
        ASSERT_NE(s.fast->memoryDC, nullptr);
        Mesh mesh;
        for (std::int32_t dx = 0; dx <= 16; ++dx) {
            for (std::int32_t dy = 0; dy <= 8; ++dy) {
                for (int direction = 0; direction < 4; ++direction) {
                    const float sx = (direction & 1) != 0 ? -1.0f : 1.0f;
                    const float sy = (direction & 2) != 0 ? -1.0f : 1.0f;
                    const float x0 = static_cast<float>(rnd.Int(17, kWidth - 21));
                    const float y0 = static_cast<float>(rnd.Int(9, kHeight - 10));
                    const float x1 = x0 + sx * static_cast<float>(dx);
                    const float y1 = y0 + sy * static_cast<float>(dy);
                    const float x2 = x0 + static_cast<float>(rnd.Int(-8, 8));
                    const float y2 = y0 + static_cast<float>(rnd.Int(-4, 4));
                    const float z0 = SomeDepth(rnd);
                    const float z1 = rnd.Chance(0.3) ? z0 : SomeDepth(rnd);
                    const float z2 = rnd.Chance(0.3) ? z0 : SomeDepth(rnd);
                    const Vertex corners[3] = {ScreenVertex(x0, y0, z0, 0, 0, 0),
                                               ScreenVertex(x1, y1, z1, 0, 0, 0),
                                               ScreenVertex(x2, y2, z2, 0, 0, 0)};
                    for (const int order : {0, 1}) {
                        for (int k = 0; k < 3; ++k) {
                            mesh.indices.push_back(static_cast<std::int32_t>(mesh.vertices.size()));
                            mesh.vertices.push_back(corners[order == 0 ? k : (3 - k) % 3]);
                        }
                    }
                }
            }
        }
        kestrin::raster::g_fastFormsOff = off;
        for (int pass = 0; pass < 2; ++pass) {
            s.fast->DrawFlat(mesh.vertices.data(), mesh.indices.data(), mesh.Count(), 0, 255);
            kestrin::plain::DrawFlat(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                     mesh.Count(), 0, 255);
        }
        kestrin::raster::g_fastFormsOff = 0;
        ASSERT_EQ(Difference(*s.fast, *s.plain), "");
    }
}

void RandomFlatTrianglesInEveryBlendMode();
void RandomGouraudTriangles();
void TorusThroughThePipelineInEveryMode();

// Runs body with every fast form on (as the program runs), then with all of them off, so the
// forms they stand in for are held to the plain rasterizer too.
template <typename Body>
void WithFastFormsOnAndOff(Body body) {
    for (const unsigned off : {0u, ~0u}) {
        SCOPED_TRACE(FormsOffTrace(off));
        kestrin::raster::g_fastFormsOff = off;
        body();
        kestrin::raster::g_fastFormsOff = 0;
    }
}

TEST(MatchesPlainRasterizer, RandomFlatTrianglesInEveryBlendMode) {
    WithFastFormsOnAndOff([] { RandomFlatTrianglesInEveryBlendMode(); });
}

TEST(MatchesPlainRasterizer, RandomGouraudTriangles) {
    WithFastFormsOnAndOff([] { RandomGouraudTriangles(); });
}

TEST(MatchesPlainRasterizer, TorusThroughThePipelineInEveryMode) {
    WithFastFormsOnAndOff([] { TorusThroughThePipelineInEveryMode(); });
}

// The Gouraud small band's own forms stand in for one another: each one off alone, the rest on,
// must still give the plain pixels, so a fault in one is not hidden by another.
TEST(MatchesPlainRasterizer, GouraudFormsOneAtATimeOff) {
    using kestrin::raster::FastForm;
    for (const FastForm form : {FastForm::Avx2ShadedRows, FastForm::SharedCorners,
                                FastForm::GouraudBandWalk, FastForm::GouraudTableBand}) {
        SCOPED_TRACE(FormsOffTrace(static_cast<unsigned>(form)));
        kestrin::raster::g_fastFormsOff = static_cast<unsigned>(form);
        RandomGouraudTriangles();
        TorusThroughThePipelineInEveryMode();
        kestrin::raster::g_fastFormsOff = 0;
    }
}

// The Gouraud set-up formed once per vertex: its depth rule at exactly 0 and −0, colours beyond
// 2^24 (not exact as floats, while the steps take them exactly), and indices spread so far apart
// that forming every vertex up to the largest would cost more than the triangles do, where the
// set-up is formed per triangle instead. All must give the plain pixels.
TEST(MatchesPlainRasterizer, GouraudCornersFormedOnceOrPerTriangle) {
    Random rnd(77);
    SurfacePair s = MakePair(64, 48, rnd);
    ASSERT_NE(s.fast->memoryDC, nullptr);
    Mesh huge = RandomTriangles(64, 48, 80, rnd);
    constexpr std::int32_t kBeyondFloat = (1 << 24) + 1;
    for (std::size_t k = 0; k < huge.vertices.size(); k += 3) {
        Vertex& v = huge.vertices[k];
        v.r = k % 2 == 0 ? kBeyondFloat : -kBeyondFloat;
        v.g = 1 << 30;
    }
    // Only a vertex at depth exactly 0 (or −0) lets these be drawn.
    Mesh atEye;
    for (const float zero : {0.0f, -0.0f}) {
        const float x = std::signbit(zero) ? 30.0f : 0.0f;
        for (const Vertex& v : {ScreenVertex(x + 5.0f, 10.0f, zero, 200, 10, 10),
                                ScreenVertex(x + 25.0f, 12.0f, -5.0f, 10, 200, 10),
                                ScreenVertex(x + 15.0f, 30.0f, -5.0f, 10, 10, 200)}) {
            atEye.indices.push_back(static_cast<std::int32_t>(atEye.vertices.size()));
            atEye.vertices.push_back(v);
        }
    }
    Mesh sparse;
    sparse.vertices.resize(3000, ScreenVertex(0.0f, 0.0f, -1.0f));
    for (const std::int32_t k : {0, 1499, 2999, 7, 2000, 2998}) {
        sparse.vertices[static_cast<std::size_t>(k)] =
            ScreenVertex(rnd.Real(0.0f, 64.0f), rnd.Real(0.0f, 48.0f), rnd.Real(1.0f, 50.0f),
                         rnd.Int(0, 255), rnd.Int(0, 255), rnd.Int(0, 255));
        sparse.indices.push_back(k);
    }
    for (const Mesh* mesh : {&atEye, &huge, &sparse}) {
        const std::vector<std::uint32_t> pixels = kestrin::test::PixelsOf(*s.fast);
        const std::vector<float> depths = kestrin::test::DepthsOf(*s.fast);
        s.fast->DrawGouraud(mesh->vertices.data(), mesh->indices.data(), mesh->Count());
        kestrin::plain::DrawGouraud(*s.plain, mesh->vertices.data(), mesh->indices.data(),
                                    mesh->Count());
        const char* what = mesh == &atEye ? "at the eye" : mesh == &huge ? "huge" : "sparse";
        EXPECT_EQ(Difference(*s.fast, *s.plain), "") << what;
        EXPECT_GT(Changed(*s.plain, pixels, depths), 0u) << what;
    }
}

// Every triangle with corners on a 4 × 4 grid of pixels, in every corner order, each alone in a
// cell of its own over an empty depth buffer, so that every pixel shows which point of which edge
// set its row's ends, and with which values: the small band's own walk (all corners on surface
// rows) must record what the plain walk records, including the points it leaves out as repeats.
TEST(MatchesPlainRasterizer, GouraudSmallTrianglesOfEveryShape) {
    constexpr std::int32_t kGrid = 4;
    constexpr std::int32_t kCorners = kGrid * kGrid;
    constexpr std::int32_t kCell = kGrid + 1;
    constexpr std::int32_t kCellsAcross = 64;
    constexpr std::int32_t kTriangles = kCorners * kCorners * kCorners;
    WithFastFormsOnAndOff([&] {
        Random rnd(91);
        SurfacePair s = MakePair(kCellsAcross * kCell, kTriangles / kCellsAcross * kCell, rnd);
        ASSERT_NE(s.fast->memoryDC, nullptr);
        for (std::int32_t i = 0; i < s.fast->width * s.fast->height; ++i) {
            s.fast->depthBuffer[i] = s.plain->depthBuffer[i] = kestrin::plain::kEmpty;
        }
        Mesh mesh;
        for (std::int32_t t = 0; t < kTriangles; ++t) {
            const float left = static_cast<float>(t % kCellsAcross * kCell);
            const float top = static_cast<float>(t / kCellsAcross * kCell);
            for (const std::int32_t corner :
                 {t % kCorners, t / kCorners % kCorners, t / kCorners / kCorners}) {
                mesh.indices.push_back(static_cast<std::int32_t>(mesh.vertices.size()));
                mesh.vertices.push_back(ScreenVertex(left + static_cast<float>(corner % kGrid),
                                                     top + static_cast<float>(corner / kGrid),
                                                     rnd.Real(1.0f, 100.0f), rnd.Int(0, 255),
                                                     rnd.Int(0, 255), rnd.Int(0, 255)));
            }
        }
        s.fast->DrawGouraud(mesh.vertices.data(), mesh.indices.data(), mesh.Count());
        kestrin::plain::DrawGouraud(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                    mesh.Count());
        EXPECT_EQ(Difference(*s.fast, *s.plain), "");
    });
}

// The Gouraud small band's row ends from edge shapes (FastForm::GouraudTableBand) against the
// plain walk: an edge of every length up to one past the table's (16 columns, 8 rows) in each of
// the four directions, closed by a third corner within the band's limits, some with corners left
// or right of the surface (their rows still on it) and colours beyond 0..255 (clamped in the
// rows), drawn twice over a random picture so the second pass meets the first's depths and ties;
// with the form on and off, so the walked band it stands in for is held to the plain pixels too.
TEST(MatchesPlainRasterizer, GouraudBandsFromEdgeShapes) {
    using kestrin::raster::FastForm;
    constexpr std::int32_t kWidth = 48;
    constexpr std::int32_t kHeight = 32;
    for (const unsigned off : {0u, static_cast<unsigned>(FastForm::GouraudTableBand)}) {
        SCOPED_TRACE(FormsOffTrace(off));
        Random rnd(950 + off);
        SurfacePair s = MakePair(kWidth, kHeight, rnd);
        ASSERT_NE(s.fast->memoryDC, nullptr);
        auto colour = [&rnd] { return rnd.Chance(0.2) ? rnd.Int(-300, 600) : rnd.Int(0, 255); };
        Mesh mesh;
        for (std::int32_t dx = 0; dx <= 16; ++dx) {
            for (std::int32_t dy = 0; dy <= 8; ++dy) {
                for (int direction = 0; direction < 8; ++direction) {
                    const float sx = (direction & 1) != 0 ? -1.0f : 1.0f;
                    const float sy = (direction & 2) != 0 ? -1.0f : 1.0f;
                    // Half of them start near a side, so some corners lie off the surface.
                    const std::int32_t side = rnd.Chance(0.5) ? -4 : kWidth - 12;
                    const float x0 = static_cast<float>(
                        (direction & 4) != 0 ? side + rnd.Int(0, 16) : rnd.Int(17, kWidth - 21));
                    const float y0 = static_cast<float>(rnd.Int(9, kHeight - 10));
                    const float x1 = x0 + sx * static_cast<float>(dx);
                    const float y1 = y0 + sy * static_cast<float>(dy);
                    const float x2 = x0 + static_cast<float>(rnd.Int(-8, 8));
                    const float y2 = y0 + static_cast<float>(rnd.Int(-4, 4));
                    const float z0 = SomeDepth(rnd);
                    const float z1 = rnd.Chance(0.3) ? z0 : SomeDepth(rnd);
                    const float z2 = rnd.Chance(0.3) ? z0 : SomeDepth(rnd);
                    const Vertex corners[3] = {
                        ScreenVertex(x0, y0, z0, colour(), colour(), colour()),
                        ScreenVertex(x1, y1, z1, colour(), colour(), colour()),
                        ScreenVertex(x2, y2, z2, colour(), colour(), colour())};
                    for (const int order : {0, 1}) {
                        for (int k = 0; k < 3; ++k) {
                            mesh.indices.push_back(static_cast<std::int32_t>(mesh.vertices.size()));
                            mesh.vertices.push_back(corners[order == 0 ? k : (3 - k) % 3]);
                        }
                    }
                }
            }
        }
        kestrin::raster::g_fastFormsOff = off;
        for (int pass = 0; pass < 2; ++pass) {
            s.fast->DrawGouraud(mesh.vertices.data(), mesh.indices.data(), mesh.Count());
            kestrin::plain::DrawGouraud(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                        mesh.Count());
        }
        kestrin::raster::g_fastFormsOff = 0;
        ASSERT_EQ(Difference(*s.fast, *s.plain), "");
    }
}

// Small Gouraud bands hidden behind the stored depths are skipped. Every 8 × 8 cell holds depth
// 50 but for one empty pixel, and the cell's triangle lies just behind 50 (or has a vertex nearer,
// only just nearer, or NaN), so in most cells only the empty pixel can be drawn, wherever it
// falls in the triangle's box: a skip that misses a row or a column of the box, cuts the room left
// for rounding the wrong way, or lets a NaN depth decide, loses it.
TEST(MatchesPlainRasterizer, GouraudBandsBehindStoredDepths) {
    constexpr std::int32_t kCell = 8;
    constexpr std::int32_t kAcross = 40;
    constexpr std::int32_t kDown = 30;
    WithFastFormsOnAndOff([&] {
        Random rnd(123);
        SurfacePair s = MakePair(kAcross * kCell, kDown * kCell, rnd);
        ASSERT_NE(s.fast->memoryDC, nullptr);
        const std::int32_t width = s.fast->width;
        for (std::int32_t i = 0; i < width * s.fast->height; ++i) {
            s.fast->depthBuffer[i] = s.plain->depthBuffer[i] = 50.0f;
        }
        Mesh mesh;
        for (std::int32_t cell = 0; cell < kAcross * kDown; ++cell) {
            const std::int32_t left = cell % kAcross * kCell;
            const std::int32_t top = cell / kAcross * kCell;
            const std::int32_t hole =
                (top + rnd.Int(0, kCell - 1)) * width + left + rnd.Int(0, kCell - 1);
            s.fast->depthBuffer[hole] = s.plain->depthBuffer[hole] = kestrin::plain::kEmpty;
            // 0: a vertex nearer, 1: a vertex only just nearer, 2: a vertex NaN; else all behind
            const int kind = rnd.Int(0, 9);
            const int odd = rnd.Int(0, 2);
            for (int k = 0; k < 3; ++k) {
                float z = 50.0f * (1.0f + rnd.Real(1e-6f, 1e-2f));
                if (k == odd && kind == 0) {
                    z = 49.0f;
                } else if (k == odd && kind == 1) {
                    z = 50.0f * (1.0f - rnd.Real(1e-7f, 1e-4f));
                } else if (k == odd && kind == 2) {
                    z = std::numeric_limits<float>::quiet_NaN();
                }
                mesh.indices.push_back(static_cast<std::int32_t>(mesh.vertices.size()));
                mesh.vertices.push_back(
                    ScreenVertex(static_cast<float>(left) + rnd.Real(0.0f, kCell - 0.01f),
                                 static_cast<float>(top) + rnd.Real(0.0f, kCell - 0.01f), z,
                                 rnd.Int(0, 255), rnd.Int(0, 255), rnd.Int(0, 255)));
            }
        }
        const std::vector<std::uint32_t> pixels = kestrin::test::PixelsOf(*s.plain);
        const std::vector<float> depths = kestrin::test::DepthsOf(*s.plain);
        s.fast->DrawGouraud(mesh.vertices.data(), mesh.indices.data(), mesh.Count());
        kestrin::plain::DrawGouraud(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                    mesh.Count());
        EXPECT_EQ(Difference(*s.fast, *s.plain), "");
        EXPECT_GT(Changed(*s.plain, pixels, depths), 300u);  // many holes are drawn
    });
}

void RandomFlatTrianglesInEveryBlendMode() {
    struct Mode {
        const char* what;
        std::int32_t additive, alpha;
    };
    const Mode modes[] = {{"opaque", 0, 255},
                          {"opaque additive", 1, 255},
                          {"alpha 128", 0, 128},
                          {"alpha 0", 0, 0},
                          {"additive alpha 77", 0x100 | 3, 77 | 0x300}};
    std::uint32_t seed = 1;
    for (const Mode& mode : modes) {
        std::size_t changed = 0;
        std::size_t surface = 0;
        for (const Size size : kSizes) {
            for (int round = 0; round < 3; ++round, ++seed) {
                SCOPED_TRACE(testing::Message() << mode.what << ", " << size.width << " x "
                                                << size.height << ", seed " << seed);
                Random rnd(seed);
                SurfacePair s = MakePair(size.width, size.height, rnd);
                ASSERT_NE(s.fast->memoryDC, nullptr);
                const Mesh mesh = RandomTriangles(size.width, size.height, 60, rnd);
                const std::vector<std::uint32_t> pixels = kestrin::test::PixelsOf(*s.fast);
                const std::vector<float> depths = kestrin::test::DepthsOf(*s.fast);
                s.fast->DrawFlat(mesh.vertices.data(), mesh.indices.data(), mesh.Count(),
                                 mode.additive, mode.alpha);
                kestrin::plain::DrawFlat(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                         mesh.Count(), mode.additive, mode.alpha);
                EXPECT_EQ(Difference(*s.fast, *s.plain), "");
                changed += Changed(*s.fast, pixels, depths);
                surface += pixels.size();
            }
        }
        // The cases really draw: over a quarter of all the pixels are written.
        EXPECT_GT(changed * 4, surface) << mode.what;
    }
}

void RandomGouraudTriangles() {
    std::uint32_t seed = 1000;
    std::size_t changed = 0;
    std::size_t surface = 0;
    for (const Size size : kSizes) {
        for (int round = 0; round < 4; ++round, ++seed) {
            SCOPED_TRACE(testing::Message()
                         << size.width << " x " << size.height << ", seed " << seed);
            Random rnd(seed);
            SurfacePair s = MakePair(size.width, size.height, rnd);
            ASSERT_NE(s.fast->memoryDC, nullptr);
            const Mesh mesh = RandomTriangles(size.width, size.height, 60, rnd);
            const std::vector<std::uint32_t> pixels = kestrin::test::PixelsOf(*s.fast);
            const std::vector<float> depths = kestrin::test::DepthsOf(*s.fast);
            s.fast->DrawGouraud(mesh.vertices.data(), mesh.indices.data(), mesh.Count());
            kestrin::plain::DrawGouraud(*s.plain, mesh.vertices.data(), mesh.indices.data(),
                                        mesh.Count());
            EXPECT_EQ(Difference(*s.fast, *s.plain), "");
            changed += Changed(*s.fast, pixels, depths);
            surface += pixels.size();
        }
    }
    EXPECT_GT(changed * 4, surface);
}

// The demo's camera, projection and viewport on r.
void UseDemoCamera(Renderer& r) {
    r.view = DemoView();
    r.projection = DemoProjection();
    r.SetViewport(0.0f, 0.0f, static_cast<float>(r.width), static_cast<float>(r.height));
}

// The demo's frame at angle degrees: its light colour and its scaled, turned and moved cube.
void UseDemoFrame(Renderer& r, float angle) {
    r.diffuse = DemoDiffuse(angle);
    r.world = DemoWorld(angle);
}

TEST(MatchesPlainRasterizer, DemoFramesOverAFullTurn) {
    auto fast = MakeRenderer(320, 240);
    auto plain = MakeRenderer(320, 240);
    ASSERT_NE(fast->memoryDC, nullptr);
    ASSERT_NE(plain->memoryDC, nullptr);
    UseDemoCamera(*fast);
    UseDemoCamera(*plain);
    CubeMesh cube;
    float angle = 0.0f;
    for (int frame = 0; frame < 90; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame << ", angle " << angle);
        fast->Clear(0x00FFC878u);
        kestrin::plain::Clear(*plain, 0x00FFC878u);
        UseDemoFrame(*fast, angle);
        UseDemoFrame(*plain, angle);
        fast->DrawPrimitives(cube.vertices, cube.vertexCount, cube.indices, cube.primitiveCount,
                             Flat, 0, 255);
        kestrin::plain::DrawPrimitives(*plain, cube.vertices, cube.vertexCount, cube.indices,
                                       cube.primitiveCount, Flat, 0, 255);
        ASSERT_EQ(Difference(*fast, *plain), "");
        angle += 4.0f;
        if (angle >= 360.0f) {
            angle = 0.0f;
        }
    }
    EXPECT_EQ(angle, 0.0f);  // the turn closed
}

void TorusThroughThePipelineInEveryMode() {
    struct Mode {
        std::int32_t mode, additive, alpha;
    };
    const Mode modes[] = {{Flat, 0, 255}, {Flat, 1, 255},    {Flat, 0, 100},
                          {Flat, 1, 200}, {Gouraud, 0, 255}, {Wireframe, 0, 255}};
    TorusMesh torus(24);
    for (const Mode& mode : modes) {
        for (const float tilt : {0.0f, 1.2f, 2.5f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode.mode << " additive " << mode.additive
                                            << " alpha " << mode.alpha << " tilt " << tilt);
            auto fast = MakeRenderer(320, 240);
            auto plain = MakeRenderer(320, 240);
            ASSERT_NE(fast->memoryDC, nullptr);
            ASSERT_NE(plain->memoryDC, nullptr);
            for (Renderer* r : {fast.get(), plain.get()}) {
                UseDemoCamera(*r);
                Matrix4 m;
                Matrix4 world;
                world.SetScaling(22.0f, 22.0f, 22.0f);  // a little beyond the surface's sides
                m.SetRotationX(tilt);
                world = world.Multiply(m);
                m.SetTranslation(3.0f, -2.0f, 30.0f);
                r->world = world.Multiply(m);
                r->diffuse.Set(0.7f, 0.5f, 0.9f);
            }
            // Drawn twice, so the second pass meets a depth buffer the first one filled.
            for (int pass = 0; pass < 2; ++pass) {
                fast->DrawPrimitives(torus.vertices, torus.vertexCount, torus.indices,
                                     torus.primitiveCount, mode.mode, mode.additive, mode.alpha);
                kestrin::plain::DrawPrimitives(*plain, torus.vertices, torus.vertexCount,
                                               torus.indices, torus.primitiveCount, mode.mode,
                                               mode.additive, mode.alpha);
            }
            EXPECT_EQ(Difference(*fast, *plain), "");
        }
    }
}

// The pipeline's vertex stages in each of their forms (every form on, all plain) against the plain
// Vertex arithmetic of plain_raster.h: every prepared position bit for bit (any NaN matching any
// NaN, as the order of a sum's operands may pick either NaN's payload and no rasterizer draws from
// one), and the lit colours.
struct PipelineForms {
    unsigned off;
};
constexpr PipelineForms kPipelineForms[] = {
    {0u},
    {static_cast<unsigned>(kestrin::raster::FastForm::Avx512Vertices)},
    {~0u},
};

// Empty when PrepareVertices, in lit mode or not, gives what the plain stages give, else the
// first vertices that differ.
std::string PreparedDifference(Renderer& r, const std::vector<Vertex>& vertices,
                               const std::vector<std::int32_t>& indices, bool lit) {
    r.worldView.SetIdentity();
    r.worldView = r.worldView.Multiply(r.world);
    r.worldView = r.worldView.Multiply(r.view);
    const std::int32_t count = static_cast<std::int32_t>(vertices.size());
    const std::int32_t triangles = static_cast<std::int32_t>(indices.size() / 3);
    const std::vector<Vertex> want = kestrin::plain::PrepareVertices(
        r, vertices.data(), count, indices.data(), triangles, lit ? Gouraud : Flat);
    std::vector<kestrin::raster::PreparedVertex> got(vertices.size());
    if (!kestrin::raster::PrepareVertices(r, vertices.data(), count, indices.data(), triangles, lit,
                                          got.data())) {
        return "PrepareVertices failed";
    }
    auto same = [](float a, float b) { return Bits(a) == Bits(b) || (a != a && b != b); };
    std::ostringstream found;
    int shown = 0;
    for (std::size_t i = 0; i < vertices.size() && shown < 3; ++i) {
        const kestrin::raster::PreparedPosition& p = got[i].position;
        const Vector4& q = want[i].position;
        const bool colours =
            !lit || (got[i].r == want[i].r && got[i].g == want[i].g && got[i].b == want[i].b);
        if (!same(p.x, q.x) || !same(p.y, q.y) || !same(p.z, q.z) || !same(p.w, q.w) || !colours) {
            ++shown;
            found << std::hexfloat << "vertex " << i << ": (" << p.x << ", " << p.y << ", " << p.z
                  << ", " << p.w << ") rgb " << got[i].r << " " << got[i].g << " " << got[i].b
                  << " against (" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ") rgb "
                  << want[i].r << " " << want[i].g << " " << want[i].b << "; ";
        }
    }
    return found.str();
}

// A coordinate of every kind: ordinary, whole, tiny, subnormal, huge, infinite, NaN, signed zero.
float WildCoordinate(Random& rnd) {
    switch (rnd.Int(0, 19)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return rnd.Chance(0.5) ? std::numeric_limits<float>::infinity()
                                   : -std::numeric_limits<float>::infinity();
        case 2:
            return rnd.Real(-3e38f, 3e38f);
        case 3:
            return rnd.Real(-1e-30f, 1e-30f);
        case 4:
            return rnd.Chance(0.5) ? 1e-41f : -0.0f;
        case 5:
            return std::trunc(rnd.Real(-40.0f, 40.0f));
        default:
            return rnd.Real(-60.0f, 60.0f);
    }
}

// Values whose products and sums cancel exactly (2^30 × 2^30 swallows a 1 in double), so a sum
// taken in another order, or a value not rounded where the plain form rounds, shows in the
// float result, which near-equal doubles almost never do.
float CancellingValue(Random& rnd) {
    constexpr float kValues[] = {0.0f, 1.0f, -1.0f, 1073741824.0f, -1073741824.0f, 0.5f, 3.0f};
    return kValues[rnd.Int(0, 6)];
}

Matrix4 CancellingMatrix(Random& rnd) {
    Matrix4 m;
    for (auto& row : m.m) {
        for (float& element : row) {
            element = CancellingValue(rnd);
        }
    }
    return m;
}

TEST(MatchesPlainRasterizer, PreparedVerticesMatchThePlainStagesInEveryForm) {
    auto r = MakeRenderer(320, 240);
    ASSERT_NE(r->memoryDC, nullptr);
    Random rnd(77);
    // Counts around the two-, four- and eight-vertex steps and their tails, then larger clouds.
    const std::int32_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 400};
    for (const std::int32_t count : counts) {
        // Rounds: ordinary points, then wild coordinates, then cancelling ones under cancelling
        // matrices in every stage.
        for (int round = 0; round < 6; ++round) {
            const int kind = round % 3;
            auto coordinate = [&](float lo, float hi) {
                return kind == 0   ? rnd.Real(lo, hi)
                       : kind == 1 ? WildCoordinate(rnd)
                                   : CancellingValue(rnd);
            };
            std::vector<Vertex> vertices(static_cast<std::size_t>(count));
            for (Vertex& v : vertices) {
                v.position.x = coordinate(-20.0f, 20.0f);
                v.position.y = coordinate(-20.0f, 20.0f);
                v.position.z = coordinate(-40.0f, 40.0f);
                // w ≤ 0 and w far from 1 as well as the usual 1.
                v.position.w = rnd.Chance(0.5) ? 1.0f : coordinate(-2.0f, 2.0f);
                v.normal = Vector3(rnd.Real(-1, 1), rnd.Real(-1, 1), rnd.Real(-1, 1));
                v.normalCount = rnd.Int(-3, 4);
                v.r = rnd.Int(-20, 300);
                v.g = rnd.Int(-20, 300);
                v.b = rnd.Int(-20, 300);
            }
            std::vector<std::int32_t> indices;
            for (int k = 0; count > 0 && k < 3 * (count + 2); ++k) {
                indices.push_back(rnd.Int(0, count - 1));
            }
            UseDemoCamera(*r);
            if (kind == 2) {
                r->world = CancellingMatrix(rnd);
                r->projection = CancellingMatrix(rnd);
                r->viewport = CancellingMatrix(rnd);
            } else {
                // Random turns and moves, and in the wild rounds an element that is huge,
                // infinite or NaN.
                Matrix4 m;
                r->world.SetRotationY(rnd.Real(-3, 3));
                m.SetRotationX(rnd.Real(-3, 3));
                r->world = r->world.Multiply(m);
                m.SetTranslation(rnd.Real(-5, 5), rnd.Real(-5, 5), rnd.Real(-15, 30));
                r->world = r->world.Multiply(m);
                if (kind == 1) {
                    r->world.m[rnd.Int(0, 3)][rnd.Int(0, 3)] = WildCoordinate(rnd);
                }
            }
            r->lightDir = Vector3(rnd.Real(-1, 1), rnd.Real(-1, 1), rnd.Real(-1, 1));
            for (const PipelineForms& forms : kPipelineForms) {
                for (const bool lit : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << count << " vertices, round " << round << ", "
                                 << FormsOffTrace(forms.off) << (lit ? ", lit" : ""));
                    kestrin::raster::g_fastFormsOff = forms.off;
                    EXPECT_EQ(PreparedDifference(*r, vertices, indices, lit), "");
                    kestrin::raster::g_fastFormsOff = 0;
                }
            }
        }
    }
}

// The lighting counts each vertex's faces in float within runs of triangles and moves them into
// a double count between runs; with short runs, meshes of a few vertices cross many of those
// steps, and every vertex's count (and so its colour) must still be the plain one.
TEST(MatchesPlainRasterizer, LightingCountsFacesAcrossRuns) {
    auto r = MakeRenderer(320, 240);
    ASSERT_NE(r->memoryDC, nullptr);
    UseDemoCamera(*r);
    Random rnd(91);
    struct Case {
        std::int32_t vertices;
        std::int32_t triangles;
        std::int32_t run;
    };
    // Runs of one triangle, runs that split the two- and four-triangle steps, one run exactly.
    constexpr Case kCases[] = {{3, 5, 1},  {4, 9, 2},   {5, 17, 3},
                               {9, 40, 7}, {6, 12, 12}, {7, 33, 5}};
    for (const Case& c : kCases) {
        std::vector<Vertex> vertices(static_cast<std::size_t>(c.vertices));
        for (Vertex& v : vertices) {
            v.position.x = rnd.Real(-10.0f, 10.0f);
            v.position.y = rnd.Real(-10.0f, 10.0f);
            v.position.z = rnd.Real(-10.0f, 10.0f);
            v.normal = Vector3(rnd.Real(-1, 1), rnd.Real(-1, 1), rnd.Real(-1, 1));
            // Counts that end at, below and above 0, so whether a vertex is lit at all, and by
            // how many faces its sum is divided, both depend on every run's faces.
            v.normalCount = rnd.Int(-c.triangles, 2);
            v.r = rnd.Int(0, 255);
            v.g = rnd.Int(0, 255);
            v.b = rnd.Int(0, 255);
        }
        std::vector<std::int32_t> indices;
        for (int k = 0; k < 3 * c.triangles; ++k) {
            indices.push_back(rnd.Int(0, c.vertices - 1));  // some zero-area: no face counted
        }
        r->world.SetTranslation(0.0f, 0.0f, 30.0f);
        for (const PipelineForms& forms : kPipelineForms) {
            SCOPED_TRACE(testing::Message()
                         << c.vertices << " vertices, " << c.triangles << " triangles, runs of "
                         << c.run << ", " << FormsOffTrace(forms.off));
            kestrin::raster::g_fastFormsOff = forms.off;
            kestrin::raster::g_facesPerRun = c.run;
            EXPECT_EQ(PreparedDifference(*r, vertices, indices, true), "");
            kestrin::raster::g_facesPerRun = std::int32_t{1} << 24;
            kestrin::raster::g_fastFormsOff = 0;
        }
    }
}

TEST(MatchesPlainRasterizer, PreparedTorusMatchesThePlainStagesInEveryForm) {
    auto r = MakeRenderer(320, 240);
    ASSERT_NE(r->memoryDC, nullptr);
    UseDemoCamera(*r);
    const TorusMesh torus(37);  // 1369 vertices: not a whole number of four-vertex steps
    const std::vector<Vertex> vertices(torus.vertices, torus.vertices + torus.vertexCount);
    const std::vector<std::int32_t> indices(torus.indices,
                                            torus.indices + 3 * torus.primitiveCount);
    for (const float tilt : {0.0f, 1.2f, 2.5f}) {
        Matrix4 m;
        r->world.SetScaling(22.0f, 22.0f, 22.0f);
        m.SetRotationX(tilt);
        r->world = r->world.Multiply(m);
        m.SetTranslation(3.0f, -2.0f, 30.0f);
        r->world = r->world.Multiply(m);
        for (const PipelineForms& forms : kPipelineForms) {
            for (const bool lit : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "tilt " << tilt << ", " << FormsOffTrace(forms.off)
                             << (lit ? ", lit" : ""));
                kestrin::raster::g_fastFormsOff = forms.off;
                EXPECT_EQ(PreparedDifference(*r, vertices, indices, lit), "");
                kestrin::raster::g_fastFormsOff = 0;
            }
        }
    }
}

}  // namespace
