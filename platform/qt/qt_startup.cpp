// The Qt backend's start-up checks and its handler of Qt's messages.
#include "platform/qt/qt_startup.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cerrno>  // program_invocation_name
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrin::qt {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether an X server answers on $DISPLAY, asked through libxcb, the library Qt's xcb plugin uses
// (loaded at run time, so we need no X development files). Qt itself aborts the process when the
// server is missing; asking first lets start-up fail with a message instead. A missing libxcb
// says nothing either way, and Qt is left to try.
bool XServerAnswers(std::string* reason, XConnectionHold* hold) {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return true;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    if (connect == nullptr || hasError == nullptr || disconnect == nullptr) {
        return true;
    }
    void* connection = connect(nullptr, nullptr);
    const bool answers = connection != nullptr && hasError(connection) == 0;
    if (answers) {
        hold->connection = connection;
        hold->disconnect = disconnect;
    } else if (connection != nullptr) {
        disconnect(connection);  // also frees the error object of a failed connection
    }
    if (!answers) {
        *reason = std::string("cannot connect to the X display \"") + std::getenv("DISPLAY") +
                  "\" (is the X server running, and may we use it?)";
    }
    return answers;
}

// What Qt says goes through one handler for the life of the backend. While QApplication is being
// built its messages are held back: a failed start folds them into one message of ours that says
// what failed, a good start passes them on as usual.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string text;
};

// 15- and 16-bit screens show the picture with fewer shades; below that Qt cannot paint at all.
constexpr int kMinimumScreenDepth = 15;

QtMessageHandler g_previousHandler = nullptr;
bool g_handlerInstalled = false;
bool g_constructing = false;
bool g_offscreen = false;
std::vector<HeldMessage> g_held;

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

// The address-space limit (ulimit -v) in MB, or 0 when there is none.
unsigned long long AddressSpaceLimitMb() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    return static_cast<unsigned long long>(limit.rlim_cur) >> 20;
}

