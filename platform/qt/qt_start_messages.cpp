// The Qt backend's words for failed starts and lost displays.
#include "platform/qt/qt_start_messages.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrin::qt {

namespace {

// An unset variable and one set to nothing both come back as "", so callers test with empty()
// alone.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Strips spaces, tabs and line ends from both ends. Text of nothing else returns early, because
// substr throws when it starts at npos.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the very start, so the rest of the
    // text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

// The name in Qt's 'Could not ... the Qt platform plugin "NAME" ...', or "" for other text.
std::string PluginNamed(const std::string& text, const char* lead) {
    const std::string prefix = std::string(lead) + " the Qt platform plugin \"";
    if (!StartsWith(text, prefix)) {
        return "";
    }
    // A name without its closing quote counts as other text and gives "".
    const size_t end = text.find('"', prefix.size());
    return end == std::string::npos ? "" : text.substr(prefix.size(), end - prefix.size());
}

bool IsPluginVerdict(const std::string& text) {
    return !PluginNamed(text, "Could not find").empty() ||
           !PluginNamed(text, "Could not load").empty();
}

// The plugins Qt tries, in its order: those QT_QPA_PLATFORM lists (separated by ';', each with
// its options after ':'), or else wayland in a Wayland session and then xcb.
std::vector<std::string> PluginOrder(const StartSetting& setting) {
    std::vector<std::string> order;
    if (!setting.platform.empty()) {
        size_t start = 0;
        // With "wayland;xcb" (11 characters) the entries start at 0 and 8, then start becomes 12
        // and ends the loop. A trailing ';' leaves an empty last entry, which is skipped.
        while (start <= setting.platform.size()) {
            size_t end = setting.platform.find(';', start);
            end = end == std::string::npos ? setting.platform.size() : end;
            const std::string entry = setting.platform.substr(start, end - start);
            if (!entry.empty()) {
                // Without a ':' find gives npos and the whole entry is the name.
                order.push_back(entry.substr(0, entry.find(':')));
            }
            start = end + 1;
        }
        return order;
    }
    // Either sign of a Wayland session is enough. xcb is added in both cases, so it is the
    // fallback there and the sole choice elsewhere.
    if (!setting.waylandDisplay.empty() || setting.sessionType == "wayland") {
        order.push_back("wayland");
    }
    order.push_back("xcb");
    return order;
}

// What Qt tried: one plugin, whether it was there, and what was said while it started.
struct Attempt {
    std::string plugin;
    // False only after a "Could not find" verdict; said then stays empty.
    bool found = false;
    std::vector<std::string> said;
};

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        joined += (i > 0 ? separator : "") + parts[i];
    }
    return joined;
}

// A prefix test, so a variant such as "wayland-egl" counts too.
bool IsWayland(const std::string& plugin) {
    return StartsWith(plugin, "wayland");
}

