// Renders demo frames inside one named function, kestrin_demo_frames, so callgrind can count the
// instructions of exactly those frames:
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=kestrin_demo_frames
//       kestrin_frame_count 100
//
// and the total divided by the frame count is the cost of one demo frame (clear, set-up, the
// cube's draw call), without start-up or the first frame's check. scripts/bench does this.
// A second argument names another scene, torus/flat, torus/gouraud or torus/wireframe, whose
// frames run inside kestrin_scene_frames instead: instruction counts for changes too small to
// time on a busy machine. KESTRIN_FAST_FORMS_OFF=<mask> (the bits of raster::FastForm) turns
// fast forms off for the run, to count what each one saves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/render_scenes.h"
#include "bench/scene_setup.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"

// Kept out of line and unspecialised so its name marks exactly the frames in a profile.
#if defined(__clang__)
#define KESTRIN_PROFILE_MARK __attribute__((noinline))
#else
#define KESTRIN_PROFILE_MARK __attribute__((noinline, noipa))
#endif

extern "C" KESTRIN_PROFILE_MARK void kestrin_demo_frames(kestrin::bench::DemoFrameScene* scene,
                                                         long frames) {
    for (long i = 0; i < frames; ++i) {
        scene->Frame();
    }
}

extern "C" KESTRIN_PROFILE_MARK void kestrin_scene_frames(kestrin::bench::TorusScene* scene,
                                                          DrawMode mode, long frames) {
    for (long i = 0; i < frames; ++i) {
        scene->Frame(mode);
    }
}

int main(int argc, char** argv) {
    constexpr long kDefaultFrames = 100;
    constexpr long kMaxFrames = 1000000;
    long frames = kDefaultFrames;
    if (argc > 3) {
        std::fprintf(stderr,
                     "usage: %s [frames [torus/flat|torus/gouraud|torus/wireframe]]   (1 to %ld "
                     "frames, default %ld)\n",
                     argv[0], kMaxFrames, kDefaultFrames);
        return 2;
    }
    if (argc >= 2) {
        char* end = nullptr;
        errno = 0;
        frames = std::strtol(argv[1], &end, 10);
        if (errno != 0 || end == argv[1] || *end != '\0' || frames < 1 || frames > kMaxFrames) {
            std::fprintf(stderr, "%s: frame count must be a number from 1 to %ld, not '%s'\n",
                         argv[0], kMaxFrames, argv[1]);
            return 2;
        }
    }

    if (const char* off = std::getenv("KESTRIN_FAST_FORMS_OFF"); off != nullptr && *off != '\0') {
        char* rest = nullptr;
        errno = 0;
        const unsigned long mask = std::strtoul(off, &rest, 0);
        if (errno != 0 || *rest != '\0' || mask > 0xFFFFFFFFul) {
            std::fprintf(stderr, "%s: KESTRIN_FAST_FORMS_OFF must be a number, not '%s'\n", argv[0],
                         off);
            return 2;
        }
        kestrin::raster::g_fastFormsOff = static_cast<unsigned>(mask);
    }
    if (argc == 3) {
        const std::string name = argv[2];
        const DrawMode mode = name == "torus/flat"        ? Flat
                              : name == "torus/gouraud"   ? Gouraud
                              : name == "torus/wireframe" ? Wireframe
                                                          : static_cast<DrawMode>(-1);
        if (mode == static_cast<DrawMode>(-1)) {
            std::fprintf(stderr, "%s: no scene '%s' (torus/flat, torus/gouraud, torus/wireframe)\n",
                         argv[0], argv[2]);
            return 2;
        }
        kestrin::bench::TorusScene torus;
        const std::string problem = kestrin::bench::CheckSurface(torus.renderer());
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
            return 1;
        }
        kestrin_scene_frames(&torus, mode, frames);
        std::printf("%s frames: %ld\n", argv[2], frames);
        return 0;
    }

    kestrin::bench::DemoFrameScene scene;
    std::string problem = kestrin::bench::CheckSurface(scene.renderer());
    if (problem.empty()) {
        scene.Frame();  // angle 0, whose picture is known
        problem = kestrin::bench::CheckFirstDemoFrame(scene.renderer().pixels, 0);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
        return 1;
    }
    scene.SetAngle(0.0f);
    kestrin_demo_frames(&scene, frames);
    std::printf("demo frames: %ld\n", frames);
    return 0;
}
