// What one frame of the demo sets on its renderer: camera, projection, light colour and the cube's
// world transform for an animation angle. No window is involved, so the benchmarks and tools build
// exactly the demo's frame from here too.
#pragma once

#include <cstdint>

#include "math/matrix.h"
#include "math/vector.h"

constexpr std::int32_t kDemoWidth = 320;  // the renderer's surface, also the client area
constexpr std::int32_t kDemoHeight = 240;
constexpr std::uint32_t kDemoClearColour = 16763000;  // 0x00FFC878: red 120, green 200, blue 255
constexpr float kDemoFieldOfView = 1.0471976f;        // 60°, both axes
constexpr float kDemoZNear = 0.0f;
constexpr float kDemoZFar = 1000.0f;

// Eye at (0, 0, −10) looking at the origin with +y up: view space is world space moved 10 along z.
Matrix4 DemoView();
// 60° on both axes, depth 0 to 1000: output z and w are the view depth.
Matrix4 DemoProjection();
// The light: hue angleDegrees at full saturation and half lightness, x red, y green, z blue, 0..1.
Vector3 DemoDiffuse(float angleDegrees);
// v × Scale(15) × RotY × RotX × RotZ × Translate(0, 0, 30), all three rotations by the same angle:
// the cube spins about its own centre 40 units in front of the eye.
Matrix4 DemoWorld(float angleDegrees);
// The angle of the next frame: +4 degrees, set back to 0 (not reduced by 360) on reaching 360.
float NextDemoAngle(float angleDegrees);