std::string AddressSpaceNote() {
    const unsigned long long limit = AddressSpaceLimitMb();
    return limit == 0 ? std::string()
                      : "; the address-space limit (ulimit -v) of " + std::to_string(limit) +
                            " MB may be too small";
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

// The name in Qt's 'Could not ... the Qt platform plugin "NAME" ...', or "" for other text.
std::string PluginNamed(const std::string& text, const char* lead) {
    const std::string prefix = std::string(lead) + " the Qt platform plugin \"";
    if (text.rfind(prefix, 0) != 0) {
        return "";
    }
    const size_t end = text.find('"', prefix.size());
    return end == std::string::npos ? "" : text.substr(prefix.size(), end - prefix.size());
}

// One message for a platform plugin that could not be found, loaded or started, from what Qt
// said on the way (held in g_held) and its fatal message. Qt's own fatal text only suggests
// reinstalling; the warnings before it name the plugin and the cause.
std::string DescribeFailedPlatform(const std::string& fatal) {
    std::string plugin;
    bool missing = false;
    bool unloadable = false;
    std::vector<std::string> causes;
    for (const HeldMessage& held : g_held) {
        if (std::string found = PluginNamed(held.text, "Could not find"); !found.empty()) {
            plugin = found;
            missing = true;
        } else if (std::string loaded = PluginNamed(held.text, "Could not load"); !loaded.empty()) {
            plugin = loaded;
            unloadable = true;
        } else if (!Trimmed(held.text).empty()) {
            causes.push_back(Trimmed(held.text));
        }
    }
    std::string available;
    const std::string availableLead = "Available platform plugins are: ";
    if (const size_t at = fatal.find(availableLead); at != std::string::npos) {
        available = Trimmed(fatal.substr(at + availableLead.size()));
        if (!available.empty() && available.back() == '.') {
            available.pop_back();
        }
    }
    if (fatal.find("no Qt platform plugin could be initialized") == std::string::npos &&
        !Trimmed(fatal).empty()) {
        causes.push_back(Trimmed(fatal));  // the plugin's own reason
    }
    if (plugin.empty()) {
        const char* requested = std::getenv("QT_QPA_PLATFORM");
        plugin = requested != nullptr && *requested != '\0' ? requested : "xcb";
        plugin = plugin.substr(0, plugin.find(':'));
    }

    std::string description;
    if (missing) {
        description = "there is no Qt platform plugin \"" + plugin + "\" on this system";
        description +=
            available.empty() ? " (none is installed)" : " (installed: " + available + ")";
    } else {
        description = "the Qt platform plugin \"" + plugin + "\" did not start";
        if (!causes.empty()) {
            description += ": ";
            for (size_t i = 0; i < causes.size(); ++i) {
                description += (i > 0 ? "; " : "") + causes[i];
            }
        } else if (unloadable) {
            description +=
                ": it is installed but could not be loaded (QT_DEBUG_PLUGINS=1 shows why)";
        }
    }
    for (char& c : description) {
        c = c == '\n' ? ' ' : c;
    }
    return description + AddressSpaceNote();
}

[[noreturn]] void Refuse(const std::string& what, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_name, what.c_str(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string text = message.toLocal8Bit().toStdString();
    // A Qt helper thread that cannot start (address space or thread limits) leaves Qt waiting for
    // it forever: the D-Bus connection thread behind the accessibility bridge, for one. End with
    // the reason instead of hanging.
    if (text.rfind("QThread::start: Thread creation error", 0) == 0) {
        Refuse(g_constructing ? "cannot start" : "cannot go on",
               "Qt could not start a thread it needs (" + text.substr(text.find('(') + 1) +
                   AddressSpaceNote());
    }
    if (g_constructing) {
        if (type == QtFatalMsg) {
            Refuse("cannot start", DescribeFailedPlatform(text));
        }
        g_held.push_back({type, context.category != nullptr ? context.category : "", text});
        return;
    }
    // The offscreen platform has no window manager to raise windows or honour size hints, and
    // says so on every call; nothing is missing for us, so those notes are dropped.
    if (g_offscreen && type == QtWarningMsg &&
        message.startsWith(QLatin1String("This plugin does not support"))) {
        return;
    }
    PassOn(type, context, message);
}

// What Qt said while starting, for a start that went on.
void PassOnHeld() {
    for (const HeldMessage& held : g_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        PassOn(held.type, context, QString::fromLocal8Bit(held.text.c_str()));
    }
    g_held.clear();
}

}  // namespace

bool DisplayAvailable(std::string* reason, XConnectionHold* hold) {
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = requested != nullptr ? requested : "";
    if (platform.empty() && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        *reason =
            "no display: DISPLAY and WAYLAND_DISPLAY are not set (run it on a desktop; "
            "kestrin-snapshot renders the frames to PNG files without one)";
        return false;
    }
    if ((platform.empty() || platform.rfind("xcb", 0) == 0) && Set("DISPLAY") &&
        !XServerAnswers(reason, hold)) {
        return false;
    }
    if (platform.rfind("xcb", 0) == 0 && !Set("DISPLAY")) {
        *reason = "no display: QT_QPA_PLATFORM asks for X11 but DISPLAY is not set";
        return false;
    }
    return true;
}

// Whether the address-space limit (ulimit -v) leaves Qt room to start. Its libraries are mapped
// already; the X connection, fonts, images and two helper threads (the X event reader and the
// D-Bus connection), each with a stack of the default thread size, are not. Short of that room Qt
// crashes or waits forever for a thread that never started, so we refuse first, with figures.
// Measured with 8 MB stacks: Qt came up with 36 MB above what is mapped here, but fontconfig
// (reading its configuration and fonts inside Qt's first text layout) ran out of memory and
// crashed in 3 of 80 runs with 84 MB, and in none of 120 with 100 MB and more; 112 MB in all
// keeps a margin over that.
bool RoomToStart(std::string* reason) {
    const unsigned long long limitMb = AddressSpaceLimitMb();
    if (limitMb == 0) {
        return true;
    }
    unsigned long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    if (pages == 0) {
        return true;  // nothing to measure against; Qt is left to try
    }
    const unsigned long long mappedMb =
        (pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE))) >> 20;
    size_t stack = 8u << 20;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_destroy(&defaults);
    }
    const unsigned long long neededMb = 96 + 2 * (static_cast<unsigned long long>(stack) >> 20);
    if (mappedMb + neededMb <= limitMb) {
        return true;
    }
    *reason = "the address-space limit (ulimit -v) of " + std::to_string(limitMb) +
              " MB is too small: " + std::to_string(mappedMb) +
              " MB are mapped before Qt starts and Qt needs about " + std::to_string(neededMb) +
              " MB more; allow at least " + std::to_string(mappedMb + neededMb) + " MB";
    return false;
}

void InterceptQtMessages() {
    if (!g_handlerInstalled) {
        g_handlerInstalled = true;
        g_previousHandler = qInstallMessageHandler(MessageHandler);
    }
}

std::unique_ptr<QApplication> ConstructApplication(int& argc, char** argv) {
    g_constructing = true;
    auto application = std::make_unique<QApplication>(argc, argv);
    g_constructing = false;
    return application;
}

std::string ScreenRefusal() {
    // The picture needs a true-colour screen: at 8 bits or fewer Qt has no paint engine and
    // every paint fails (and says so on stderr).
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::string said;
        for (const HeldMessage& held : g_held) {
            said += "; " + Trimmed(held.text);
        }
        return "the Qt platform plugin \"" + QGuiApplication::platformName().toStdString() +
               "\" found no screen to show a window on" + said;
    }
    if (screen->depth() < kMinimumScreenDepth) {
        return "the screen has " + std::to_string(screen->depth()) +
               "-bit colour; the picture needs at least " + std::to_string(kMinimumScreenDepth) +
               "-bit colour";
    }
    return "";
}

void EndStartup(bool wentOn) {
    if (!wentOn) {
        g_held.clear();
        return;
    }
    PassOnHeld();
    g_offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
}

}  // namespace kestrin::qt
