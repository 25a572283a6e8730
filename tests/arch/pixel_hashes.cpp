// Prints a hash of every picture and depth buffer of a fixed set of frames: the demo's 90 frames
// (angles 0, 4, ..., 356) and tori in every draw mode (wireframe, flat opaque, flat alpha, flat
// additive, Gouraud) at several angles. One line per frame, "<name> pixels <hash> depth <hash>";
// lines starting with '#' say what ran and are not part of the result.
//
// The same program built for another architecture must print the same lines: the renderer's
// arithmetic is specified to the bit, so any difference is a fault of the build or the code.
// Exit status 1 when the renderer has no surface.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "demo/demo_frame.h"
#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"
#include "render/cpu_features.h"
#include "render/renderer.h"

namespace {

// FNV-1a, 64 bits, over the values' bytes from the lowest up: the same on either byte order.
class Hash {
public:
    void Add(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            value_ = (value_ ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
        }
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325ull;
};

void PrintFrame(const char* name, const Renderer& r) {
    const std::size_t count =
        static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    Hash pixels;
    Hash depth;
    for (std::size_t i = 0; i < count; ++i) {
        pixels.Add(r.pixels[i]);
        std::uint32_t bits;
        std::memcpy(&bits, &r.depthBuffer[i], sizeof bits);
        depth.Add(bits);
    }
    std::printf("%s pixels %016llx depth %016llx\n", name,
                static_cast<unsigned long long>(pixels.value()),
                static_cast<unsigned long long>(depth.value()));
}

struct Style {
    const char* name;
    std::int32_t mode;
    std::int32_t additive;
    std::int32_t alpha;
};

}  // namespace

int main() {
#if KESTRIN_WIDE_FORMS
    std::printf("# AVX2 forms %s\n", kestrin::raster::UseAvx2() ? "in use" : "not available");
#else
    std::printf("# portable forms only\n");
#endif
    Renderer renderer(nullptr, kDemoWidth, kDemoHeight);
    if (renderer.memoryDC == nullptr) {
        std::fprintf(stderr, "pixel_hashes: the renderer has no surface\n");
        return 1;
    }
    char name[64];

    CubeMesh cube;
    float angle = 0.0f;
    for (int frame = 0; frame < 90; ++frame) {
        DrawDemoFrame(renderer, &cube, angle);
        std::snprintf(name, sizeof name, "demo-frame-%02d", frame);
        PrintFrame(name, renderer);
        angle = NextDemoAngle(angle);
    }

    const Style styles[] = {
        {"wireframe", Wireframe, 0, 255}, {"flat", Flat, 0, 255},       {"flat-alpha", Flat, 0, 96},
        {"flat-additive", Flat, 1, 255},  {"gouraud", Gouraud, 0, 255},
    };
    const float angles[] = {0.0f, 44.0f, 132.0f, 268.0f};
    for (std::int32_t segments : {10, 48}) {
        TorusMesh torus(segments);
        for (const Style& s : styles) {
            for (float a : angles) {
                FrameStyle style;
                style.mode = s.mode;
                style.additive = s.additive;
                style.alpha = s.alpha;
                style.modelScale = 20.0f;
                style.backdrop = &cube;  // something behind the blended tori
                DrawDemoFrame(renderer, &torus, a, style);
                std::snprintf(name, sizeof name, "torus-%d-%s-%03d", segments, s.name,
                              static_cast<int>(a));
                PrintFrame(name, renderer);
            }
        }
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
