// The renderer explorer's program: the page (explorer.html) hands it settings by name and asks for
// frames; it draws each frame with the demo's own frame code and renderer, exactly as
// kestrin-snapshot does for the same settings, and gives the picture back as RGBA bytes for the
// page's canvas. Every setting is checked here, by the same readers kestrin-snapshot uses; a bad
// one gives the nearest valid value and a message for the page to show.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_frame.h"
#include "demo/scene_settings.h"
#include "platform/backend.h"
#include "render/renderer.h"

namespace {

using kestrin::demo::SceneSettings;

// The largest picture the page offers, full HD.
constexpr kestrin::demo::SizeLimit kLimit{1920, 1080};
constexpr long kLastFrame = kestrin::demo::kFrameNumbers - 1;

struct Explorer {
    SceneSettings settings;
    long frame = 0;
    float angle = 0.0f;  // of frame
    bool paused = false;
    std::unique_ptr<kestrin::demo::Scene> scene;  // null when a setting changed since the last draw
    std::unique_ptr<Renderer> renderer;
    std::vector<std::uint32_t> rgba;  // the last picture, bytes red, green, blue, 255
    bool drawSkipped = false;         // the last picture lacks a draw, for want of memory
    bool urlAlpha = false;            // the URL named an alpha, for explorer_url_notes
    std::string text;                 // the last string handed to the page
};

Explorer& State() {
    static Explorer explorer;
    return explorer;
}

const char* Hand(const std::string& text) {
    State().text = text;
    return State().text.c_str();
}

void SetFrame(long frame) {
    Explorer& e = State();
    e.frame = frame;
    e.angle = kestrin::demo::DemoAngleOfFrame(frame);
}

// A frame number: strictly 0 to the last, else the nearest of those (0 for what is no number).
std::string ReadFrame(const std::string& value) {
    long frame = 0;
    if (kestrin::demo::ParseCount(value, kLastFrame, &frame)) {
        SetFrame(frame);
        return {};
    }
    const std::size_t start = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
    bool digits = start < value.size();
    for (std::size_t i = start; digits && i < value.size(); ++i) {
        digits = value[i] >= '0' && value[i] <= '9';
    }
    const long nearest = digits && value[0] != '-' ? kLastFrame : 0;
    SetFrame(nearest);
    return "bad frame '" + value + "': expected a whole number from 0 to " +
           std::to_string(kLastFrame) + "; using " + std::to_string(nearest);
}

}  // namespace

