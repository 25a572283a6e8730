// What the Qt backend says when a start cannot succeed or the display goes away, built from the
// environment and from what Qt said on the way. Plain text work, apart from Qt and the process, so
// each case can be held against Qt's own messages. Private to platform/qt/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrin::qt {

// The variables that decide which platform plugins Qt tries, and in which order.
struct StartSetting {
    std::string platform;        // QT_QPA_PLATFORM
    std::string display;         // DISPLAY
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE

    static StartSetting FromEnvironment();
};

// One message for a start in which no platform plugin came up, from what Qt said while it tried
// (`said`, in order) and its fatal message: for each plugin Qt tried, why it did not start.
std::string DescribeFailedPlatform(const std::vector<std::string>& said, const std::string& fatal,
                                   const StartSetting& setting);

// For Qt's message that the connection to the X server or the Wayland compositor broke (Qt ends
// the process right after it), what went wrong in our words; "" for any other message.
std::string DescribeLostConnection(const std::string& text, const StartSetting& setting);

// How many of the first messages Qt said while starting belong to plugins it tried and gave up
// on before the one that started (wayland without its plugin, say, before xcb through Xwayland).
// They describe a fallback that worked, so they are not passed on.
std::size_t FallbackMessageCount(const std::vector<std::string>& said);

// Why the value of a scale variable (QT_SCALE_FACTOR, or the list in QT_SCREEN_SCALE_FACTORS)
// cannot be used, or "" when it can. Below 1 Qt crops the picture; zero, negative and
// non-finite factors crash Qt or leave it without a window; past 16 the window is larger than
// the largest screens and its buffers run to gigabytes.
std::string ScaleFactorRefusal(const std::string& name, const std::string& value);

}  // namespace kestrin::qt
