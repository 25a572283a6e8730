// The depth view: the renderer's depth buffer as a grey picture, one mapping for every tool that
// shows it. A depth z (the projected z the buffer holds, the view depth under the demo's
// projection) becomes the grey level
//     round(255 × (1 − z / far) × 40 / (40 + z))   with z clamped to 0 … far,
// far being the demo's far limit (1000): the eye's plane is white, the far limit and everything
// beyond it (the empty depth, 10000, included) black. The second factor spreads the near depths,
// where the models are (about 25 to 55), over a visible range of greys (about 155 to 100). Only
// the four basic operations in double precision, so every build gets the same grey to the bit.
#pragma once

#include <cstdint>

namespace kestrin::demo {

// The grey level, 0 to 255, of one depth; not-a-number counts as beyond the far limit.
std::uint8_t DepthGrey(float depth);

// Writes each of the count depths as a 0x00GGGGGG pixel (red, green and blue the same grey).
void DepthToGrey(const float* depths, std::int64_t count, std::uint32_t* pixels);

}  // namespace kestrin::demo
