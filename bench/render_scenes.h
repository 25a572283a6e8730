// The benchmark scenes drawn by kestrin's own renderer, each on a Renderer without a window
// (drawing needs none, and nothing is presented).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"
#include "mesh/vertex.h"
#include "render/renderer.h"

namespace kestrin::bench {

// Every pixel of r's surface, row by row.
std::int64_t PixelCount(const Renderer& r);

// Checks that r has a surface to draw on; the message names the size when it has none.
std::string CheckSurface(const Renderer& r);

// The demo's frame without presenting (DrawDemoFrame with the cube at the current angle), then
// the angle advanced.
class DemoFrameScene {
public:
    DemoFrameScene();  // a 320 × 240 renderer and the cube, angle 0
    void Frame();
    // The angle the next frame uses; frames normally run 0, 4, …, 356, 0.
    void SetAngle(float angleDegrees) { angle_ = angleDegrees; }
    const Renderer& renderer() const { return renderer_; }

private:
    Renderer renderer_;
    CubeMesh cube_;
    float angle_ = 0.0f;
};

// The torus of kTorusSegments segments under the demo's camera, filling most of 320 × 240, in
// one draw call of the given mode with the renderer's default grey light.
class TorusScene {
public:
    TorusScene();
    void Frame(DrawMode mode);
    const Renderer& renderer() const { return renderer_; }

private:
    Renderer renderer_;
    TorusMesh torus_;
};

// kFillLayers full-surface quads of two triangles each at increasing depths, one draw call per
// layer, each lit a different grey, depth-tested.
class FillScene {
public:
    FillScene(std::int32_t width, std::int32_t height);
    // Clears, then draws every layer, farthest first when backToFront, with the blending of
    // DrawFlat: additive (0 or 1) and alpha (255 opaque).
    void Frame(bool backToFront, std::int32_t additive, std::int32_t alpha);
    // Clears and draws the nearest layer alone, opaque: the colour an opaque frame ends with.
    void NearestOnly();
    Renderer& renderer() { return renderer_; }

private:
    void DrawLayer(int layer, std::int32_t additive, std::int32_t alpha);

    Renderer renderer_;
    std::vector<Vertex> corners_;  // four per layer: top left, top right, bottom left, bottom right
};

// Pictures of single frames, for comparing another renderer's outline with ours.
std::vector<std::uint32_t> DemoFramePicture(float angleDegrees);
std::vector<std::uint32_t> TorusPicture(DrawMode mode);

}  // namespace kestrin::bench
