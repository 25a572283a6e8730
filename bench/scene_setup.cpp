// The benchmark scenes' own transforms and lights (the torus and the fill layers), and the picture
// checks.
#include "bench/scene_setup.h"

namespace kestrin::bench {

namespace {

// The torus is turned 1.2 rad (about 69°) about x, so its axis points mostly at the camera and
// the ring and its hole face the viewer, and scaled so that its outer edge comes within a few
// pixels of the surface's sides: about three fifths of the pixels show it.
constexpr float kTorusTilt = 1.2f;
constexpr float kTorusScale = 17.0f;

}  // namespace

Matrix4 TorusWorld() {
    Matrix4 scaling;
    scaling.SetScaling(kTorusScale, kTorusScale, kTorusScale);
    Matrix4 tilt;
    tilt.SetRotationX(kTorusTilt);
    Matrix4 translation;
    translation.SetTranslation(0.0f, 0.0f, kDemoModelDistance);
    return scaling.Multiply(tilt).Multiply(translation);
}

float FillDepth(int layer) {
    return kFillNearest + kFillSpacing * static_cast<float>(layer);
}

Vector3 FillDiffuse(int layer) {
    // From 0.8 for the nearest layer down in steps of 0.1: every layer lights differently.
    const float grey = 0.8f - 0.1f * static_cast<float>(layer);
    return Vector3(grey, grey, grey);
}

}  // namespace kestrin::bench

namespace kestrin::bench {

namespace {

constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

int Channel(std::uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

std::string Hex(std::uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xF];
    }
    return text;
}

bool Near(std::uint32_t pixel, std::uint32_t expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int difference = Channel(pixel, shift) - Channel(expected, shift);
        if (difference > tolerance || difference < -tolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CheckFirstDemoFrame(const std::uint32_t* pixels, int tolerance) {
    constexpr std::uint32_t kFront = 0x00C63333;  // red 198, green 51, blue 51
    for (std::int32_t y = 0; y < kDemoHeight; ++y) {
        for (std::int32_t x = 0; x < kDemoWidth; ++x) {
            const bool inFace = x >= 96 && x <= 223 && y >= 72 && y <= 167;
            const std::uint32_t expected = inFace ? kFront : kBackgroundPixel;
            const std::uint32_t found = pixels[y * kDemoWidth + x] & kRgbMask;
            if (!Near(found, expected, inFace ? tolerance : 0)) {
                return "first demo frame: pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") is " + Hex(found) + ", expected " + Hex(expected);
            }
        }
    }
    return {};
}

std::string CheckUniform(const std::uint32_t* pixels, std::int64_t count, std::uint32_t expected) {
    for (std::int64_t i = 0; i < count; ++i) {
        if ((pixels[i] & kRgbMask) != (expected & kRgbMask)) {
            return "pixel " + std::to_string(i) + " is " + Hex(pixels[i] & kRgbMask) +
                   ", expected " + Hex(expected & kRgbMask) + " everywhere";
        }
    }
    return {};
}

double Coverage(const std::uint32_t* pixels, std::int64_t count) {
    std::int64_t covered = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        covered += (pixels[i] & kRgbMask) != kBackgroundPixel;
    }
    return count > 0 ? static_cast<double>(covered) / static_cast<double>(count) : 0.0;
}

double OutlineMismatch(const std::uint32_t* a, const std::uint32_t* b, std::int64_t count) {
    std::int64_t differing = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const bool aEmpty = (a[i] & kRgbMask) == kBackgroundPixel;
        const bool bEmpty = (b[i] & kRgbMask) == kBackgroundPixel;
        differing += aEmpty != bEmpty;
    }
    return count > 0 ? static_cast<double>(differing) / static_cast<double>(count) : 0.0;
}

}  // namespace kestrin::bench