// Why one plugin did not come up.
std::string DescribeAttempt(const Attempt& attempt, const StartSetting& setting,
                            const std::string& installed, bool fallback) {
    const std::string quoted = "\"" + attempt.plugin + "\"";
    if (!attempt.found) {
        const std::string installedNote =
            installed.empty() ? " (none is installed)" : " (installed: " + installed + ")";
        const std::string where = IsWayland(attempt.plugin)
                                      ? "which is not installed (Debian package qt6-wayland)"
                                      : "which is not on this system" + installedNote;
        // A plugin the user asked for is blamed on the variable; the wordings below are for Qt's
        // own choice.
        if (!setting.platform.empty()) {
            return "QT_QPA_PLATFORM asks for the Qt platform plugin " + quoted + ", " + where;
        }
        if (IsWayland(attempt.plugin)) {
            return "this Wayland session needs Qt's wayland plugin, which is not installed "
                   "(Debian package qt6-wayland)";
        }
        return "there is no Qt platform plugin " + quoted + " on this system" + installedNote;
    }
    // The first message recognised as a failed connection decides the answer. Other messages are
    // quoted only when none is recognised.
    for (const std::string& text : attempt.said) {
        if (attempt.plugin == "xcb" && StartsWith(text, "could not connect to display")) {
            if (setting.display.empty()) {
                return fallback ? "DISPLAY is not set, so X11 (Xwayland) cannot stand in"
                                : "DISPLAY is not set";
            }
            return "cannot connect to the X display \"" + setting.display + "\"";
        }
        const std::string noDisplay = "Failed to create wl_display (";
        if (IsWayland(attempt.plugin) && StartsWith(text, noDisplay)) {
            std::string cause = text.substr(noDisplay.size());
            // Cuts at the last ')', so "Connection refused)" becomes "Connection refused" and
            // parentheses inside the cause survive. Without a ')' the text stays whole.
            cause = cause.substr(0, cause.rfind(')'));
            // Wayland clients use the socket "wayland-0" when WAYLAND_DISPLAY is unset, so that is
            // the one to name.
            const std::string socket =
                setting.waylandDisplay.empty() ? "wayland-0" : setting.waylandDisplay;
            // The parenthesis opened here is closed at the return, after the optional hints.
            std::string description =
                "cannot connect to the Wayland compositor at \"" + socket + "\" (" + cause;
            if (cause == "Connection refused") {
                description += ": nothing listens on that socket";
            } else if (cause == "No such file or directory") {
                description += ": no compositor made that socket";
            }
            if (setting.waylandDisplay.empty()) {
                description += "; WAYLAND_DISPLAY is not set";
            }
            return description + ")";
        }
    }
    std::string description = "the Qt platform plugin " + quoted + " did not start";
    if (!attempt.said.empty()) {
        return description + ": " + Joined(attempt.said, "; ");
    }
    return description + ": it is installed but could not be loaded (QT_DEBUG_PLUGINS=1 shows why)";
}

}  // namespace

// The values are passed by position, so their order must match the one StartSetting takes.
StartSetting StartSetting::FromEnvironment() {
    return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"),
            Variable("XDG_SESSION_TYPE")};
}

// Sorts the messages into one Attempt per plugin, completes the list from the fatal text, then
// joins a description of each with ", and ".
std::string DescribeFailedPlatform(const std::vector<std::string>& said, const std::string& fatal,
                                   const StartSetting& setting) {
    // What Qt said belongs to the plugin it was starting: each attempt ends with Qt's verdict on
    // it ("Could not find ..." for a plugin that is not there, "Could not load ..." for one that
    // did not start), and a plugin's own fatal message ends the last one.
    std::vector<Attempt> attempts;
    // Messages since the last verdict, whose plugin is not known until the next verdict or the
    // end.
    std::vector<std::string> pending;
    for (const std::string& message : said) {
        const std::string text = Trimmed(message);
        if (std::string missing = PluginNamed(text, "Could not find"); !missing.empty()) {
            attempts.push_back({missing, false, {}});
            pending.clear();  // nothing of a plugin that is not there
        } else if (std::string failed = PluginNamed(text, "Could not load"); !failed.empty()) {
            // The attempt takes a copy, and clearing keeps these messages from being charged to
            // the next plugin as well.
            attempts.push_back({failed, true, pending});
            pending.clear();
        } else if (!text.empty() && !StartsWith(text, "QStandardPaths: ")) {
            // Qt's notes on a missing or unsafe runtime directory are no cause of a failed start.
            pending.push_back(text);
        }
    }
    std::string installed;
    const std::string installedLead = "Available platform plugins are: ";
    const size_t at = fatal.find(installedLead);
    if (at != std::string::npos) {
        // Trimmed first, so that a line end cannot hide the full stop: "wayland, xcb.\n" becomes
        // "wayland, xcb".
        installed = Trimmed(fatal.substr(at + installedLead.size()));
        if (!installed.empty() && installed.back() == '.') {
            installed.pop_back();
        }
    }
    const std::vector<std::string> order = PluginOrder(setting);
    // Qt's general fatal text comes after its verdicts and adds no attempt of its own. Any other
    // text, an empty one included, means the last plugin has no verdict yet.
    if (fatal.find("no Qt platform plugin could be initialized") == std::string::npos) {
        // The plugin being started ended the start itself: the next one in Qt's order.
        if (!Trimmed(fatal).empty()) {
            pending.push_back(Trimmed(fatal));
        }
        // Each verdict used up one name: with the order wayland, xcb and one attempt recorded,
        // this is order[1], xcb. When the names have run out, the last one is used.
        const std::string plugin =
            attempts.size() < order.size() ? order[attempts.size()] : order.back();
        attempts.push_back({plugin, true, pending});
    } else if (attempts.empty()) {
        // No verdict was seen, so everything said goes to the first plugin, and there is an
        // attempt to describe.
        attempts.push_back({order.front(), true, pending});
    }

    std::vector<std::string> parts;
    for (size_t i = 0; i < attempts.size(); ++i) {
        // Every attempt after the first is a fallback, which changes the wording for an unset
        // DISPLAY.
        parts.push_back(DescribeAttempt(attempts[i], setting, installed, i > 0));
    }
    std::string description = Joined(parts, ", and ");
    // Quoted messages may span lines; the description stays on one.
    for (char& c : description) {
        c = c == '\n' ? ' ' : c;
    }
    return description;
}

