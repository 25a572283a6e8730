// The Qt backend's start-up and shut-down, event pump, window and dialog bookkeeping, clock and
// sleep. The checks around Qt's own start are in qt_startup.cpp.
#include "platform/qt/qt_backend.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/qt/qt_dialog.h"
#include "platform/qt/qt_startup.h"
#include "platform/qt/qt_window.h"
#include "platform/qt/qt_x11_present.h"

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
    XConnectionHold xServerHold;  // let go when Start returns, after Qt has connected
    if (!ScaleFactorsUsable(&reason) || !DisplayAvailable(&reason, &xServerHold) ||
        !RoomToStart(&reason)) {
        return false;
    }
    InterceptQtMessages();
    application_ = ConstructApplication(g_argc, g_argv);
    // Our menu bars sit inside the window. Asking the desktop for a global one would open a D-Bus
    // connection for nothing, from inside QMenuBar's constructor.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // A client area with a native window of its own leaves the menu bar beside it to Qt's
    // backing store, as before, rather than making it a native window too.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    if (std::string refusal = ScreenRefusal(); !refusal.empty()) {
        EndStartup(false);
        application_.reset();
        reason = refusal;
        return false;
    }
    EndStartup(true);
    ReportMissingFonts();
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        presenter_ = QtX11Presenter::Open(nullptr);  // null: Qt paints the pictures
    }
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
    presenter_.reset();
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
    // The core never issues a live handle, so there is no window here yet; should there be
    // one, it is replaced rather than leaked.
    DestroyNativeWindow(window);
    windows_[window] = new QtWindow(*this, window, description, presenter_.get());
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

std::uint32_t* QtBackend::ClientPictureMemory(HWND window, int width, int height) {
    QtWindow* widget = FindWindow(window);
    return widget != nullptr ? widget->Client()->SharedPicture(width, height) : nullptr;
}

void QtBackend::BeginClientChange(HWND) {
    if (presenter_ != nullptr) {
        presenter_->FinishReads();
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
