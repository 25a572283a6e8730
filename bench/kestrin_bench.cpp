// kestrin's renderer on fixed scenes: clearing beside a memset of the same bytes, the demo frame,
// a 20,000-triangle torus in each draw mode, and full-surface fill and blend layers.
//
// Every scene first draws once untimed and checks its picture (the demo's known first frame, a
// uniform fill of the nearest layer's colour, a torus that covers the surface), so a run that
// measures a broken picture fails instead of reporting a time. Times are wall-clock per frame;
// the counter "px" is the pixels a frame covers, every layer counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench/harness.h"
#include "bench/render_scenes.h"
#include "bench/scene_setup.h"
#include "render/renderer.h"

namespace kestrin::bench {
namespace {

constexpr float kEmptyDepth = 10000.0f;

struct Size {
    std::int32_t width;
    std::int32_t height;
    std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
constexpr Size kSizes[] = {{kDemoWidth, kDemoHeight}, {1920, 1080}};

std::string CheckCleared(const Renderer& r) {
    const std::int64_t count = PixelCount(r);
    std::string problem = CheckUniform(r.pixels, count, kBackgroundPixel);
    if (!problem.empty()) {
        return "clear: " + problem;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        if (r.depthBuffer[i] != kEmptyDepth) {
            return "clear: depth " + std::to_string(i) + " is " + std::to_string(r.depthBuffer[i]);
        }
    }
    return {};
}

void ClearSurface(benchmark::State& state, Size size) {
    Renderer r(nullptr, size.width, size.height);
    std::string problem = CheckSurface(r);
    if (problem.empty()) {
        r.Clear(kDemoClearColour);
        problem = CheckCleared(r);
    }
    if (!problem.empty()) {
        Fail(state, problem);
        return;
    }
    for (auto _ : state) {
        r.Clear(kDemoClearColour);
        benchmark::ClobberMemory();
    }
    SetPixelsPerFrame(state, PixelCount(r));
}

// The floor under Clear: the same bytes of the same surface and depth buffer, by memset.
void MemsetSurface(benchmark::State& state, Size size) {
    Renderer r(nullptr, size.width, size.height);
    const std::string problem = CheckSurface(r);
    if (!problem.empty()) {
        Fail(state, problem);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(PixelCount(r)) * 4;
    for (auto _ : state) {
        std::memset(r.pixels, 0x5A, bytes);
        std::memset(r.depthBuffer, 0x5A, bytes);
        benchmark::DoNotOptimize(r.pixels);
        benchmark::DoNotOptimize(r.depthBuffer);
        benchmark::ClobberMemory();
    }
    SetPixelsPerFrame(state, PixelCount(r));
}

void DemoFrame(benchmark::State& state) {
    DemoFrameScene scene;
    std::string problem = CheckSurface(scene.renderer());
    if (problem.empty()) {
        scene.Frame();  // angle 0
        problem = CheckFirstDemoFrame(scene.renderer().pixels, 0);
    }
    if (!problem.empty()) {
        Fail(state, problem);
        return;
    }
    scene.SetAngle(0.0f);
    for (auto _ : state) {
        scene.Frame();
    }
    SetPixelsPerFrame(state, PixelCount(scene.renderer()));
}

// Least share of the surface each mode must cover for the picture to count as the torus; the
// scene covers well above these.
double MinimumTorusCoverage(DrawMode mode) {
    return mode == Wireframe ? 0.15 : 0.35;
}

void Torus(benchmark::State& state, DrawMode mode) {
    TorusScene scene;
    std::string problem = CheckSurface(scene.renderer());
    double coverage = 0.0;
    if (problem.empty()) {
        scene.Frame(mode);
        coverage = Coverage(scene.renderer().pixels, PixelCount(scene.renderer()));
        if (coverage < MinimumTorusCoverage(mode)) {
            problem = "torus covers only " + std::to_string(coverage * 100.0) + "% of the surface";
        }
    }
    if (!problem.empty()) {
        Fail(state, problem);
        return;
    }
    for (auto _ : state) {
        scene.Frame(mode);
    }
    SetPixelsPerFrame(state, PixelCount(scene.renderer()));
    state.counters["coverage"] = coverage;
}

void Fill(benchmark::State& state, Size size, bool backToFront) {
    FillScene scene(size.width, size.height);
    Renderer& r = scene.renderer();
    std::string problem = CheckSurface(r);
    if (problem.empty()) {
        // The nearest layer alone covers everything in one colour, and every order of all the
        // layers must end with exactly that picture.
        scene.NearestOnly();
        const std::uint32_t nearest = r.pixels[0];
        problem = CheckUniform(r.pixels, PixelCount(r), nearest);
        if (problem.empty()) {
            scene.Frame(backToFront, 0, 255);
            problem = CheckUniform(r.pixels, PixelCount(r), nearest);
        }
        if (problem.empty() && (nearest & 0x00FFFFFF) == kBackgroundPixel) {
            problem = "the nearest layer left the background showing";
        }
    }
    if (!problem.empty()) {
        Fail(state, "fill: " + problem);
        return;
    }
    for (auto _ : state) {
        scene.Frame(backToFront, 0, 255);
    }
    SetPixelsPerFrame(state, PixelCount(r) * kFillLayers);
}

// The fill scene, farthest layer first, blended: alpha-blended or added with saturation.
void Blend(benchmark::State& state, Size size, std::int32_t additive, std::int32_t alpha) {
    FillScene scene(size.width, size.height);
    Renderer& r = scene.renderer();
    std::string problem = CheckSurface(r);
    if (problem.empty()) {
        scene.Frame(true, additive, alpha);
        // Every pixel sees the same layers in the same order, so the picture is one colour.
        problem = CheckUniform(r.pixels, PixelCount(r), r.pixels[0]);
        if (problem.empty() && (r.pixels[0] & 0x00FFFFFF) == kBackgroundPixel) {
            problem = "blending left the background unchanged";
        }
    }
    if (!problem.empty()) {
        Fail(state, "blend: " + problem);
        return;
    }
    for (auto _ : state) {
        scene.Frame(true, additive, alpha);
    }
    SetPixelsPerFrame(state, PixelCount(r) * kFillLayers);
}

void RegisterAll() {
    const auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    for (const Size size : kSizes) {
        timed(benchmark::RegisterBenchmark(("clear/" + size.Name()).c_str(), ClearSurface, size));
        timed(benchmark::RegisterBenchmark(("memset/" + size.Name()).c_str(), MemsetSurface, size));
    }
    timed(benchmark::RegisterBenchmark("demo_frame", DemoFrame));
    timed(benchmark::RegisterBenchmark("torus/flat", Torus, Flat));
    timed(benchmark::RegisterBenchmark("torus/gouraud", Torus, Gouraud));
    timed(benchmark::RegisterBenchmark("torus/wireframe", Torus, Wireframe));
    for (const Size size : kSizes) {
        for (const bool backToFront : {true, false}) {
            const std::string name = std::string("fill/") +
                                     (backToFront ? "back_to_front/" : "front_to_back/") +
                                     size.Name();
            timed(benchmark::RegisterBenchmark(name.c_str(), Fill, size, backToFront));
        }
    }
    for (const Size size : kSizes) {
        timed(benchmark::RegisterBenchmark(("blend/alpha128/" + size.Name()).c_str(), Blend, size,
                                           0, 128));
        timed(benchmark::RegisterBenchmark(("blend/additive200/" + size.Name()).c_str(), Blend,
                                           size, 1, 200));
    }
}

}  // namespace
}  // namespace kestrin::bench

int main(int argc, char** argv) {
    kestrin::bench::RegisterAll();
    return kestrin::bench::RunBenchmarks(argc, argv);
}
