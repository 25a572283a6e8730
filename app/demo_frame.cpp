// The demo frame's camera, projection, light and world transform, built from the fixed constants.
#include "app/demo_frame.h"

#include "math/hsl.h"

namespace {

constexpr float kByteToIntensity = 0.003921569f;   // 1 / 255
constexpr float kDegreesToRadians = 0.017453292f;  // π / 180
constexpr float kModelScale = 15.0f;               // the unit cube becomes 15 units wide
constexpr float kModelDistance = 30.0f;            // along +z, 40 units in front of the eye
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

Matrix4 DemoWorld(float angleDegrees) {
    const float theta = static_cast<float>(static_cast<double>(angleDegrees) * kDegreesToRadians);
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
    Matrix4 world = scaling.Multiply(rotationY);  // each product replaces the running matrix
    world = world.Multiply(rotationX);
    world = world.Multiply(rotationZ);
    return world.Multiply(translation);
}

float NextDemoAngle(float angleDegrees) {
    const float next = angleDegrees + kAngleStep;
    return next >= kFullTurn ? 0.0f : next;
}
