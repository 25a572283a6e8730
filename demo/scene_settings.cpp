// The scene settings: reading each value strictly or to its nearest valid form, writing it back,
// and the scene they make.
#include "demo/scene_settings.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "demo/depth_view.h"
#include "mesh/cube_mesh.h"
#include "mesh/torus_mesh.h"

namespace kestrin::demo {

// A segment count that ReadSetting accepts goes to the TorusMesh constructor unchanged, so the
// settings' bound must not exceed the mesh's own; raising kMaxSegments past it stops the build
// here.
static_assert(kMaxSegments <= TorusMesh::kMaxSegments);

namespace {

// The f suffix matters: the constant is the float nearest to this value widened to double, which
// is also what DemoDiffuse multiplies by. A plain double literal would be a slightly different
// factor.
constexpr double kByteToIntensity = 0.003921569f;  // 1 / 255, as the demo's hue light

// A whole number with an optional sign, saturated to the range of long; false for anything else.
bool ParseInteger(std::string_view text, long* value) {
    // The sign is taken off first, so a lone "-" or "+" leaves an empty text and fails like an
    // empty value.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    long parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // Tests for overflow before multiplying, since signed overflow is undefined. With a 32-bit
        // long, 214748364 followed by 7 still fits as 2147483647, while a following 8 saturates.
        // Once saturated, the value stays there, and later characters are still checked to be
        // digits.
        if (parsed > (std::numeric_limits<long>::max() - (c - '0')) / 10) {
            parsed = std::numeric_limits<long>::max();
        } else {
            parsed = parsed * 10 + (c - '0');
        }
    }
    *value = negative ? -parsed : parsed;
    return true;
}

// The value between single quotes, for messages. Appended piece by piece: GCC 12 warns falsely
// (-Wrestrict) about a chain of + on strings here.
std::string Quoted(std::string_view value) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '\'';
    quoted.append(value);
    quoted += '\'';
    return quoted;
}

// Needs low <= high. Callers clamp while the number is still a long, so the narrowing to 32 bits
// that follows cannot change it.
long Clamp(long value, long low, long high) {
    return value < low ? low : value > high ? high : value;
}

std::string SizeRange(const SizeLimit& limit) {
    if (limit.width == limit.height) {
        return "each from 1 to " + std::to_string(limit.width);
    }
    return "width 1 to " + std::to_string(limit.width) + " and height 1 to " +
           std::to_string(limit.height);
}

// "WxH" (or "WXH"), parsed by `side` for each of the two numbers.
template <typename Side>
bool SplitSize(std::string_view text, Side side, long* width, long* height) {
    // Splits at the first cross only. In "640x480x2" the second part is "480x2", which both number
    // parsers reject at its x. If the height fails, *width may already be written, so callers pass
    // locals.
    const std::size_t cross = text.find_first_of("xX");
    return cross != std::string_view::npos && side(text.substr(0, cross), width) &&
           side(text.substr(cross + 1), height);
}

}  // namespace

