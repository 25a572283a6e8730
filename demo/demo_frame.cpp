// The demo frame's camera, projection, light and world transform, built from the fixed constants.
#include "demo/demo_frame.h"

#include "math/hsl.h"

namespace {

constexpr float kByteToIntensity = 0.003921569f;   // 1 / 255
constexpr float kDegreesToRadians = 0.017453292f;  // π / 180
constexpr float kAngleStep = 4.0f;                 // degrees per frame: a turn every 90 frames
constexpr float kFullTurn = 360.0f;

}  // namespace

Matrix4 DemoView() {
    Matrix4 view;
    view.SetLookAt(Vector3(0.0f, 0.0f, -10.0f), Vector3(0.0f, 0.0f, 0.0f),
                   Vector3(0.0f, 1.0f, 0.0f));
    return view;
}

Matrix4 DemoProjection() {
    Matrix4 projection;
    projection.SetPerspective(kDemoZNear, kDemoZFar, kDemoFieldOfView, kDemoFieldOfView);
    return projection;
}

Vector3 DemoDiffuse(float angleDegrees) {
    std::uint8_t bgr[3];  // blue, green, red
    HslToRgb(angleDegrees, 100.0f, 50.0f, bgr);
    const double k = kByteToIntensity;
    return Vector3(static_cast<float>(bgr[2] * k), static_cast<float>(bgr[1] * k),
                   static_cast<float>(bgr[0] * k));
}

namespace {

Matrix4 TurnedWorld(float angleDegrees, float scale, float x, float y, float z) {
    const float theta = static_cast<float>(static_cast<double>(angleDegrees) * kDegreesToRadians);
    Matrix4 scaling;
    scaling.SetScaling(scale, scale, scale);
    Matrix4 rotationY;
    rotationY.SetRotationY(theta);
    Matrix4 rotationX;
    rotationX.SetRotationX(theta);
    Matrix4 rotationZ;
    rotationZ.SetRotationZ(theta);
    Matrix4 translation;
    translation.SetTranslation(x, y, z);
    Matrix4 world = scaling.Multiply(rotationY);  // each product replaces the running matrix
    world = world.Multiply(rotationX);
    world = world.Multiply(rotationZ);
    return world.Multiply(translation);
}

}  // namespace

Matrix4 DemoWorld(float angleDegrees, float scale) {
    return TurnedWorld(angleDegrees, scale, 0.0f, 0.0f, kDemoModelDistance);
}

Matrix4 BackdropWorld(float angleDegrees) {
    return TurnedWorld(angleDegrees, kDemoModelScale, 10.0f, 6.0f, 50.0f);
}

float NextDemoAngle(float angleDegrees) {
    const float next = angleDegrees + kAngleStep;
    return next >= kFullTurn ? 0.0f : next;
}

void DrawDemoFrame(Renderer& renderer, const Mesh* mesh, float angleDegrees,
                   const FrameStyle& style) {
    renderer.Clear(kDemoClearColour);  // also resets every depth to empty

    renderer.view = DemoView();
    renderer.projection = DemoProjection();
    // The fields of view stay; a larger surface shows the same scene with more pixels.
    renderer.SetViewport(0.0f, 0.0f, static_cast<float>(renderer.width),
                         static_cast<float>(renderer.height));
    // The ambient light is left as it is.
    renderer.diffuse = style.lightFollowsHue ? DemoDiffuse(angleDegrees) : style.light;

    if (style.backdrop != nullptr) {
        // Under the complementary light, so whatever is blended over it shows against it.
        const Vector3 light = renderer.diffuse;
        renderer.diffuse =
            Vector3(static_cast<float>(1.0 - light.x), static_cast<float>(1.0 - light.y),
                    static_cast<float>(1.0 - light.z));
        renderer.world = BackdropWorld(angleDegrees);
        renderer.DrawPrimitives(style.backdrop->vertices, style.backdrop->vertexCount,
                                style.backdrop->indices, style.backdrop->primitiveCount, Flat, 0,
                                255);
        renderer.diffuse = light;
    }
    renderer.world = DemoWorld(angleDegrees, style.modelScale);
    if (mesh != nullptr) {
        renderer.DrawPrimitives(mesh->vertices, mesh->vertexCount, mesh->indices,
                                mesh->primitiveCount, style.mode, style.additive, style.alpha);
    }
}
