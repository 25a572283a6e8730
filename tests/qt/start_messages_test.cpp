// The words of failed starts and lost displays, held against what Qt 6.4 really said in each case
// (recorded on Debian 12 with a plugin folder that lacks the wayland plugin, a stale socket, a
// compositor that closes every connection, and so on).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/qt/qt_start_messages.h"

namespace {

using kestrin::qt::DescribeFailedPlatform;
using kestrin::qt::DescribeLostConnection;
using kestrin::qt::FallbackMessageCount;
using kestrin::qt::ScaleFactorRefusal;
using kestrin::qt::StartSetting;

// Stops right where Qt lists its plugins, so a case appends kInstalledWith or kInstalledWithout to
// get the whole fatal text. The last case spells out a shorter text instead, because there the
// list itself is absent.
const std::string kFatal =
    "This application failed to start because no Qt platform plugin could be initialized. "
    "Reinstalling the application may fix this problem.\n\nAvailable platform plugins are: ";
// The two lists differ in "wayland" and "wayland-egl". Both keep Qt's closing period and newline,
// which must not reach the user: the "no-such" case expects the names in brackets with the bracket
// closing straight after the last one.
const std::string kInstalledWithout =
    "minimal, linuxfb, offscreen, xcb, eglfs, vnc, vkkhrdisplay, minimalegl.\n";
const std::string kInstalledWith =
    "wayland-egl, minimal, linuxfb, offscreen, xcb, eglfs, vnc, vkkhrdisplay, minimalegl, "
    "wayland.\n";
// "Could not find" and "Could not load ... even though it was found" must lead to different
// advice. The first means a plugin to install; the second means a plugin that is present but
// failed, so the cause has to come from another message.
const std::string kNoWayland = "Could not find the Qt platform plugin \"wayland\" in \"\"";
const std::string kWaylandFailed =
    "Could not load the Qt platform plugin \"wayland\" in \"\" even though it was found.";
// Ends in a space with no display name after it. Each case that uses it leaves DISPLAY empty and
// expects the answer to say "DISPLAY is not set".
const std::string kNoX = "could not connect to display ";
const std::string kXcbFailed =
    "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.";
// A side note that explains no failure. The eglfs case wants it kept out of the message, and
// FallbackMessageCount must not count it.
const std::string kRuntimeDir =
    "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'";

// One row of the table: setting, said and fatal go in, says and saysNot are what the answer is
// held against. Rows are filled by position, so a new field in the middle would shift the later
// values of each row.
struct FailedStart {
    const char* name;
    // Filled in the order QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, session type, as the cases
    // show; an empty string stands for a variable that is not set.
    StartSetting setting;
    // What Qt said before it gave up, one message per element in the order it came. The text it
    // died with goes separately in fatal.
    std::vector<std::string> said;
    std::string fatal;
    std::vector<std::string> says;     // each in the message
    std::vector<std::string> saysNot;  // none in it
};

// Holds the answer to fragments instead of whole sentences, so the words between them may change
// freely. The cases cover a missing plugin, a plugin without its display, a list of plugins, and a
// plugin that fails silently.
TEST(StartMessages, EachFailedStartNamesItsCause) {
    const std::vector<FailedStart> cases = {
        {"Wayland session without the plugin or DISPLAY",
         {"", "", "wayland-0", ""},
         {kNoWayland, kNoX, kXcbFailed},
         kFatal + kInstalledWithout,
         {"Wayland session needs Qt's wayland plugin, which is not installed (Debian package "
          "qt6-wayland)",
          "DISPLAY is not set"},
         {"\"xcb\"", "Reinstalling", "\n"}},
        {"a session that says it is Wayland, with no socket named",
         {"", "", "", "wayland"},
         {kNoWayland, kNoX, kXcbFailed},
         kFatal + kInstalledWithout,
         {"qt6-wayland", "DISPLAY is not set"},
         {"\"xcb\""}},
        {"WAYLAND_DISPLAY names a socket nobody made",
         {"", "", "wayland-9", ""},
         {"Failed to create wl_display (No such file or directory)", kWaylandFailed, kNoX,
          kXcbFailed},
         kFatal + kInstalledWith,
         {"cannot connect to the Wayland compositor at \"wayland-9\" (No such file or directory",
          "DISPLAY is not set"},
         {"qt6-wayland", "did not start"}},
        {"WAYLAND_DISPLAY names a stale socket",
         {"", "", "stale-0", ""},
         {"Failed to create wl_display (Connection refused)", kWaylandFailed, kNoX, kXcbFailed},
         kFatal + kInstalledWith,
         {"cannot connect to the Wayland compositor at \"stale-0\" (Connection refused: nothing "
          "listens on that socket)",
          "DISPLAY is not set"},
         {"qt6-wayland"}},
        {"QT_QPA_PLATFORM=wayland with nothing listening and WAYLAND_DISPLAY unset",
         {"wayland", "", "", ""},
         {"Failed to create wl_display (No such file or directory)", kWaylandFailed},
         kFatal + kInstalledWith,
         {"at \"wayland-0\"", "WAYLAND_DISPLAY is not set"},
         {"DISPLAY is not set,"}},
        {"QT_QPA_PLATFORM names a plugin that does not exist",
         {"no-such", ":0", "", ""},
         {"Could not find the Qt platform plugin \"no-such\" in \"\""},
         kFatal + kInstalledWith,
         {"QT_QPA_PLATFORM asks for the Qt platform plugin \"no-such\", which is not on this "
          "system (installed: wayland-egl, minimal, linuxfb, offscreen, xcb, eglfs, vnc, "
          "vkkhrdisplay, minimalegl, wayland)"},
         {"Reinstalling", "Wayland session"}},
        {"QT_QPA_PLATFORM=wayland without the plugin",
         {"wayland", "", "wayland-0", ""},
         {kNoWayland},
         kFatal + kInstalledWithout,
         {"QT_QPA_PLATFORM asks for the Qt platform plugin \"wayland\", which is not installed "
          "(Debian package qt6-wayland)"},
         {"installed:"}},
        {"a list in QT_QPA_PLATFORM, neither there",
         {"foo:option=1;bar", "", "", ""},
         {"Could not find the Qt platform plugin \"foo\" in \"\"",
          "Could not find the Qt platform plugin \"bar\" in \"\""},
         kFatal + kInstalledWith,
         {"\"foo\", which is not on this system",
          ", and QT_QPA_PLATFORM asks for the Qt platform "
          "plugin \"bar\""},
         {"option"}},
        {"eglfs without a DRM device, and Qt's note on the runtime directory",
         {"eglfs", "", "", ""},
         {kRuntimeDir},
         "Could not find DRM device!",
         {"the Qt platform plugin \"eglfs\" did not start: Could not find DRM device!"},
         {"XDG_RUNTIME_DIR", "QStandardPaths"}},
        {"a plugin that is there but does not load, saying nothing",
         {"vnc", "", "", ""},
         {"Could not load the Qt platform plugin \"vnc\" in \"\" even though it was found."},
         kFatal + kInstalledWith,
         {"the Qt platform plugin \"vnc\" did not start: it is installed but could not be loaded"},
         {}},
        {"no platform plugin installed at all",
         {"", ":0", "", ""},
         {"Could not find the Qt platform plugin \"xcb\" in \"\""},
         "This application failed to start because no Qt platform plugin could be initialized. "
         "Reinstalling the application may fix this problem.\n",
         {"there is no Qt platform plugin \"xcb\" on this system (none is installed)"},
         {"Wayland"}},
    };
    // EXPECT rather than ASSERT inside the loop lets the remaining cases run after a failure, and
    // start.name in the output tells which row it was.
    for (const FailedStart& start : cases) {
        const std::string message = DescribeFailedPlatform(start.said, start.fatal, start.setting);
        for (const std::string& text : start.says) {
            EXPECT_NE(message.find(text), std::string::npos)
                << start.name << ": no \"" << text << "\" in: " << message;
        }
        // The fragments need care where one contains another. "WAYLAND_DISPLAY is not set" itself
        // contains "DISPLAY is not set", so the QT_QPA_PLATFORM=wayland case forbids the latter
        // only with a comma after it. An empty saysNot checks nothing.
        for (const std::string& text : start.saysNot) {
            EXPECT_EQ(message.find(text), std::string::npos)
                << start.name << ": \"" << text << "\" in: " << message;
        }
    }
}

// Unlike the failed starts, these answers are compared whole, so any change of wording has to be
// made here too.
TEST(StartMessages, LostConnectionsInOurWords) {
    // Both displays are named, so each answer shows which one was picked: ":5" for a broken X11
    // connection, "closer-0" for a Wayland one.
    const StartSetting setting{"", ":5", "closer-0", ""};
    EXPECT_EQ(DescribeLostConnection("The X11 connection broke (error 1). Did the X11 server die?",
                                     setting),
              "the connection to the X display \":5\" broke (has the X server stopped?)");
    EXPECT_EQ(DescribeLostConnection(
                  "The Wayland connection broke. Did the Wayland compositor die?", setting),
              "the Wayland compositor at \"closer-0\" closed the connection (has it stopped, or "
              "does it refuse clients?)");
    // The part after the colon is Qt's reason and has to survive into the answer; a plain broken
    // connection, as above, has none and gets a question instead.
    EXPECT_EQ(DescribeLostConnection(
                  "The Wayland connection experienced a fatal error: Protocol error", setting),
              "the connection to the Wayland compositor at \"closer-0\" failed: Protocol error");
    // Messages of a failed start are not lost connections. The empty string is the sign for that,
    // and these same two texts feed DescribeFailedPlatform in the cases above.
    EXPECT_EQ(DescribeLostConnection("could not connect to display ", setting), "");
    EXPECT_EQ(DescribeLostConnection(kNoWayland, setting), "");
}

TEST(StartMessages, FallbackThatWorkedLeavesNothingToSay) {
    // Through Xwayland without the wayland plugin, and past a stale Wayland socket: what Qt said
    // of the plugin it gave up on goes; what the plugin that started says afterwards stays.
    EXPECT_EQ(FallbackMessageCount({kNoWayland}), 1u);
    // One failed plugin can take two messages, the cause and then the failure to load. Both belong
    // to the plugin given up on, so the count is 2.
    EXPECT_EQ(
        FallbackMessageCount({"Failed to create wl_display (Connection refused)", kWaylandFailed}),
        2u);
    // Two messages go in but only the first is counted, since the second comes from the plugin
    // that did start.
    EXPECT_EQ(FallbackMessageCount({kNoWayland, "qt.qpa.xcb: something of xcb's own"}), 1u);
    // A message that speaks of no failed plugin gives 0, as does an empty list, so nothing is
    // dropped.
    EXPECT_EQ(FallbackMessageCount({kRuntimeDir}), 0u);
    EXPECT_EQ(FallbackMessageCount({}), 0u);
}

// An empty refusal means the value may be used. Both ends of the range are allowed: 1 and 16 pass,
// 0.5 and 16.5 do not. An empty value passes too, as do spaces around a number, but trailing text
// such as "2x" does not. In the per-screen list one bad entry refuses the whole value, a closing
// semicolon is harmless, and the number follows the equals sign: "HDMI-1=-2" is refused for -2,
// not for the hyphen in the name.
TEST(StartMessages, ScaleFactorsQtCanShow) {
    struct Case {
        const char* name;
        const char* value;
        bool usable;
    };
    // Measured under Xvfb: 1, 1.5, 2 and 16 show the picture; below 1 it is cropped; 0, nan and
    // inf leave no window; -2 crashes inside Qt; 100 crashes on its gigabytes of buffer; Qt
    // ignores what is not a number.
    const Case cases[] = {
        {"QT_SCALE_FACTOR", "1", true},
        {"QT_SCALE_FACTOR", "1.5", true},
        {"QT_SCALE_FACTOR", "2", true},
        {"QT_SCALE_FACTOR", " 2 ", true},
        {"QT_SCALE_FACTOR", "16", true},
        {"QT_SCALE_FACTOR", "", true},
        {"QT_SCALE_FACTOR", "0.5", false},
        {"QT_SCALE_FACTOR", "0", false},
        {"QT_SCALE_FACTOR", "-2", false},
        {"QT_SCALE_FACTOR", "nan", false},
        {"QT_SCALE_FACTOR", "inf", false},
        {"QT_SCALE_FACTOR", "100", false},
        {"QT_SCALE_FACTOR", "16.5", false},
        {"QT_SCALE_FACTOR", "abc", false},
        {"QT_SCALE_FACTOR", "2x", false},
        {"QT_SCALE_FACTOR", "2,5", false},
        {"QT_SCREEN_SCALE_FACTORS", "2", true},
        {"QT_SCREEN_SCALE_FACTORS", "1;2;", true},
        {"QT_SCREEN_SCALE_FACTORS", "HDMI-1=2;DP-1=1.5", true},
        {"QT_SCREEN_SCALE_FACTORS", "", true},
        {"QT_SCREEN_SCALE_FACTORS", "1;inf", false},
        {"QT_SCREEN_SCALE_FACTORS", "0.5", false},
        {"QT_SCREEN_SCALE_FACTORS", "HDMI-1=-2", false},
    };
    for (const Case& c : cases) {
        const std::string refusal = ScaleFactorRefusal(c.name, c.value);
        EXPECT_EQ(refusal.empty(), c.usable) << c.name << "=" << c.value << ": " << refusal;
        if (!c.usable) {
            // The std::string is needed because two C strings cannot be added. The refusal must
            // quote the setting as given, for example "QT_SCREEN_SCALE_FACTORS=1;inf cannot be
            // used", with the whole list and not just the bad entry.
            EXPECT_NE(refusal.find(std::string(c.name) + "=" + c.value + " cannot be used"),
                      std::string::npos)
                << refusal;
            EXPECT_NE(refusal.find("from 1 to 16"), std::string::npos) << refusal;
        }
    }
}

}  // namespace