bool ParseCount(std::string_view text, long limit, long* value) {
    // std::from_chars would accept a minus sign for a long, so the first character has to be a
    // digit; this also turns away "-0".
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    long parsed = 0;
    // Parsing stops at the first character that is not a digit, so "12px" gives 12 with end at the
    // p and is refused by the end test. A number too large for long comes back as an error code.
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (code != std::errc() || end != text.data() + text.size() || parsed > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

// Each branch checks its value completely, numbers in locals, before it assigns to *settings; that
// order is what keeps the settings intact on failure, and ReadSettingOrNearest relies on it.
std::string ReadSetting(SceneSettings* settings, std::string_view name, std::string_view value,
                        const SizeLimit& limit) {
    const std::string quoted = Quoted(value);
    if (name == "mesh") {
        if (value != "cube" && value != "torus") {
            return "bad mesh " + quoted + ": expected cube or torus";
        }
        settings->torus = value == "torus";
    } else if (name == "segments") {
        long segments = 0;
        if (!ParseCount(value, kMaxSegments, &segments) || segments < 1) {
            return "bad segment count " + quoted + ": expected a whole number from 1 to " +
                   std::to_string(kMaxSegments);
        }
        settings->segments = static_cast<std::int32_t>(segments);
    } else if (name == "mode") {
        if (value == "flat") {
            settings->mode = Flat;
        } else if (value == "gouraud") {
            settings->mode = Gouraud;
        } else if (value == "wireframe") {
            settings->mode = Wireframe;
        } else {
            return "bad mode " + quoted + ": expected flat, gouraud or wireframe";
        }
    } else if (name == "alpha") {
        long alpha = 0;
        if (!ParseCount(value, 255, &alpha)) {
            return "bad alpha " + quoted + ": expected a whole number from 0 to 255";
        }
        settings->alpha = static_cast<std::int32_t>(alpha);
    } else if (name == "additive" || name == "backdrop") {
        if (value != "0" && value != "1") {
            return "bad " + std::string(name) + " " + quoted + ": expected 0 or 1";
        }
        (name == "additive" ? settings->additive : settings->backdrop) = value == "1";
    } else if (name == "light") {
        if (value == "hue") {
            // The stored colour is left alone, as it has no effect while the light follows the
            // hue.
            settings->lightFollowsHue = true;
            return {};
        }
        std::string_view hex = value;
        if (!hex.empty() && hex.front() == '#') {
            hex.remove_prefix(1);
        }
        unsigned rgb = 0;
        const auto [end, code] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
        // The length test is needed beside the parse: "fff" is valid hexadecimal but too short. A
        // "0x" prefix fails too, because parsing stops at the x. Six digits give at most 0xFFFFFF,
        // which fits.
        if (hex.size() != 6 || code != std::errc() || end != hex.data() + hex.size()) {
            return "bad light " + quoted + ": expected hue or RRGGBB in hexadecimal";
        }
        settings->lightFollowsHue = false;
        settings->light = rgb;
    } else if (name == "size") {
        long width = 0;
        long height = 0;
        // SplitSize calls its parser with two arguments, so this supplies ParseCount's limit. It
        // is the widest possible one; the real bounds are compared below, where each side has its
        // own.
        const auto side = [](std::string_view text, long* v) {
            return ParseCount(text, std::numeric_limits<long>::max(), v);
        };
        if (!SplitSize(value, side, &width, &height) || width < 1 || height < 1 ||
            width > limit.width || height > limit.height) {
            return "bad size " + quoted + ": expected WIDTHxHEIGHT, " + SizeRange(limit);
        }
        settings->width = static_cast<std::int32_t>(width);
        settings->height = static_cast<std::int32_t>(height);
    } else if (name == "show") {
        if (value != "colour" && value != "depth") {
            return "bad view " + quoted + ": expected colour or depth";
        }
        settings->show = value == "depth" ? Show::Depth : Show::Colour;
    } else {
        return "unknown setting " + Quoted(name);
    }
    return {};
}

std::string ReadSettingOrNearest(SceneSettings* settings, std::string_view name,
                                 std::string_view value, const SizeLimit& limit) {
    // The strict reader goes first, so a valid value has the same effect through either function,
    // and the code below starts from unchanged settings.
    const std::string problem = ReadSetting(settings, name, value, limit);
    if (problem.empty()) {
        return {};
    }
    const SceneSettings defaults;
    long number = 0;
    if (name == "segments") {
        // Out-of-range numbers go to a bound, other text to the default: "5000" gives 1000, "-3"
        // gives 1 and "abc" gives 10.
        settings->segments = ParseInteger(value, &number)
                                 ? static_cast<std::int32_t>(Clamp(number, 1, kMaxSegments))
                                 : defaults.segments;
    } else if (name == "alpha") {
        settings->alpha = ParseInteger(value, &number)
                              ? static_cast<std::int32_t>(Clamp(number, 0, 255))
                              : defaults.alpha;
    } else if (name == "size") {
        long width = 0;
        long height = 0;
        // ParseInteger accepts signs and saturates, so each side can be clamped by itself: with
        // the default limit "5000x0" becomes 4096x1. Without two readable numbers, as in "640",
        // both sides take the default.
        if (SplitSize(value, ParseInteger, &width, &height)) {
            settings->width = static_cast<std::int32_t>(Clamp(width, 1, limit.width));
            settings->height = static_cast<std::int32_t>(Clamp(height, 1, limit.height));
        } else {
            settings->width = defaults.width;
            settings->height = defaults.height;
        }
    } else if (name == "mesh") {
        settings->torus = defaults.torus;
    } else if (name == "mode") {
        settings->mode = defaults.mode;
    } else if (name == "additive") {
        settings->additive = defaults.additive;
    } else if (name == "backdrop") {
        settings->backdrop = defaults.backdrop;
    } else if (name == "light") {
        settings->lightFollowsHue = defaults.lightFollowsHue;
    } else if (name == "show") {
        settings->show = defaults.show;
    } else {
        return problem + ": ignored";
    }
    // The value is read back from the settings after the repair, so the message names what is
    // really in use: alpha "-3" ends in "; using 0".
    return problem + "; using " + SettingText(*settings, name);
}

std::string SettingText(const SceneSettings& settings, std::string_view name) {
    if (name == "mesh") {
        return settings.torus ? "torus" : "cube";
    }
    if (name == "segments") {
        return std::to_string(settings.segments);
    }
    if (name == "mode") {
        return settings.mode == Gouraud     ? "gouraud"
               : settings.mode == Wireframe ? "wireframe"
                                            : "flat";
    }
    if (name == "alpha") {
        return std::to_string(settings.alpha);
    }
    if (name == "additive") {
        return settings.additive ? "1" : "0";
    }
    if (name == "backdrop") {
        return settings.backdrop ? "1" : "0";
    }
    if (name == "light") {
        if (settings.lightFollowsHue) {
            return "hue";
        }
        char hex[8];
        // The mask limits the output to six digits, which with the terminating null fit the
        // buffer. Leading zeros are kept because ReadSetting insists on six digits: 0x0000FF is
        // written as "0000ff".
        std::snprintf(hex, sizeof hex, "%06x", settings.light & 0xFFFFFFu);
        return hex;
    }
    if (name == "size") {
        return std::to_string(settings.width) + "x" + std::to_string(settings.height);
    }
    if (name == "show") {
        return settings.show == Show::Depth ? "depth" : "colour";
    }
    return {};
}

// Whether alpha was given counts, not its value: an explicit 255 with gouraud is refused as well.
// The Scene constructor does not call this; it drops the blending without a message.
std::string BlendingProblem(const SceneSettings& settings, bool alphaGiven) {
    if ((alphaGiven || settings.additive) && settings.mode != Flat) {
        return "alpha and additive blend flat triangles only; the mode is not flat";
    }
    return {};
}

float DemoAngleOfFrame(long frame) {
    float angle = 0.0f;
    // Steps through NextDemoAngle so the wrap is the loop's own: frame 89 is at 356 degrees and
    // frame 90 is back at 0. The time grows with the frame number.
    for (long i = 0; i < frame; ++i) {
        angle = NextDemoAngle(angle);
    }
    return angle;
}

Scene::Scene(const SceneSettings& settings) : show_(settings.show) {
    if (settings.torus) {
        mesh_ = std::make_unique<TorusMesh>(settings.segments);
        style_.modelScale = kTorusScale;
    } else {
        mesh_ = std::make_unique<CubeMesh>();
    }
    style_.mode = settings.mode;
    // Blending is for flat triangles; other modes draw as without it.
    const bool flat = settings.mode == Flat;
    style_.alpha = flat ? settings.alpha : 255;
    style_.additive = flat && settings.additive ? 1 : 0;
    if (settings.backdrop) {
        backdrop_ = std::make_unique<CubeMesh>();
        // style_ only borrows this pointer; backdrop_ owns the mesh and must live as long as
        // style_ is used.
        style_.backdrop = backdrop_.get();
    }
    style_.lightFollowsHue = settings.lightFollowsHue;
    if (!settings.lightFollowsHue) {
        // The same byte-to-intensity step as the demo's hue light, so ff0000 is the demo's red.
        const std::uint32_t rgb = settings.light;
        style_.light = Vector3(static_cast<float>(((rgb >> 16) & 0xFFu) * kByteToIntensity),
                               static_cast<float>(((rgb >> 8) & 0xFFu) * kByteToIntensity),
                               static_cast<float>((rgb & 0xFFu) * kByteToIntensity));
    }
}

void Scene::Draw(Renderer& renderer, float angleDegrees) const {
    DrawDemoFrame(renderer, mesh_.get(), angleDegrees, style_);
    // The conversion has to follow the drawing, as it reads the finished depths and overwrites the
    // colours. Pixels where nothing was drawn hold the empty depth and turn black. Without a
    // memoryDC it is skipped.
    if (show_ == Show::Depth && renderer.memoryDC != nullptr) {
        DepthToGrey(renderer.depthBuffer,
                    static_cast<std::int64_t>(renderer.width) * renderer.height, renderer.pixels);
    }
}

}  // namespace kestrin::demo