// Recognises a lost connection by how the text begins, and returns "" for any other text.
std::string DescribeLostConnection(const std::string& text, const StartSetting& setting) {
    if (StartsWith(text, "The X11 connection broke")) {
        return "the connection to the X display \"" + setting.display +
               "\" broke (has the X server stopped?)";
    }
    const std::string socket =
        setting.waylandDisplay.empty() ? "wayland-0" : setting.waylandDisplay;
    if (StartsWith(text, "The Wayland connection broke")) {
        return "the Wayland compositor at \"" + socket +
               "\" closed the connection (has it stopped, or does it refuse clients?)";
    }
    const std::string fatalError = "The Wayland connection experienced a fatal error: ";
    if (StartsWith(text, fatalError)) {
        return "the connection to the Wayland compositor at \"" + socket +
               "\" failed: " + Trimmed(text.substr(fatalError.size()));
    }
    return "";
}

// Counts the messages up to and including the last verdict, 0 without one. A note, a "Could not
// load" verdict and another note give 2. Trims as DescribeFailedPlatform does, so both see the
// same verdicts.
std::size_t FallbackMessageCount(const std::vector<std::string>& said) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < said.size(); ++i) {
        if (IsPluginVerdict(Trimmed(said[i]))) {
            count = i + 1;
        }
    }
    return count;
}

// Returns "" when every factor is usable, otherwise a sentence about the first one that is not.
std::string ScaleFactorRefusal(const std::string& name, const std::string& value) {
    constexpr double kLargest = 16;
    // QT_SCREEN_SCALE_FACTORS holds a factor per screen, "2;1" or "HDMI-1=2;DP-1=1".
    const bool perScreen = name == "QT_SCREEN_SCALE_FACTORS";
    size_t start = 0;
    while (start <= value.size()) {
        // Other variables hold a single factor and are not split, so "2;1" is refused there.
        size_t end = perScreen ? value.find(';', start) : std::string::npos;
        end = end == std::string::npos ? value.size() : end;
        std::string entry = value.substr(start, end - start);
        // Advanced before the continue below, which would otherwise repeat the same entry forever.
        start = end + 1;
        if (perScreen) {
            entry = entry.substr(entry.find('=') + 1);  // npos + 1: the whole entry
        }
        entry = Trimmed(entry);
        // Gaps such as "2;;1" are allowed per screen, and so is an empty value. A single factor of
        // blanks alone is refused.
        if (entry.empty() && (perScreen || value.empty())) {
            continue;
        }
        double factor = 0;
        const char* first = entry.data();
        const char* last = entry.data() + entry.size();
        const auto [stop, error] = std::from_chars(first, last, factor);
        // The whole entry must be consumed, so "2x" fails. from_chars ignores the locale: the
        // decimal sign is always a point.
        const bool number = error == std::errc() && stop == last;
        // from_chars also accepts "nan" and "inf", and a NaN would pass both range comparisons,
        // hence isfinite. The limits 1 and 16 are themselves allowed.
        if (!number || !std::isfinite(factor) || factor < 1 || factor > kLargest) {
            return name + "=" + value + " cannot be used: " +
                   (number && std::isfinite(factor) ? "\"" + entry + "\" is out of range"
                                                    : "\"" + entry + "\" is not a finite number") +
                   "; a scale factor must be a number from 1 to 16 (1.5 and 2 are common)";
        }
    }
    return "";
}

}  // namespace kestrin::qt
