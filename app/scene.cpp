// The demo scene: its three objects, their lifetime, and the per-frame set-up and animation.
#include "app/scene.h"

#include <cstdint>
#include <new>

#include "math/hsl.h"
#include "math/matrix.h"
#include "math/vector.h"

Renderer* g_renderer = nullptr;
CubeMesh* g_cube = nullptr;
TorusMesh* g_torus = nullptr;
float g_angle = 0.0f;

namespace {

constexpr std::int32_t kSurfaceWidth = 320;
constexpr std::int32_t kSurfaceHeight = 240;
constexpr std::int32_t kTorusSegments = 10;
constexpr std::uint32_t kClearColour = 16763000;  // 0x00FFC878: red 120, green 200, blue 255
constexpr float kFieldOfView = 1.0471976f;        // 60°, both axes
constexpr float kZNear = 0.0f;
constexpr float kZFar = 1000.0f;
constexpr float kByteToIntensity = 0.003921569f;   // 1 / 255
constexpr float kDegreesToRadians = 0.017453292f;  // π / 180
constexpr float kModelScale = 15.0f;               // the unit cube becomes 15 units wide
constexpr float kModelDistance = 30.0f;            // along +z, 40 units in front of the eye
constexpr float kAngleStep = 4.0f;                 // degrees per frame: a turn every 90 frames
constexpr float kFullTurn = 360.0f;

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
    g_renderer = NewOrNull<Renderer>(window, kSurfaceWidth, kSurfaceHeight);
    g_cube = NewOrNull<CubeMesh>();
    g_torus = NewOrNull<TorusMesh>(kTorusSegments);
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

    renderer.Clear(kClearColour);  // also resets every depth to empty

    Matrix4 view;
    view.SetLookAt(Vector3(0.0f, 0.0f, -10.0f), Vector3(0.0f, 0.0f, 0.0f),
                   Vector3(0.0f, 1.0f, 0.0f));
    renderer.view = view;

    Matrix4 projection;
    projection.SetPerspective(kZNear, kZFar, kFieldOfView, kFieldOfView);
    renderer.projection = projection;

    renderer.SetViewport(0.0f, 0.0f, static_cast<float>(kSurfaceWidth),
                         static_cast<float>(kSurfaceHeight));

    // The light's hue is the animation angle, fully saturated at half lightness.
    std::uint8_t bgr[3];  // blue, green, red
    HslToRgb(g_angle, 100.0f, 50.0f, bgr);
    const double k = kByteToIntensity;
    renderer.diffuse.Set(static_cast<float>(bgr[2] * k), static_cast<float>(bgr[1] * k),
                         static_cast<float>(bgr[0] * k));

    // v × Scale × RotY × RotX × RotZ × Translate: spun about the cube's own centre, then moved
    // out in front of the camera.
    const float theta = static_cast<float>(static_cast<double>(g_angle) * kDegreesToRadians);
    Matrix4 scaling;
    scaling.SetScaling(kModelScale, kModelScale, kModelScale);
    Matrix4 rotationY;
    rotationY.SetRotationY(theta);
    Matrix4 rotationX;
    rotationX.SetRotationX(theta);
    Matrix4 rotationZ;
    rotationZ.SetRotationZ(theta);
    Matrix4 translation;
    translation.SetTranslation(0.0f, 0.0f, kModelDistance);
    Matrix4 world = scaling.Multiply(rotationY);
    world = world.Multiply(rotationX);
    world = world.Multiply(rotationZ);
    world = world.Multiply(translation);
    renderer.world = world;

    // Without a cube the frame still clears and presents, so the window keeps being served.
    if (g_cube != nullptr) {
        renderer.DrawPrimitives(g_cube->vertices, g_cube->vertexCount, g_cube->indices,
                                g_cube->primitiveCount, Flat, 0, 255);
    }

    renderer.Present(1);  // counts the frame for the title and repaints the window at once

    // Reset rather than reduced by 360, so the sequence is exactly 0, 4, …, 356, 0.
    g_angle = g_angle + kAngleStep;
    if (g_angle >= kFullTurn) {
        g_angle = 0.0f;
    }
}
