// kestrin's renderer on fixed scenes: clearing beside a memset of the same bytes, the demo frame,
// a 20,000-triangle torus in each draw mode, full-surface fill and blend layers, and the renderer
// explorer's costliest view as kestrin-snapshot draws it.
//
// Every scene first draws once untimed and checks its picture (the demo's known first frame, a
// uniform fill of the nearest layer's colour, a torus that covers the surface), so a run that
// measures a broken picture fails instead of reporting a time. Times are wall-clock per frame;
// the counter "px" is the pixels a frame covers, every layer counted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/render_scenes.h"
#include "bench/scene_setup.h"
#include "demo/scene_settings.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"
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

// The renderer explorer's costliest view as kestrin-snapshot draws it (the demo's frame through
// demo::Scene): the torus of the demo's segments in Gouraud at 1920 × 1080, frame after frame
// round the turn. scripts/bench weighs the browser's time for the same frames against it.
void ExplorerTorusGouraud(benchmark::State& state) {
    demo::SceneSettings settings;
    settings.torus = true;
    settings.mode = Gouraud;
    settings.width = 1920;
    settings.height = 1080;
    const demo::Scene scene(settings);
    Renderer r(nullptr, settings.width, settings.height);
    std::string problem = CheckSurface(r);
    if (problem.empty()) {
        scene.Draw(r, 0.0f);
        // Frame 0 shows the ring edge on, about a tenth of the picture.
        if (Coverage(r.pixels, PixelCount(r)) < 0.05) {
            problem = "explorer view: the torus covers under 5 % of the picture";
        }
    }
    if (!problem.empty()) {
        Fail(state, problem);
        return;
    }
    float angle = 0.0f;
    for (auto _ : state) {
        scene.Draw(r, angle);
        angle = NextDemoAngle(angle);
        benchmark::ClobberMemory();
    }
    SetPixelsPerFrame(state, PixelCount(r));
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

// The fast forms of render/ and the scenes each serves come from its registry
// (render/fast_forms.h). For each form and scene, a twin benchmark named "<scene>@without:<form>"
// draws the scene with that form off, and "<scene>@with:<form>" with it on; both also turn off the
// forms the entry is weighed without, so a four-pixel form is weighed against its one-pixel form
// and not against the eight-pixel form above it. Run together with
// --benchmark_enable_random_interleaving, the twins' repetitions alternate and the machine's load
// falls on both alike (scripts/bench does this and judges each form).

// Sets the renderer's switched-off forms for the life of a benchmark run.
class FormsOff {
public:
    explicit FormsOff(unsigned off) : saved_(raster::g_fastFormsOff) {
        raster::g_fastFormsOff = off;
    }
    FormsOff(const FormsOff&) = delete;
    FormsOff& operator=(const FormsOff&) = delete;
    ~FormsOff() { raster::g_fastFormsOff = saved_; }

private:
    unsigned saved_;
};

using SceneRun = std::function<void(benchmark::State&)>;

void RegisterAll() {
    const auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    // Every scene under its name, kept for its twins below.
    std::map<std::string, SceneRun> scenes;
    const auto scene = [&](const std::string& name, SceneRun run) {
        scenes[name] = run;
        timed(benchmark::RegisterBenchmark(name.c_str(),
                                           [run](benchmark::State& state) { run(state); }));
    };
    for (const Size size : kSizes) {
        scene("clear/" + size.Name(), [size](benchmark::State& s) { ClearSurface(s, size); });
        scene("memset/" + size.Name(), [size](benchmark::State& s) { MemsetSurface(s, size); });
    }
    scene("demo_frame", DemoFrame);
    scene("torus/flat", [](benchmark::State& s) { Torus(s, Flat); });
    scene("torus/gouraud", [](benchmark::State& s) { Torus(s, Gouraud); });
    scene("torus/wireframe", [](benchmark::State& s) { Torus(s, Wireframe); });
    scene("explorer/torus_gouraud/1920x1080", ExplorerTorusGouraud);
    for (const Size size : kSizes) {
        for (const bool backToFront : {true, false}) {
            const std::string name = std::string("fill/") +
                                     (backToFront ? "back_to_front/" : "front_to_back/") +
                                     size.Name();
            scene(name, [size, backToFront](benchmark::State& s) { Fill(s, size, backToFront); });
        }
    }
    for (const Size size : kSizes) {
        scene("blend/alpha128/" + size.Name(),
              [size](benchmark::State& s) { Blend(s, size, 0, 128); });
        scene("blend/additive200/" + size.Name(),
              [size](benchmark::State& s) { Blend(s, size, 1, 200); });
    }
    for (const raster::FastFormEntry& entry : raster::kFastForms) {
        const unsigned form = static_cast<unsigned>(entry.form);
        for (const char* name : entry.scenes) {
            if (name == nullptr) {
                break;
            }
            const auto found = scenes.find(name);
            if (found == scenes.end()) {
                std::fprintf(stderr, "kestrin_bench: the registry's %s serves %s, no such scene\n",
                             entry.name, name);
                std::exit(2);
            }
            const SceneRun run = found->second;
            for (const bool on : {true, false}) {
                const unsigned off = entry.weighedWithout | (on ? 0u : form);
                const std::string twin =
                    std::string(name) + (on ? "@with:" : "@without:") + entry.name;
                timed(benchmark::RegisterBenchmark(twin.c_str(), [run, off](benchmark::State& s) {
                    const FormsOff forms(off);
                    run(s);
                }));
            }
        }
    }
}

}  // namespace
}  // namespace kestrin::bench

int main(int argc, char** argv) {
    kestrin::bench::RegisterAll();
    return kestrin::bench::RunBenchmarks(argc, argv);
}
