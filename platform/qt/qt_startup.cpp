// The Qt backend's start-up checks and its handler of Qt's messages.
#include "platform/qt/qt_startup.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cerrno>  // program_invocation_name
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/qt/qt_start_messages.h"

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
// Said once at start; Qt's notes on fonts that are not there add nothing to it.
bool g_fontsMissing = false;
std::vector<HeldMessage> g_held;

// What was held, as text.
std::vector<std::string> HeldTexts() {
    std::vector<std::string> texts;
    texts.reserve(g_held.size());
    for (const HeldMessage& held : g_held) {
        texts.push_back(held.text);
    }
    return texts;
}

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

[[noreturn]] void Refuse(const std::string& what, const std::string& reason) {
    std::fflush(stdout);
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
    // Qt ends the process right after saying that its display connection broke; we say it
    // first, in our words, and end with status 1 as Qt would, without tearing down windows on a
    // connection that is gone.
    if (std::string lost = DescribeLostConnection(text, StartSetting::FromEnvironment());
        !lost.empty()) {
        Refuse(g_constructing ? "cannot start" : "cannot go on", lost);
    }
    if (g_constructing) {
        if (type == QtFatalMsg) {
            Refuse("cannot start",
                   DescribeFailedPlatform(HeldTexts(), text, StartSetting::FromEnvironment()) +
                       AddressSpaceNote());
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
    if (g_fontsMissing &&
        message.startsWith(QLatin1String("QFont::setPointSizeF: Point size <= 0"))) {
        return;
    }
    PassOn(type, context, message);
}

// What Qt said while starting, for a start that went on, less what it said about plugins it
// tried before the one that started: that fallback worked.
void PassOnHeld() {
    g_held.erase(g_held.begin(),
                 g_held.begin() + static_cast<std::ptrdiff_t>(FallbackMessageCount(HeldTexts())));
    for (const HeldMessage& held : g_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        PassOn(held.type, context, QString::fromLocal8Bit(held.text.c_str()));
    }
    g_held.clear();
}

}  // namespace

bool ScaleFactorsUsable(std::string* reason) {
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            continue;
        }
        if (std::string refusal = ScaleFactorRefusal(name, value); !refusal.empty()) {
            *reason = refusal;
            return false;
        }
    }
    return true;
}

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

void ReportMissingFonts() {
    // Texts come in code page 932, so Japanese is to be expected; without a font for it Qt draws
    // boxes and says nothing. The application font with its fallbacks is what the menus and
    // dialogs draw with: A, a katakana and a kanji tell whether it shows Latin and Japanese text.
    const QFontMetrics metrics(QGuiApplication::font());
    const char* shortage = nullptr;
    if (!metrics.inFontUcs4('A')) {
        shortage = "no fonts are installed, so all text shows as boxes";
    } else if (!metrics.inFontUcs4(0x30D5) || !metrics.inFontUcs4(0x60C5)) {  // フ, 情
        shortage = "no installed font has Japanese characters, so Japanese text shows as boxes";
    }
    if (shortage != nullptr) {
        g_fontsMissing = true;
        std::fprintf(stderr,
                     "%s: %s; install fonts-vlgothic (Debian), or any font with Japanese "
                     "characters such as fonts-noto-cjk\n",
                     program_invocation_name, shortage);
        std::fflush(stderr);
    }
}

}  // namespace kestrin::qt