extern "C" {

// Sets one setting by name: a scene setting, "frame" or "paused" (0 or 1). Returns an empty
// string, or the message on a bad value, which then has its nearest valid value. fromUrl notes
// the blending values the URL named, for explorer_url_notes.
EMSCRIPTEN_KEEPALIVE const char* explorer_set(const char* name, const char* value, int fromUrl) {
    Explorer& e = State();
    const std::string n = name;
    const std::string v = value;
    if (n == "frame") {
        return Hand(ReadFrame(v));
    }
    if (n == "paused") {
        if (v != "0" && v != "1") {
            e.paused = false;
            return Hand("bad paused '" + v + "': expected 0 or 1; using 0");
        }
        e.paused = v == "1";
        return Hand({});
    }
    const std::string message = kestrin::demo::ReadSettingOrNearest(&e.settings, n, v, kLimit);
    if (fromUrl != 0) {
        e.urlAlpha = e.urlAlpha || n == "alpha";
    }
    e.scene.reset();
    return Hand(message);
}

// After the URL's settings: a note when it named blending for a mode that has none.
EMSCRIPTEN_KEEPALIVE const char* explorer_url_notes() {
    Explorer& e = State();
    const std::string problem = kestrin::demo::BlendingProblem(e.settings, e.urlAlpha);
    return Hand(problem.empty() ? problem
                                : "the URL's alpha and additive wait for the flat mode: they blend "
                                  "flat triangles only");
}

// The settings as a URL query, each value valid; those that do not apply (the cube's segments,
// blending outside the flat mode) are left out.
EMSCRIPTEN_KEEPALIVE const char* explorer_query() {
    const Explorer& e = State();
    const SceneSettings& s = e.settings;
    using kestrin::demo::SettingText;
    std::string q = "mesh=" + SettingText(s, "mesh");
    if (s.torus) {
        q += "&segments=" + SettingText(s, "segments");
    }
    q += "&mode=" + SettingText(s, "mode");
    if (s.mode == Flat) {
        q += "&alpha=" + SettingText(s, "alpha") + "&additive=" + SettingText(s, "additive");
    }
    q += "&backdrop=" + SettingText(s, "backdrop") + "&light=" + SettingText(s, "light") +
         "&size=" + SettingText(s, "size") + "&show=" + SettingText(s, "show") +
         "&frame=" + std::to_string(e.frame) + "&paused=" + (e.paused ? "1" : "0");
    return Hand(q);
}

// The kestrin-snapshot command that writes the frame shown.
EMSCRIPTEN_KEEPALIVE const char* explorer_command() {
    const Explorer& e = State();
    const SceneSettings& s = e.settings;
    using kestrin::demo::SettingText;
    std::string c = "kestrin-snapshot";
    if (s.torus) {
        c += " --mesh=torus --segments=" + SettingText(s, "segments");
    }
    if (s.mode != Flat) {
        c += " --mode=" + SettingText(s, "mode");
    } else {
        c += s.alpha != 255 ? " --alpha=" + SettingText(s, "alpha") : "";
        c += s.additive ? " --additive" : "";
    }
    c += s.backdrop ? " --backdrop" : "";
    c += s.lightFollowsHue ? "" : " --light=" + SettingText(s, "light");
    if (s.width != kDemoWidth || s.height != kDemoHeight) {
        c += " --size=" + SettingText(s, "size");
    }
    c += s.show == kestrin::demo::Show::Depth ? " --show=depth" : "";
    c += e.frame != 0 ? " -s " + std::to_string(e.frame) : "";
    return Hand(c + " out");
}

EMSCRIPTEN_KEEPALIVE int explorer_paused() {
    return State().paused ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int explorer_frame() {
    return static_cast<int>(State().frame);
}

EMSCRIPTEN_KEEPALIVE int explorer_period_ms() {
    return static_cast<int>(kDemoFramePeriodMs);
}

// On to the next frame, as the demo's loop goes; after the last number back to frame 0.
EMSCRIPTEN_KEEPALIVE void explorer_advance() {
    Explorer& e = State();
    if (e.frame >= kLastFrame) {
        SetFrame(0);
    } else {
        ++e.frame;
        e.angle = NextDemoAngle(e.angle);
    }
}

// Draws the current frame; returns the address of its RGBA bytes (explorer_width × height × 4),
// or 0 when no surface of that size could be made (explorer_error says why).
EMSCRIPTEN_KEEPALIVE std::uint8_t* explorer_draw() {
    Explorer& e = State();
    const SceneSettings& s = e.settings;
    if (!e.renderer || e.renderer->width != s.width || e.renderer->height != s.height) {
        e.renderer.reset();  // the old surface goes before the new one is made
        e.renderer = std::make_unique<Renderer>(nullptr, s.width, s.height);
        e.rgba.assign(static_cast<std::size_t>(s.width) * s.height, 0);
    }
    if (e.renderer->memoryDC == nullptr) {
        return nullptr;
    }
    if (!e.scene) {
        e.scene = std::make_unique<kestrin::demo::Scene>(s);
    }
    const std::uint64_t skipped = DrawCallsSkippedForMemory();
    e.scene->Draw(*e.renderer, e.angle);
    e.drawSkipped = DrawCallsSkippedForMemory() != skipped;
    const std::uint32_t* pixels = e.renderer->pixels;
    for (std::size_t i = 0; i < e.rgba.size(); ++i) {
        const std::uint32_t p = pixels[i];  // 0x00RRGGBB
        e.rgba[i] = 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
    }
    return reinterpret_cast<std::uint8_t*>(e.rgba.data());
}

EMSCRIPTEN_KEEPALIVE int explorer_width() {
    return State().renderer ? State().renderer->width : State().settings.width;
}

EMSCRIPTEN_KEEPALIVE int explorer_height() {
    return State().renderer ? State().renderer->height : State().settings.height;
}

// After a picture: why it lacks a mesh, when a draw was skipped for want of memory; else empty.
EMSCRIPTEN_KEEPALIVE const char* explorer_draw_note() {
    return Hand(State().drawSkipped
                    ? "not enough memory to draw this scene; the picture lacks part of it"
                    : "");
}

EMSCRIPTEN_KEEPALIVE const char* explorer_error() {
    const SceneSettings& s = State().settings;
    return Hand("cannot make a " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                " surface to draw on (out of memory)");
}

}  // extern "C"

// The renderer's surface is memory of the in-memory backend, as kestrin-snapshot's is; no window.
int main() {
    std::string error;
    if (!kestrin::platform::StartBackend(&error)) {
        std::fprintf(stderr, "explorer: cannot start: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
