// The benchmark scenes as data: camera, projection, light and world transforms of the demo frame,
// the torus and the fill layers. Shared by kestrin's benchmarks and the software-GL peer, so both
// draw the same geometry under the same transforms. Needs only math/ and mesh/.
#pragma once

#include <cstdint>
#include <string>

#include "math/matrix.h"
#include "math/vector.h"

namespace kestrin::bench {

// The demo's surface and background. kClearColour is a 0x00BBGGRR colour reference as Clear takes
// it; kBackgroundPixel is the 0x00RRGGBB pixel it produces (red 120, green 200, blue 255).
constexpr std::int32_t kDemoWidth = 320;
constexpr std::int32_t kDemoHeight = 240;
constexpr std::uint32_t kClearColour = 16763000;
constexpr std::uint32_t kBackgroundPixel = 0x0078C8FF;

constexpr float kFieldOfView = 1.0471976f;  // 60°, both axes
constexpr float kZNear = 0.0f;
constexpr float kZFar = 1000.0f;
constexpr float kAngleStep = 4.0f;  // degrees per frame, back to 0 at a full turn

// Camera and projection of the demo (and of the torus scene): eye at (0, 0, −10) looking at the
// origin, 60° on both axes, depth 0 to 1000.
Matrix4 DemoView();
Matrix4 DemoProjection();
// Scale 15, then rotations about y, x and z by angleDegrees, then 30 units along +z.
Matrix4 DemoWorld(float angleDegrees);
// The light colour of a frame: hue angleDegrees at full saturation and half lightness, 0 to 1 per
// channel (x red, y green, z blue).
Vector3 DemoDiffuse(float angleDegrees);
// The angle of the frame after one at angleDegrees: +4, reset to 0 on reaching 360.
float NextDemoAngle(float angleDegrees);

// Torus scene: kTorusSegments² quads, 2·kTorusSegments² triangles, tilted towards the camera and
// scaled so the ring fills most of a 320 × 240 surface, under the demo's camera and projection and
// the renderer's default grey light.
constexpr std::int32_t kTorusSegments = 100;
Matrix4 TorusWorld();

// Fill scene: kFillLayers full-surface quads of two triangles each at depths kFillNearest,
// kFillNearest + kFillSpacing, …, drawn with identity world, view and projection, so the
// viewport alone maps the corners (−1, 1) … (1, −1) onto the surface's corners.
constexpr int kFillLayers = 8;
constexpr float kFillNearest = 100.0f;
constexpr float kFillSpacing = 100.0f;
float FillDepth(int layer);  // layer 0 is the nearest
// A distinct grey per layer, so the picture shows which layer ended on top.
Vector3 FillDiffuse(int layer);

// Checks of a finished picture, 32-bit 0x00RRGGBB pixels with rows top-down (the top byte is
// ignored). Each returns an empty string when the picture is right, else what is wrong, so a
// benchmark that draws something else than its scene stops with that message.

// The demo's first frame (angle 0): only the front face shows, exactly columns 96 to 223 and rows
// 72 to 167, in red 198, green 51, blue 51 (each channel within tolerance), on the background.
std::string CheckFirstDemoFrame(const std::uint32_t* pixels, int tolerance);
// Every one of the count pixels equals expected.
std::string CheckUniform(const std::uint32_t* pixels, std::int64_t count, std::uint32_t expected);
// The share of the count pixels that differ from the background, 0 to 1.
double Coverage(const std::uint32_t* pixels, std::int64_t count);
// The share of the count pixels where exactly one of the two pictures shows the background: how
// far the outlines of two renderings of the same scene disagree, 0 to 1.
double OutlineMismatch(const std::uint32_t* a, const std::uint32_t* b, std::int64_t count);

}  // namespace kestrin::bench
