// The settings of a demo scene beyond the demo's own frame (mesh, draw mode, blending, backdrop,
// light, size, colour or depth), what a valid value of each is, and the scene they make. The
// snapshot tool reads them from its options and the explorer page from its URL and controls, so
// both accept exactly the same values and draw exactly the same frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "demo/demo_frame.h"
#include "mesh/mesh.h"
#include "render/renderer.h"

namespace kestrin::demo {

constexpr std::int32_t kMaxSegments = 1000;  // a million vertices; a typo guard
constexpr float kTorusScale = 10.0f;         // the torus's 2.4-unit ring turns within the picture
constexpr long kFrameNumbers = 100000;       // frames 0 to 99999

// What the picture shows: the colours, or the depth buffer as a grey scale (depth_view.h).
enum class Show { Colour, Depth };

struct SceneSettings {
    bool torus = false;
    std::int32_t segments = kDemoTorusSegments;  // the torus's only
    std::int32_t mode = Flat;
    std::int32_t alpha = 255;  // flat triangles only
    bool additive = false;     // flat triangles only
    bool backdrop = false;
    bool lightFollowsHue = true;
    std::uint32_t light = 0xFFFFFF;  // 0xRRGGBB, when the light does not follow the hue
    std::int32_t width = kDemoWidth;
    std::int32_t height = kDemoHeight;
    Show show = Show::Colour;
};

// The largest picture a reader of the settings accepts.
struct SizeLimit {
    std::int32_t width = 4096;
    std::int32_t height = 4096;
};

// A whole decimal number from 0 to limit; no sign, no spaces, nothing after it.
bool ParseCount(std::string_view text, long limit, long* value);

// Reads the value of one setting into *settings: "mesh" (cube, torus), "segments" (1 to 1000),
// "mode" (flat, gouraud, wireframe), "alpha" (0 to 255), "additive" and "backdrop" (0 or 1),
// "light" (hue or RRGGBB in hexadecimal, '#' allowed), "size" (WxH within limit) and "show"
// (colour, depth). Returns an empty string when the value is valid, else what is wrong with it,
// and then leaves *settings as it was.
std::string ReadSetting(SceneSettings* settings, std::string_view name, std::string_view value,
                        const SizeLimit& limit = SizeLimit{});

// The same, but a bad value gives the valid one nearest to it (a number out of range its
// nearest bound, a size each side within the limit, anything else the default) and the message
// says which value is used instead. Unknown names change nothing and say so.
std::string ReadSettingOrNearest(SceneSettings* settings, std::string_view name,
                                 std::string_view value, const SizeLimit& limit = SizeLimit{});

// The value of one setting as ReadSetting reads it back, for links and the controls.
std::string SettingText(const SceneSettings& settings, std::string_view name);

// Blending applies to flat triangles only: an empty string when the settings allow the alpha and
// additive values they hold, else the reason.
std::string BlendingProblem(const SceneSettings& settings, bool alphaGiven);

// The angle of frame n: the demo's loop reaches it after n frames from 0.
float DemoAngleOfFrame(long frame);

// The meshes of the settings, and the demo's frame drawn with them on any renderer.
class Scene {
public:
    explicit Scene(const SceneSettings& settings);
    // One frame of this angle on renderer; with the depth view the renderer's pixels then hold
    // the grey scale of its depth.
    void Draw(Renderer& renderer, float angleDegrees) const;

private:
    FrameStyle style_;
    Show show_ = Show::Colour;
    std::unique_ptr<Mesh> mesh_;
    std::unique_ptr<Mesh> backdrop_;
};

}  // namespace kestrin::demo
