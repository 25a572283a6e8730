// The Qt backend's start-up, event pump, window and dialog bookkeeping, clock and sleep.
#include "platform/qt/qt_backend.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cerrno>  // program_invocation_name
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/qt/qt_dialog.h"
#include "platform/qt/qt_window.h"

namespace kestrin::platform {

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<qt::QtBackend>();
}

}  // namespace kestrin::platform

namespace kestrin::qt {

namespace {

QtBackend* g_running = nullptr;
bool g_shutdownHookSet = false;
bool g_processExiting = false;                   // exit() has begun
QApplication* g_abandonedApplication = nullptr;  // kept, not destroyed, once exit() has begun

// QApplication keeps references to these for the life of the process.
int g_argc = 1;
char* g_argv[] = {program_invocation_short_name, nullptr};

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether an X server answers on $DISPLAY, asked through libxcb, the library Qt's xcb plugin uses
// (loaded at run time, so we need no X development files). Qt itself aborts the process when the
// server is missing; asking first lets start-up fail with a message instead. A missing libxcb
// says nothing either way, and Qt is left to try.
//
// A good connection stays open in `hold` until Qt has its own: an X server whose last client
// leaves resets itself and refuses connections meanwhile (a bare Xvfb does), so letting go
// first could make Qt's connection fail.
struct XConnectionHold {
    using Disconnect = void (*)(void*);
    void* connection = nullptr;
    Disconnect disconnect = nullptr;
    XConnectionHold() = default;
    XConnectionHold(const XConnectionHold&) = delete;
    XConnectionHold& operator=(const XConnectionHold&) = delete;
    ~XConnectionHold() {
        if (connection != nullptr) {
            disconnect(connection);
        }
    }
};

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
        if (std::string name = PluginNamed(held.text, "Could not find"); !name.empty()) {
            plugin = name;
            missing = true;
        } else if (std::string name = PluginNamed(held.text, "Could not load"); !name.empty()) {
            plugin = name;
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

QString QtText(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString QtTitle(const std::string& utf8) {
    // Qt drops a lone "[*]" from titles; doubled, it shows once, as written.
    return QtText(utf8).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QtBackend::QtBackend() = default;

QtBackend::~QtBackend() {
    Shutdown();
}

QtBackend* QtBackend::Running() {
    return g_running;
}

bool QtBackend::Start(std::string* error) {
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    if (application_ != nullptr) {
        return true;
    }
    if (QCoreApplication::instance() != nullptr) {
        reason = "another Qt application object already exists in this process";
        return false;
    }
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = requested != nullptr ? requested : "";
    if (platform.empty() && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        reason =
            "no display: DISPLAY and WAYLAND_DISPLAY are not set (run it on a desktop; "
            "kestrin-snapshot renders the frames to PNG files without one)";
        return false;
    }
    XConnectionHold xServerHold;  // let go when Start returns, after Qt has connected
    if ((platform.empty() || platform.rfind("xcb", 0) == 0) && Set("DISPLAY") &&
        !XServerAnswers(&reason, &xServerHold)) {
        return false;
    }
    if (platform.rfind("xcb", 0) == 0 && !Set("DISPLAY")) {
        reason = "no display: QT_QPA_PLATFORM asks for X11 but DISPLAY is not set";
        return false;
    }

    // The desktop's scale is honoured (QT_SCALE_FACTOR, a high-density screen): sizes are in its
    // logical units, and the client view shows each picture pixel as a whole block of pixels.
    if (!RoomToStart(&reason)) {
        return false;
    }
    if (!g_handlerInstalled) {
        g_handlerInstalled = true;
        g_previousHandler = qInstallMessageHandler(MessageHandler);
    }
    g_constructing = true;
    application_ = std::make_unique<QApplication>(g_argc, g_argv);
    g_constructing = false;
    // Our menu bars sit inside the window. Asking the desktop for a global one would open a D-Bus
    // connection for nothing, from inside QMenuBar's constructor.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);

    // The picture needs a true-colour screen: at 8 bits or fewer Qt has no paint engine and
    // every paint fails (and says so on stderr).
    const QScreen* screen = QGuiApplication::primaryScreen();
    std::string refusal;
    if (screen == nullptr) {
        std::string said;
        for (const HeldMessage& held : g_held) {
            said += "; " + Trimmed(held.text);
        }
        refusal = "the Qt platform plugin \"" + QGuiApplication::platformName().toStdString() +
                  "\" found no screen to show a window on" + said;
    } else if (screen->depth() < kMinimumScreenDepth) {
        refusal = "the screen has " + std::to_string(screen->depth()) +
                  "-bit colour; the picture needs at least " + std::to_string(kMinimumScreenDepth) +
                  "-bit colour";
    }
    if (!refusal.empty()) {
        g_held.clear();
        application_.reset();
        reason = refusal;
        return false;
    }
    PassOnHeld();
    g_offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    // Windows go away only when the core destroys them; the process ends when WinMain returns.
    QApplication::setQuitOnLastWindowClosed(false);
    g_running = this;
    // At exit our windows go first, while Qt is whole; the application object is kept (see
    // Shutdown), since Qt's statics may already be gone by the time the backend is destroyed.
    if (!g_shutdownHookSet) {
        g_shutdownHookSet = true;
        std::atexit(&QtBackend::ShutdownAtExit);
    }
    return true;
}

void QtBackend::Shutdown() {
    queued_.clear();
    for (auto& [handle, dialog] : dialogs_) {
        delete dialog.data();
    }
    dialogs_.clear();
    dialogOrder_.clear();
    for (auto& [handle, window] : windows_) {
        delete window.data();
    }
    windows_.clear();
    if (application_ != nullptr) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (g_processExiting) {
            // Qt's own statics are being torn down around us: destroying the application now
            // would run into them. The process is ending; the system takes the rest.
            g_abandonedApplication = application_.release();
        } else {
            application_.reset();
        }
    }
    if (g_running == this) {
        g_running = nullptr;
    }
}

void QtBackend::ShutdownAtExit() {
    g_processExiting = true;
    if (g_running != nullptr) {
        g_running->Shutdown();
    }
}

bool QtBackend::CreateNativeWindow(HWND window,
                                   const platform::NativeWindowDescription& description) {
    if (application_ == nullptr || window == nullptr) {
        return false;
    }
    if ((description.style & WS_THICKFRAME) != 0) {
        platform::LogOnce("qt:resizable",
                          "resizable windows are not supported; the window keeps its client size");
    }
    // The core never issues a handle twice, so there is no window here yet; should there be
    // one, it is replaced rather than leaked.
    DestroyNativeWindow(window);
    windows_[window] = new QtWindow(*this, window, description);
    return true;
}

void QtBackend::DestroyNativeWindow(HWND window) {
    auto found = windows_.find(window);
    if (found == windows_.end()) {
        return;
    }
    DropQueued(window);
    QtWindow* widget = found->second.data();
    windows_.erase(found);
    // Its dialogs are child widgets and go with it; their entries turn null by themselves.
    delete widget;
}

void QtBackend::ShowNativeWindow(HWND window, bool visible) {
    QtWindow* widget = FindWindow(window);
    if (widget == nullptr) {
        return;
    }
    if (visible) {
        widget->show();
        widget->raise();
        widget->activateWindow();
        widget->Client()->setFocus(Qt::ActiveWindowFocusReason);
    } else {
        widget->hide();
    }
}

void QtBackend::SetNativeTitle(HWND window, const std::string& utf8Title) {
    if (QtWindow* widget = FindWindow(window)) {
        widget->setWindowTitle(QtTitle(utf8Title));
    }
}

void QtBackend::PresentClient(HWND window, const std::uint32_t* pixels, int width, int height,
                              int stride) {
    if (QtWindow* widget = FindWindow(window)) {
        widget->Client()->Present(pixels, width, height, stride);
    }
}

void QtBackend::PumpEvents() {
    if (application_ == nullptr) {
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Objects released with deleteLater() are only freed by a running event loop otherwise, and
    // ours never runs: the core's loop polls.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DeliverQueued();
}

void QtBackend::WaitEvents(std::uint32_t milliseconds) {
    if (application_ == nullptr) {
        SleepMilliseconds(milliseconds);
        return;
    }
    if (queued_.empty() && milliseconds > 0) {
        // Returns once something arrived, at the latest when the timer fires.
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        timer.start(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    DeliverQueued();
}

bool QtBackend::OpenDialog(HWND dialog, HWND owner,
                           const platform::NativeDialogDescription& description) {
    if (application_ == nullptr || dialog == nullptr) {
        return false;
    }
    CloseDialog(dialog);
    QWidget* ownerWidget = nullptr;
    QWidget* ownerClient = nullptr;
    if (QtWindow* window = FindWindow(owner)) {
        ownerWidget = window;
        ownerClient = window->Client();
    } else if (QtDialog* parentDialog = FindDialog(owner)) {
        ownerWidget = parentDialog;
        ownerClient = parentDialog;
    }
    auto* widget = new QtDialog(*this, dialog, ownerWidget, description);
    // Like a desktop's modal box: its owner takes no input meanwhile; other windows still do.
    widget->setWindowModality(ownerWidget != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    widget->Place(ownerClient);
    dialogs_[dialog] = widget;
    dialogOrder_.push_back(dialog);
    widget->show();
    widget->raise();
    widget->activateWindow();
    widget->FocusFirstControl();
    return true;
}

void QtBackend::CloseDialog(HWND dialog) {
    auto found = dialogs_.find(dialog);
    if (found == dialogs_.end()) {
        return;
    }
    DropQueued(dialog);
    QPointer<QtDialog> widget = found->second;
    dialogs_.erase(found);
    std::erase(dialogOrder_, dialog);
    if (widget == nullptr) {
        return;  // its owner went first and took it along
    }
    QWidget* owner = widget->parentWidget();
    widget->hide();
    delete widget.data();
    // Without a window manager the focus would stay nowhere: give it back to the owner.
    if (owner != nullptr && owner->isVisible()) {
        owner->raise();
        owner->activateWindow();
    }
}

int QtBackend::ShowMessageBox(HWND owner, const std::string& utf8Text,
                              const std::string& utf8Caption, UINT type) {
    if (application_ == nullptr) {
        return 0;
    }
    QWidget* ownerWidget = FindWindow(owner);
    if (ownerWidget == nullptr) {
        ownerWidget = FindDialog(owner);
    }
    return QtRunMessageBox(ownerWidget, utf8Text, utf8Caption, type);
}

std::uint32_t QtBackend::Milliseconds() {
    // The monotonic clock counts from boot, as the desktop's millisecond clock does.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void QtBackend::SleepMilliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void QtBackend::Queue(const QtPendingInput& input) {
    // One repaint request per window is enough: it invalidates the whole client area.
    if (input.kind == QtPendingInput::Kind::Repaint &&
        std::any_of(queued_.begin(), queued_.end(), [&input](const QtPendingInput& queued) {
            return queued.kind == QtPendingInput::Kind::Repaint && queued.window == input.window;
        })) {
        return;
    }
    queued_.push_back(input);
}

QtWindow* QtBackend::FindWindow(HWND window) const {
    auto found = windows_.find(window);
    return found != windows_.end() ? found->second.data() : nullptr;
}

QtDialog* QtBackend::FindDialog(HWND dialog) const {
    auto found = dialogs_.find(dialog);
    return found != dialogs_.end() ? found->second.data() : nullptr;
}

HWND QtBackend::NewestDialog() const {
    for (auto it = dialogOrder_.rbegin(); it != dialogOrder_.rend(); ++it) {
        if (FindDialog(*it) != nullptr) {
            return *it;
        }
    }
    return nullptr;
}

void QtBackend::DeliverQueued() {
    if (delivering_) {
        return;
    }
    delivering_ = true;
    while (!queued_.empty()) {
        std::vector<QtPendingInput> batch;
        batch.swap(queued_);
        for (const QtPendingInput& input : batch) {
            // The core refuses input for dead windows and for windows under a modal dialog.
            switch (input.kind) {
                case QtPendingInput::Kind::Command:
                    platform::PostCommand(input.window, static_cast<std::uint16_t>(input.value));
                    break;
                case QtPendingInput::Kind::Close:
                    platform::PostCloseRequest(input.window);
                    break;
                case QtPendingInput::Kind::Key:
                    platform::PostKey(input.window, static_cast<UINT>(input.value), input.alt);
                    break;
                case QtPendingInput::Kind::Character:
                    platform::PostCharacter(input.window, static_cast<std::uint16_t>(input.value),
                                            input.alt);
                    break;
                case QtPendingInput::Kind::DialogCommand:
                    platform::PostDialogCommand(input.window, input.value);
                    break;
                case QtPendingInput::Kind::Repaint:
                    platform::RequestRepaint(input.window);
                    break;
            }
        }
    }
    delivering_ = false;
}

void QtBackend::DropQueued(HWND window) {
    std::erase_if(queued_,
                  [window](const QtPendingInput& input) { return input.window == window; });
}

}  // namespace kestrin::qt
