// The Qt backend's start-up checks, made around the construction of QApplication so that a start
// that cannot succeed ends with one clear reason instead of a Qt abort, a crash or a hang: is
// there a display (and does its X server answer), does the address-space limit leave Qt room, and
// what did Qt say while it started. Qt's messages go through one handler for the life of the
// backend; it also ends the process with the reason when Qt cannot start a thread it needs.
// Private to platform/qt/.
#pragma once

#include <memory>
#include <string>

class QApplication;

namespace kestrin::qt {

// A connection to the X server, open from the display check until Qt has its own: an X server
// whose last client leaves resets itself and refuses connections meanwhile (a bare Xvfb does),
// so letting go first could make Qt's connection fail.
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

// Whether QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS, when set, hold factors Qt can show the
// picture at; false with the reason. Checked before Qt starts: Qt takes any value and crashes or
// shows no window on some.
bool ScaleFactorsUsable(std::string* reason);

// Whether there is a display Qt can start on, as DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM
// name it; for X11, whether its server answers (the connection is kept in *hold). False with the
// reason.
bool DisplayAvailable(std::string* reason, XConnectionHold* hold);

// Whether the address-space limit (ulimit -v) leaves Qt room to start; false with figures.
bool RoomToStart(std::string* reason);

// Installs the message handler, once per process.
void InterceptQtMessages();

// Constructs the application with Qt's messages held back; a fatal one on the way ends the
// process with one message that says what failed.
std::unique_ptr<QApplication> ConstructApplication(int& argc, char** argv);

// After construction: why the screen cannot show the picture (no screen, too few colours), or "".
std::string ScreenRefusal();

// Ends the start: the held messages are passed on when it went on, dropped when it was refused.
void EndStartup(bool wentOn);

// After a start that went on: says once on stderr when no installed font can show Japanese text
// (or none is installed at all), naming the package to install.
void ReportMissingFonts();

}  // namespace kestrin::qt
