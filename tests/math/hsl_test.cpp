// Tests for HslToRgb: the byte order, the ramps, truncation, the single wrap step and no clamping.
#include "math/hsl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct HslCase {
    float hue, saturation, lightness;
    int blue, green, red;  // bytes 0, 1, 2
};

TEST(HslToRgbTest, ConvertsToBlueGreenRedBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HslCase cases[] = {
        // The demo's saturation and lightness round the hue circle.
        {0, 100, 50, 0, 0, 255},
        {360, 100, 50, 0, 0, 255},
        {60, 100, 50, 0, 255, 255},
        {120, 100, 50, 0, 255, 0},
        {180, 100, 50, 255, 255, 0},
        {240, 100, 50, 255, 0, 0},
        {300, 100, 50, 255, 0, 255},
        {30, 100, 50, 0, 127, 255},  // 127.5 truncates to 127
        {4, 100, 50, 0, 17, 255},
        {356, 100, 50, 17, 0, 255},  // the demo's last hue
        // One wrap step each way, never more.
        {400, 100, 50, 0, 170, 255},
        {-30, 100, 50, 127, 0, 255},
        {800, 100, 50, 0, 0, 170},      // 440 after one step: green and blue sit at the low level
        {-400, 100, 50, 170, 86, 255},  // −40 after one step: green's ramp goes below zero
        // Grey levels.
        {0, 0, 50, 127, 127, 127},
        {0, 0, 100, 255, 255, 255},
        {0, 0, 0, 0, 0, 0},
        // Both lightness branches with partial saturation.
        {200, 50, 25, 95, 74, 31},
        {200, 50, 75, 223, 201, 159},
        // No clamping: out-of-range fractions keep the low 8 bits of the truncated value.
        {0, 0, 200, 254, 254, 254},   // 510
        {0, 0, -100, 1, 1, 1},        // −255
        {0, 0, 1e9f, 128, 128, 128},  // 2550000000, beyond int32
        {0, 0, nan, 0, 0, 0},
    };
    for (const HslCase& c : cases) {
        std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        HslToRgb(c.hue, c.saturation, c.lightness, out);
        SCOPED_TRACE(testing::Message() << "hue " << c.hue << ", saturation " << c.saturation
                                        << ", lightness " << c.lightness);
        EXPECT_EQ(out[0], c.blue);
        EXPECT_EQ(out[1], c.green);
        EXPECT_EQ(out[2], c.red);
        EXPECT_EQ(out[3], 0xAA);  // nothing past the third byte
    }
}

TEST(HslToRgbTest, DemoHuesGiveMultiplesOfSeventeen) {
    // Full saturation at half lightness: the ramps step 17 per 4 degrees, the plateaus sit at 0
    // and 255, and no hue the demo reaches lands between.
    for (int hue = 0; hue < 360; hue += 4) {
        std::uint8_t out[3];
        HslToRgb(static_cast<float>(hue), 100.0f, 50.0f, out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i] % 17, 0) << "hue " << hue << ", byte " << i << " = " << int(out[i]);
        }
        EXPECT_TRUE(out[0] == 0 || out[1] == 0 || out[2] == 0) << "hue " << hue;
        EXPECT_TRUE(out[0] == 255 || out[1] == 255 || out[2] == 255) << "hue " << hue;
    }
}

}  // namespace
