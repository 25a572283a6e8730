// The benchmark scenes as data: camera, projection, light and world transforms of the demo frame,
// the torus and the fill layers. Shared by kestrin's benchmarks and the software-GL peer, so both
// draw the same geometry under the same transforms.
#pragma once

#include <cstdint>
#include <string>

#include "demo/demo_frame.h"
#include "math/matrix.h"
#include "math/vector.h"

namespace kestrin::bench {

// The demo frame itself (camera, projection, light, world transform, angle step, surface size
// and clear colour) comes from demo/demo_frame.h, the code the program runs.
// kBackgroundPixel is the 0x00RRGGBB pixel the clear colour produces (red 120, green 200, blue
// 255).
constexpr std::uint32_t kBackgroundPixel = 0x0078C8FF;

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
