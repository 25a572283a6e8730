// HslToRgb: hue in degrees, saturation and lightness in percent, to three bytes.
#pragma once

#include <cstdint>

// Writes exactly three bytes at out: out[0] blue, out[1] green, out[2] red. Hues from −360 to 720
// are wrapped into range by one step; outside the ranges the stored byte is the low 8 bits of the
// truncated channel value (there is no clamping).
void HslToRgb(float hue, float saturation, float lightness, std::uint8_t* out);
