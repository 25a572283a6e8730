// The scene settings both the snapshot tool and the explorer page read: which values are valid,
// the nearest valid value for a bad one, the text each is written back as, and the depth view.
#include "demo/scene_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "demo/depth_view.h"
#include "platform/headless/headless.h"

namespace {

using kestrin::demo::DepthGrey;
using kestrin::demo::ReadSetting;
using kestrin::demo::ReadSettingOrNearest;
using kestrin::demo::SceneSettings;
using kestrin::demo::SettingText;
using kestrin::demo::SizeLimit;

// Every setting's text, so a case can say what all of them are after a read.
std::string AllOf(const SceneSettings& s) {
    std::string all;
    // A setting left out of this list would drop out of the before-and-after comparisons below, so
    // a new setting's name has to be added here too.
    for (const char* name :
         {"mesh", "segments", "mode", "alpha", "additive", "backdrop", "light", "size", "show"}) {
        all += std::string(name) + "=" + SettingText(s, name) + " ";
    }
    return all;
}

// Each value must be accepted with an empty message and then read back through SettingText. The
// text may be normalised on the way: #FF8000 loses its # and its capitals, and 4096X4096 gets a
// small x.
TEST(SceneSettingsTest, ValidValuesAreReadAndWrittenBackAsTheyAre) {
    const struct {
        const char* name;
        const char* value;
        const char* written;  // the text read back, when it differs from the value
    } kCases[] = {
        {"mesh", "torus", nullptr},         {"mesh", "cube", nullptr},
        {"segments", "1", nullptr},         {"segments", "1000", nullptr},
        {"mode", "gouraud", nullptr},       {"mode", "wireframe", nullptr},
        {"mode", "flat", nullptr},          {"alpha", "0", nullptr},
        {"alpha", "255", nullptr},          {"additive", "1", nullptr},
        {"backdrop", "1", nullptr},         {"backdrop", "0", nullptr},
        {"light", "hue", nullptr},          {"light", "#FF8000", "ff8000"},
        {"light", "00ff00", nullptr},       {"size", "1x1", nullptr},
        {"size", "4096X4096", "4096x4096"}, {"show", "depth", nullptr},
        {"show", "colour", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Fresh settings for each case, so nothing carries over from the value read before.
        SceneSettings s;
        EXPECT_EQ(ReadSetting(&s, c.name, c.value), "");
        EXPECT_EQ(SettingText(s, c.name), c.written != nullptr ? c.written : c.value);
    }
}

// Runs each bad value through both readers: the strict one must leave the settings alone, the
// lenient one must store a valid value and say which.
TEST(SceneSettingsTest, BadValuesAreRefusedStrictlyOrGiveTheNearestValidOne) {
    // Tighter than the limit used when none is passed, which accepts 4096x4096 in the test above.
    // Width and height are limited separately, so 5000x300 becomes 1920x300 and keeps its height.
    const SizeLimit explorer{1920, 1080};
    const struct {
        const char* name;
        const char* value;
        const char* says;     // the strict reader's message starts with this
        const char* nearest;  // the setting's text after the lenient reader
    } kCases[] = {
        {"mesh", "sphere", "bad mesh 'sphere': expected cube or torus", "cube"},
        {"segments", "0", "bad segment count '0'", "1"},
        {"segments", "-7", "bad segment count", "1"},
        {"segments", "1001", "bad segment count '1001': expected a whole number from 1 to 1000",
         "1000"},
        {"segments", "99999999999999999999999", "bad segment count", "1000"},
        {"segments", "ten", "bad segment count", "10"},
        {"segments", "", "bad segment count ''", "10"},
        {"mode", "phong", "bad mode 'phong'", "flat"},
        {"alpha", "256", "bad alpha '256': expected a whole number from 0 to 255", "255"},
        {"alpha", "-1", "bad alpha", "0"},
        {"alpha", "12.5", "bad alpha", "255"},
        {"additive", "yes", "bad additive 'yes': expected 0 or 1", "0"},
        {"light", "red", "bad light 'red': expected hue or RRGGBB in hexadecimal", "hue"},
        {"light", "fffffff", "bad light", "hue"},
        {"light", "-12345", "bad light", "hue"},
        {"size", "5000x300",
         "bad size '5000x300': expected WIDTHxHEIGHT, width 1 to 1920 and "
         "height 1 to 1080",
         "1920x300"},
        {"size", "0x-4", "bad size", "1x1"},
        {"size", "320", "bad size '320'", "320x240"},
        {"size", "320x240x2", "bad size", "320x240"},
        {"show", "normals", "bad view 'normals': expected colour or depth", "colour"},
        // Markup and script are text like any other.
        {"mode", "<script>alert(1)</script>", "bad mode '<script>alert(1)</script>'", "flat"},
        {"light", "javascript:alert(1)", "bad light 'javascript:alert(1)'", "hue"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        SceneSettings strict;
        strict.torus = true;  // not the defaults, so a change shows
        strict.segments = 24;
        strict.mode = Gouraud;
        strict.alpha = 64;
        strict.lightFollowsHue = false;
        strict.light = 0x123456;
        strict.width = 640;
        strict.height = 480;
        // Taken over all the settings, not just the named one, so a refusal that disturbs a
        // neighbouring setting is caught as well.
        const std::string before = AllOf(strict);
        const std::string said = ReadSetting(&strict, c.name, c.value, explorer);
        // rfind from position 0 can match only at the start, which makes this a prefix test; the
        // table may therefore give just the beginning of a long message.
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
        EXPECT_EQ(AllOf(strict), before) << "a refused value changed the settings";

        SceneSettings lenient;
        // Numbers out of range go to the nearer end (1001 segments become 1000, alpha -1 becomes
        // 0), while text that is no whole number is not rounded: alpha 12.5 gives 255, not 12.
        const std::string note = ReadSettingOrNearest(&lenient, c.name, c.value, explorer);
        EXPECT_EQ(SettingText(lenient, c.name), c.nearest);
        // Ties the two readers' wording together: the lenient note is the strict message in full,
        // followed by the value it stored.
        EXPECT_EQ(note, said + "; using " + c.nearest);
    }
    SceneSettings s;
    // An unknown name has no nearest value, so the note ends in "ignored" rather than "using".
    EXPECT_EQ(ReadSettingOrNearest(&s, "onerror", "alert(1)"),
              "unknown setting 'onerror': ignored");
    EXPECT_EQ(AllOf(s), AllOf(SceneSettings{}));
}

TEST(SceneSettingsTest, BlendingNeedsTheFlatMode) {
    SceneSettings s;
    EXPECT_EQ(kestrin::demo::BlendingProblem(s, true), "");
    s.mode = Gouraud;
    // Gouraud alone is no problem; it becomes one when the second argument is true.
    EXPECT_EQ(kestrin::demo::BlendingProblem(s, false), "");
    EXPECT_NE(kestrin::demo::BlendingProblem(s, true), "");
    s.mode = Wireframe;
    s.additive = true;
    // Here the additive setting is enough by itself, even with the second argument false.
    EXPECT_NE(kestrin::demo::BlendingProblem(s, false), "");
}

TEST(SceneSettingsTest, FrameAnglesFollowTheDemosLoop) {
    float angle = 0.0f;
    // The angle advances in the loop header together with the frame, starting from frame 0 at
    // angle 0. The comparison is exact, so a formula that merely comes close to the repeated steps
    // fails.
    for (long frame = 0; frame < 200; ++frame, angle = NextDemoAngle(angle)) {
        EXPECT_EQ(kestrin::demo::DemoAngleOfFrame(frame), angle) << frame;
    }
}

TEST(DepthViewTest, NearIsLightAndTheFarLimitDark) {
    // Comparisons with NaN are false, so range checks alone can let it through; it has to come out
    // black.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float depth;
        int grey;
    } kCases[] = {
        {-5.0f, 255}, {0.0f, 255},  {32.5f, 136},  {40.0f, 122}, {500.0f, 9},
        {999.0f, 0},  {1000.0f, 0}, {10000.0f, 0}, {nan, 0},
    };
    // Within 0 to 1000 the expected greys fit round(255 × (1 - z/1000) × 40 / (40 + z)): depth 40
    // gives 255 × 0.96 × 0.5 = 122.4, so 122.
    for (const auto& c : kCases) {
        EXPECT_EQ(DepthGrey(c.depth), c.grey) << c.depth;
    }
    // One above the lightest grey, so the first sample passes.
    int previous = 256;
    // Steps of 0.25 are exact in a float, so the loop really reaches 1000.
    for (float z = 0.0f; z <= 1000.0f; z += 0.25f) {
        const int grey = DepthGrey(z);
        // Equal greys are allowed, since neighbouring depths often round to the same one.
        ASSERT_LE(grey, previous) << "lighter further away at " << z;
        previous = grey;
    }
}

TEST(DepthViewTest, TheSceneShowsItsOwnDepthBufferInGrey) {
    kestrin::headless::Reset(0);
    SceneSettings settings;
    settings.torus = true;
    settings.mode = Gouraud;
    settings.backdrop = true;
    settings.show = kestrin::demo::Show::Depth;
    Renderer r(nullptr, 160, 120);
    // Stops the test here if the surface is missing, before the loop reads its buffers.
    ASSERT_NE(r.memoryDC, nullptr);
    kestrin::demo::Scene(settings).Draw(r, 40.0f);
    int drawn = 0;
    for (int i = 0; i < 160 * 120; ++i) {
        const std::uint32_t grey = DepthGrey(r.depthBuffer[i]);
        // The same grey goes into all three channels, for example 136 becomes 0x888888. With the
        // backdrop on, any colour left in the picture would show up here.
        ASSERT_EQ(r.pixels[i], grey << 16 | grey << 8 | grey) << "pixel " << i;
        drawn += grey != 0;
    }
    // An empty scene would be black throughout and pass the loop, so more than 1920 of the 19200
    // pixels must be lit.
    EXPECT_GT(drawn, 160 * 120 / 10);
}

}  // namespace
