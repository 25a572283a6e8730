// HslToRgb: single-precision constants entering double arithmetic, truncation to bytes.
#include "math/hsl.h"

#include <cmath>

namespace {

constexpr float kPercent = 0.01f;            // 0.0099999998
constexpr float kRampFactor = 0.016666668f;  // nearest float to 1/60
constexpr float kFullTurn = 360.0f;
constexpr float kChannelScale = 255.0f;

// One wrap step each way; strict comparisons keep 0 and 360 as they are.
double WrapHue(double h) {
    if (h > kFullTurn) {
        h -= kFullTurn;
    }
    if (h < 0.0) {
        h += kFullTurn;
    }
    return h;
}

double Channel(double h, double lo, double hi) {
    if (h < 60.0) {
        return lo + ((hi - lo) * h) * kRampFactor;  // rising ramp
    }
    if (h < 180.0) {
        return hi;
    }
    if (h < 240.0) {
        return lo + ((hi - lo) * (240.0 - h)) * kRampFactor;  // falling ramp
    }
    return lo;  // also where a NaN hue ends up
}

// The low 8 bits of the fraction scaled to 255 and truncated toward zero. Computed through
// trunc and fmod rather than an int cast, so out-of-range inputs wrap exactly like the int
// would and never overflow; a NaN or infinite value gives 0.
std::uint8_t ToByte(double fraction) {
    const double t = std::trunc(fraction * kChannelScale);
    if (!std::isfinite(t)) {
        return 0;
    }
    double low = std::fmod(t, 256.0);  // exact; keeps the sign of t
    if (low < 0.0) {
        low += 256.0;
    }
    return static_cast<std::uint8_t>(low);
}

}  // namespace

void HslToRgb(float hue, float saturation, float lightness, std::uint8_t* out) {
    const double s = static_cast<double>(saturation) * kPercent;
    const double l = static_cast<double>(lightness) * kPercent;
    const double lf = static_cast<float>(l);

    float lo;
    float hi;
    if (l <= 0.5) {
        lo = static_cast<float>((1.0 - s) * lf);
        hi = static_cast<float>(2.0 * lf - lo);
    } else {
        hi = static_cast<float>((1.0 - s) * lf + s);
        lo = static_cast<float>(2.0 * lf - hi);
    }

    const double green = WrapHue(hue);
    const double red = WrapHue(green + 120.0);
    const double blue = WrapHue(red - 240.0);  // from red's wrapped hue
    out[1] = ToByte(Channel(green, lo, hi));
    out[2] = ToByte(Channel(red, lo, hi));
    out[0] = ToByte(Channel(blue, lo, hi));
}
