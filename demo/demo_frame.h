// What one frame of the demo sets on its renderer: camera, projection, light colour and the cube's
// world transform for an animation angle, and the frame's draw sequence. No window is involved, so
// the benchmarks and tools build exactly the demo's frame from here too.
#pragma once

#include <cstdint>

#include "math/matrix.h"
#include "math/vector.h"
#include "mesh/mesh.h"
#include "render/renderer.h"

constexpr std::int32_t kDemoWidth = 320;  // the renderer's surface and the window's client area
constexpr std::int32_t kDemoHeight = 240;
constexpr std::uint32_t kDemoClearColour = 16763000;  // 0x00FFC878: red 120, green 200, blue 255
constexpr float kDemoFieldOfView = 1.0471976f;        // 60°, both axes
constexpr float kDemoZNear = 0.0f;
constexpr float kDemoZFar = 1000.0f;
constexpr float kDemoModelScale = 15.0f;  // the unit cube becomes 15 units wide
// The model's centre lies this far along +z from the origin: 40 units in front of the eye.
constexpr float kDemoModelDistance = 30.0f;
// The torus the demo builds beside its cube: ten segments round the ring and round the tube.
constexpr std::int32_t kDemoTorusSegments = 10;
// Milliseconds from the start of one frame to the earliest start of the next: the frame loop's
// pace, and the frame delay of the snapshot tool's animations.
constexpr std::uint32_t kDemoFramePeriodMs = 16;

// Eye at (0, 0, −10) looking at the origin with +y up: view space is world space moved 10 along z.
Matrix4 DemoView();
// 60° on both axes, depth 0 to 1000: output z and w are the view depth.
Matrix4 DemoProjection();
// The light: hue angleDegrees at full saturation and half lightness, x red, y green, z blue, 0..1.
Vector3 DemoDiffuse(float angleDegrees);
// v × Scale(s) × RotY × RotX × RotZ × Translate(0, 0, 30), all three rotations by the same angle:
// the model spins about its own centre 40 units in front of the eye. The demo's s is 15.
Matrix4 DemoWorld(float angleDegrees, float scale = kDemoModelScale);
// The backdrop's place: the same turn at the demo's scale, moved to (10, 6, 50), so it shows
// behind the model, up and to the right, partly covered by it.
Matrix4 BackdropWorld(float angleDegrees);
// The angle of the next frame: +4 degrees, set back to 0 (not reduced by 360) on reaching 360.
float NextDemoAngle(float angleDegrees);

// How a frame draws its mesh; the defaults are the demo's own frame.
struct FrameStyle {
    std::int32_t mode = Flat;
    std::int32_t additive = 0;  // passed to DrawPrimitives as they are
    std::int32_t alpha = 255;
    float modelScale = kDemoModelScale;
    bool lightFollowsHue = true;      // the light's hue is the animation angle
    Vector3 light{0.0f, 0.0f, 0.0f};  // else this colour, x red, y green, z blue, 0..1
    // Drawn first, flat and opaque, at BackdropWorld under the complementary light (each channel
    // 1 − the light's), so a blended mesh has something behind it that differs from it.
    const Mesh* backdrop = nullptr;
};

// One frame on `renderer` without presenting it: clears (colour and depth), sets camera,
// projection, the viewport over the whole surface, light and world for the angle, draws the
// backdrop if any and then the mesh. A null mesh leaves the cleared frame.
void DrawDemoFrame(Renderer& renderer, const Mesh* mesh, float angleDegrees,
                   const FrameStyle& style = FrameStyle{});
