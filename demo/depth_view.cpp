// The depth view's one mapping from depth to grey.
#include "demo/depth_view.h"

#include <cmath>

#include "demo/demo_frame.h"

namespace kestrin::demo {

std::uint8_t DepthGrey(float depth) {
    const double far = kDemoZFar;
    if (!(depth < far)) {  // the far limit, beyond it, and not-a-number
        return 0;
    }
    const double z = depth > 0.0f ? depth : 0.0;
    const double spread = 40.0;  // the model's distance from the eye: its depths get most greys
    const double level = 255.0 * ((far - z) / far) * (spread / (spread + z));
    return static_cast<std::uint8_t>(std::lround(level));
}

void DepthToGrey(const float* depths, std::int64_t count, std::uint32_t* pixels) {
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint32_t grey = DepthGrey(depths[i]);
        pixels[i] = grey << 16 | grey << 8 | grey;
    }
}

}  // namespace kestrin::demo
