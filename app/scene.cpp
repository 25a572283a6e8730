// The demo scene: its three objects, their lifetime, and the per-frame set-up and animation.
#include "app/scene.h"

#include <cstdint>
#include <new>

#include "demo/demo_frame.h"

Renderer* g_renderer = nullptr;
CubeMesh* g_cube = nullptr;
TorusMesh* g_torus = nullptr;
float g_angle = 0.0f;

namespace {

// Allocation failure leaves a null pointer, as the rest of the scene expects, not an exception.
template <typename T, typename... Args>
T* NewOrNull(Args... args) {
    return new (std::nothrow) T(args...);
}

template <typename T>
void DeleteAndNull(T*& object) {
    if (object != nullptr) {
        delete object;  // through the virtual destructor
        object = nullptr;
    }
}

}  // namespace

void CreateScene(HWND window) {
    // A renderer without a surface has already shown its error and asked the window to close.
    g_renderer = NewOrNull<Renderer>(window, kDemoWidth, kDemoHeight);
    g_cube = NewOrNull<CubeMesh>();
    g_torus = NewOrNull<TorusMesh>(kDemoTorusSegments);
}

void DestroyScene() {
    DeleteAndNull(g_renderer);
    DeleteAndNull(g_cube);
    DeleteAndNull(g_torus);
}

void RenderFrame() {
    if (g_renderer == nullptr) {
        return;  // the window is gone or never got a renderer: nothing drawn, the angle stands
    }
    Renderer& renderer = *g_renderer;

    // Without a cube the frame still clears and presents, so the window keeps being served.
    DrawDemoFrame(renderer, g_cube, g_angle);

    renderer.Present(1);  // counts the frame for the title and repaints the window at once

    g_angle = NextDemoAngle(g_angle);
}
