// The benchmark scenes on kestrin's renderer. The demo frame is drawn by the program's own
// DrawDemoFrame, so the benchmark measures exactly what ships, minus the presentation.
#include "bench/render_scenes.h"

#include "bench/scene_setup.h"
#include "demo/demo_frame.h"
#include "math/matrix.h"

namespace kestrin::bench {

namespace {

constexpr std::int32_t kFillIndices[6] = {0, 1, 2, 1, 3, 2};  // clockwise as seen, so both face us

void SetCamera(Renderer& r) {
    r.view = DemoView();
    r.projection = DemoProjection();
    r.SetViewport(0.0f, 0.0f, static_cast<float>(r.width), static_cast<float>(r.height));
}

std::vector<std::uint32_t> PictureOf(const Renderer& r) {
    if (r.memoryDC == nullptr) {
        return {};
    }
    return {r.pixels, r.pixels + PixelCount(r)};
}

}  // namespace

std::int64_t PixelCount(const Renderer& r) {
    return static_cast<std::int64_t>(r.width) * r.height;
}

std::string CheckSurface(const Renderer& r) {
    if (r.memoryDC != nullptr) {
        return {};
    }
    return "no surface for a " + std::to_string(r.width) + " x " + std::to_string(r.height) +
           " renderer";
}

DemoFrameScene::DemoFrameScene() : renderer_(nullptr, kDemoWidth, kDemoHeight) {}

void DemoFrameScene::Frame() {
    DrawDemoFrame(renderer_, &cube_, angle_);
    angle_ = NextDemoAngle(angle_);
}

TorusScene::TorusScene() : renderer_(nullptr, kDemoWidth, kDemoHeight), torus_(kTorusSegments) {}

void TorusScene::Frame(DrawMode mode) {
    renderer_.Clear(kDemoClearColour);
    SetCamera(renderer_);
    renderer_.world = TorusWorld();
    renderer_.DrawPrimitives(torus_.vertices, torus_.vertexCount, torus_.indices,
                             torus_.primitiveCount, mode, 0, 255);
}

FillScene::FillScene(std::int32_t width, std::int32_t height)
    : renderer_(nullptr, width, height), corners_(static_cast<std::size_t>(kFillLayers) * 4) {
    // Identity world, view and projection (the renderer's defaults) leave x and y as given, so
    // the viewport maps (−1, 1) to the top-left pixel corner and (1, −1) to the bottom-right.
    renderer_.SetViewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    constexpr float kCorner[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, -1.0f}};
    for (int layer = 0; layer < kFillLayers; ++layer) {
        for (int k = 0; k < 4; ++k) {
            Vector4& p = corners_[static_cast<std::size_t>(layer) * 4 + k].position;
            p.x = kCorner[k][0];
            p.y = kCorner[k][1];
            p.z = FillDepth(layer);
        }
    }
}

void FillScene::DrawLayer(int layer, std::int32_t additive, std::int32_t alpha) {
    renderer_.diffuse = FillDiffuse(layer);
    renderer_.DrawPrimitives(corners_.data() + static_cast<std::size_t>(layer) * 4, 4, kFillIndices,
                             2, Flat, additive, alpha);
}

void FillScene::Frame(bool backToFront, std::int32_t additive, std::int32_t alpha) {
    renderer_.Clear(kDemoClearColour);
    for (int i = 0; i < kFillLayers; ++i) {
        DrawLayer(backToFront ? kFillLayers - 1 - i : i, additive, alpha);
    }
}

void FillScene::NearestOnly() {
    renderer_.Clear(kDemoClearColour);
    DrawLayer(0, 0, 255);
}

std::vector<std::uint32_t> DemoFramePicture(float angleDegrees) {
    DemoFrameScene scene;
    scene.SetAngle(angleDegrees);
    scene.Frame();
    return PictureOf(scene.renderer());
}

std::vector<std::uint32_t> TorusPicture(DrawMode mode) {
    TorusScene scene;
    scene.Frame(mode);
    return PictureOf(scene.renderer());
}

}  // namespace kestrin::bench
