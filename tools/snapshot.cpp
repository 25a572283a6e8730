// kestrin-snapshot: renders frames of the demo with the program's own window, scene and renderer
// on the headless backend, and writes them as PNG files, optionally with an animated PNG of one
// full turn. No display is needed; the pictures are the ones the window would show, to the bit.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/scene.h"
#include "platform/backend.h"
#include "platform/headless/headless.h"
#include "res/resource.h"
#include "tools/output_files.h"
#include "tools/png_output.h"

#ifndef KESTRIN_VERSION
#define KESTRIN_VERSION "unknown"
#endif

namespace {

using kestrin::tools::Bytes;

constexpr const char* kProgram = "kestrin-snapshot";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kWidth = 320;  // the window's client area, which the scene fills
constexpr int kHeight = 240;
constexpr int kTurnFrames = 90;         // 4 degrees a frame: one turn and one hue cycle
constexpr std::uint16_t kFrameMs = 16;  // the frame loop's period
constexpr long kFrameNumbers = 100000;  // frames 0 to 99999; a typo guard, rendering is fast
constexpr int kFrameDigits = 5;         // every frame number written with this many digits
constexpr const char* kTurnName = "turn.png";

constexpr const char* kUsage =
    "Usage: kestrin-snapshot [options] FOLDER\n"
    "\n"
    "Renders frames of the kestrin demo, the spinning cube, with the program's own scene and\n"
    "renderer and no display, and writes them into FOLDER as PNG files named frame-NNNNN.png,\n"
    "where NNNNN is the frame's number counted from 0 at program start, always five digits.\n"
    "\n"
    "Options:\n"
    "  -n, --frames N    write N frames (default 1; may be 0 together with --animation)\n"
    "  -s, --start K     number of the first frame to write (default 0, at most 99999)\n"
    "  -a, --animation   also write turn.png, an animated PNG of one full turn: 90 frames,\n"
    "                    16 ms each, looping\n"
    "  -f, --force       replace files that already exist\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "FOLDER is created when it does not exist. Without --force nothing is replaced: when any\n"
    "file to be written already exists, nothing at all is written. Each file appears only once\n"
    "it is complete, and a run is all or nothing: when it fails or is interrupted (SIGINT,\n"
    "SIGTERM, SIGHUP), it removes the files it wrote and the folders it created, and files\n"
    "that --force would replace keep their old content.\n"
    "\n"
    "Exit status: 0 on success, 1 when something could not be written, 2 on bad usage.\n";

struct Options {
    long frames = 1;
    long start = 0;
    bool animation = false;
    bool force = false;
    bool help = false;
    bool version = false;
    std::string folder;
};

void Complain(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

int UsageError(const std::string& message) {
    Complain(message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
}

// A whole decimal number from 0 to limit; no sign, no spaces, nothing after it.
bool ParseCount(std::string_view text, long limit, long* value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    long parsed = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (code != std::errc() || end != text.data() + text.size() || parsed > limit) {
        return false;
    }
    *value = parsed;
    return true;
}

// Fills *options from the command line; returns -1 when the run may go on, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
    std::vector<std::string> folders;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            folders.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Split "--name=value" and "-nVALUE"; other forms take the value from the next argument.
        std::string name = arg;
        std::string value;
        bool attached = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                attached = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            attached = true;
        }

        const bool takesValue =
            name == "-n" || name == "--frames" || name == "-s" || name == "--start";
        if (takesValue && !attached) {
            if (i + 1 >= argc) {
                return UsageError("option '" + name + "' needs a value");
            }
            value = argv[++i];
        }
        if (!takesValue && attached) {
            if (name.size() == 2) {
                return UsageError("unknown option '" + arg + "'");  // no bundled short options
            }
            return UsageError("option '" + name + "' takes no value");
        }

        if (name == "-n" || name == "--frames") {
            if (!ParseCount(value, kFrameNumbers, &options->frames)) {
                return UsageError("bad frame count '" + value + "': expected a whole number from " +
                                  "0 to " + std::to_string(kFrameNumbers));
            }
        } else if (name == "-s" || name == "--start") {
            if (!ParseCount(value, kFrameNumbers - 1, &options->start)) {
                return UsageError("bad first frame '" + value + "': expected a whole number from " +
                                  "0 to " + std::to_string(kFrameNumbers - 1));
            }
        } else if (name == "-a" || name == "--animation") {
            options->animation = true;
        } else if (name == "-f" || name == "--force") {
            options->force = true;
        } else if (name == "-h" || name == "--help") {
            options->help = true;
        } else if (name == "--version") {
            options->version = true;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (options->help || options->version) {
        return -1;
    }
    if (folders.size() != 1) {
        return UsageError(folders.empty() ? "no output folder given"
                                          : "only one output folder may be given");
    }
    options->folder = folders.front();
    if (options->folder.empty()) {
        return UsageError("the output folder name is empty");
    }
    if (options->frames == 0 && !options->animation) {
        return UsageError("--frames 0 writes nothing; add --animation or ask for frames");
    }
    if (options->start + options->frames > kFrameNumbers) {
        return UsageError("the last frame would be number " +
                          std::to_string(options->start + options->frames - 1) +
                          "; frames are numbered 0 to " + std::to_string(kFrameNumbers - 1));
    }
    return -1;
}

// The folder exists afterwards and we may create files in it. The folders this made, the deepest
// first, go to *created, so a failed run can take them back.
bool PrepareFolder(const std::string& folder, std::vector<std::filesystem::path>* created) {
    namespace fs = std::filesystem;
    std::error_code code;
    const fs::file_status link = fs::symlink_status(folder, code);
    const fs::file_status status = fs::status(folder, code);
    if (fs::is_symlink(link) && !fs::exists(status)) {
        std::error_code ignored;
        Complain("'" + folder + "' is a symbolic link to '" +
                 fs::read_symlink(folder, ignored).string() +
                 "', which does not exist; create that folder or name another");
        return false;
    }
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            Complain("'" + folder + "' exists and is not a folder");
            return false;
        }
    } else if (code && code != std::errc::no_such_file_or_directory &&
               code != std::errc::not_a_directory) {
        Complain("cannot use '" + folder + "': " + code.message());
        return false;
    } else {
        // Every missing ancestor, found before creating any, so exactly those are recorded.
        std::vector<fs::path> missing;
        fs::path deepest = fs::path(folder).lexically_normal();
        if (!deepest.has_filename()) {
            deepest = deepest.parent_path();  // "a/b/" names the folder "a/b"
        }
        for (fs::path at = deepest; !at.empty(); at = at.parent_path()) {
            std::error_code probe;
            if (fs::exists(fs::symlink_status(at, probe)) || at == at.parent_path()) {
                break;
            }
            missing.push_back(at);
            if (!at.has_parent_path()) {
                break;
            }
        }
        for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
            if (::mkdir(at->c_str(), 0777) == 0) {
                created->insert(created->begin(), *at);
            } else if (errno != EEXIST) {  // made meanwhile by someone else: theirs to keep
                const int reason = errno;
                for (const fs::path& made : *created) {
                    ::rmdir(made.c_str());
                }
                created->clear();
                Complain("cannot create folder '" + folder + "': " + std::strerror(reason));
                return false;
            }
        }
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        Complain("cannot write into folder '" + folder + "': " + std::strerror(errno));
        for (const fs::path& made : *created) {
            ::rmdir(made.c_str());
        }
        created->clear();
        return false;
    }
    return true;
}

std::string FrameName(long index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%0*ld.png", kFrameDigits, index);
    return name;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The program's main window on the headless backend, made as WinMain makes it. Each Render() runs
// one frame of the demo, whose present repaints the window; Picture() is what the window shows.
class DemoWindow {
public:
    bool Open(std::string* error) {
        if (!kestrin::platform::StartBackend(error)) {
            return false;
        }
        HINSTANCE instance = kestrin::headless::Instance();
        LoadStringA(instance, IDS_APP_TITLE, g_windowTitle, kTextLength);
        LoadStringA(instance, IDC_KESTRIN, g_windowClass, kTextLength);
        RegisterMainWindowClass(instance);
        if (!CreateMainWindow(instance, SW_SHOWNORMAL)) {
            *error = "the demo window could not be created";
            return false;
        }
        window_ = kestrin::headless::MainWindow();
        if (g_renderer == nullptr || g_renderer->memoryDC == nullptr) {
            *error = "the renderer could not make its offscreen surface";
            return false;
        }
        return true;
    }

    // One frame; false with a reason when it did not reach the window at the expected size.
    bool Render(std::string* error) {
        const kestrin::headless::WindowInfo* info = kestrin::headless::Window(window_);
        const int before = info != nullptr ? info->presentCount : 0;
        RenderFrame();
        info = kestrin::headless::Window(window_);
        if (info == nullptr || !info->alive || info->presentCount == before) {
            *error = "the frame was not presented to the window";
            return false;
        }
        if (info->clientWidth != kWidth || info->clientHeight != kHeight ||
            info->picture.size() != static_cast<std::size_t>(kWidth) * kHeight) {
            *error = "the window shows " + std::to_string(info->clientWidth) + " x " +
                     std::to_string(info->clientHeight) + " pixels, not 320 x 240";
            return false;
        }
        return true;
    }

    const std::vector<std::uint32_t>& Picture() const {
        return kestrin::headless::Window(window_)->picture;
    }

    // Closes the window as Exit does and lets the quit message through, so the scene and every
    // GDI object are released before the program ends.
    void Close() {
        const kestrin::headless::WindowInfo* info = kestrin::headless::Window(window_);
        if (info == nullptr || !info->alive) {
            return;
        }
        DestroyWindow(window_);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                break;
            }
            DispatchMessageA(&msg);
        }
    }

    ~DemoWindow() { Close(); }

private:
    HWND window_ = nullptr;
};

// The signal that asked the run to stop, 0 while none has. The handler only records it: the run
// checks between steps, takes back what it wrote and then ends by the same signal.
volatile std::sig_atomic_t g_stopSignal = 0;

void RecordStop(int signal) {
    g_stopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void CatchStopSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RecordStop;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) {
        struct sigaction previous;
        // A signal the parent set to be ignored (nohup) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

// Ends the process by `signal` as if it had never been caught, so the parent sees the real cause.
[[noreturn]] void EndBySignal(int signal) {
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

// What a run wrote, taken back together when it cannot finish.
struct RunOutput {
    kestrin::tools::OutputFiles files;
    std::vector<std::filesystem::path> folders;  // made by this run, the deepest first

    explicit RunOutput(bool namedOnly) : files(namedOnly) {}

    // Removes every file and folder of the run and says so after `why`.
    void TakeBack(const std::string& why) {
        const std::size_t removed = files.Discard();
        std::size_t folderCount = 0;
        for (const std::filesystem::path& folder : folders) {
            if (::rmdir(folder.c_str()) == 0) {
                ++folderCount;
            }
        }
        if (removed == 0 && folderCount == 0) {
            Complain(why + "; nothing was written");
            return;
        }
        std::string what;
        if (removed > 0) {
            what = std::to_string(removed) + " file" + (removed == 1 ? "" : "s");
        }
        if (folderCount > 0) {
            what += (what.empty() ? "" : " and ") + std::to_string(folderCount) + " folder" +
                    (folderCount == 1 ? "" : "s");
        }
        Complain(why + "; nothing was kept (removed the " + what + " this run had made)");
    }
};

int Run(const Options& options) {
    CatchStopSignals();
    // Unnamed files are the normal way; this forces the named-temporary way where they work.
    const char* namedOnly = std::getenv("KESTRIN_SNAPSHOT_NAMED_TEMPORARIES");
    RunOutput output(namedOnly != nullptr && namedOnly[0] == '1');
    const auto stop = [&output]() {
        const int signal = g_stopSignal;
        const char* name = sigabbrev_np(signal);
        output.TakeBack(name != nullptr ? std::string("interrupted by SIG") + name
                                        : "interrupted by signal " + std::to_string(signal));
        EndBySignal(signal);
    };

    if (!PrepareFolder(options.folder, &output.folders)) {
        return kExitFailure;
    }

    const long end = options.start + options.frames;  // one past the last still frame
    std::vector<std::string> paths;
    for (long i = options.start; i < end; ++i) {
        paths.push_back(Join(options.folder, FrameName(i)));
    }
    const std::string turnPath = Join(options.folder, kTurnName);
    if (options.animation) {
        paths.push_back(turnPath);
    }
    // Without --force an existing file stops the run before anything is written; with it, the
    // files that exist get their new content staged and replaced only once all are written.
    std::vector<bool> exists(paths.size(), false);
    for (std::size_t p = 0; p < paths.size(); ++p) {
        struct stat existing;
        exists[p] = ::lstat(paths[p].c_str(), &existing) == 0;
        if (exists[p] && !options.force) {
            // Only a folder that existed can hold it, so the run has made nothing yet.
            Complain("'" + paths[p] + "' already exists; nothing was written (--force replaces)");
            return kExitFailure;
        }
    }
    const auto write = [&](std::size_t p, const Bytes& bytes, std::string* error) {
        return exists[p] ? output.files.Stage(paths[p], bytes, error)
                         : output.files.Create(paths[p], bytes, error);
    };

    DemoWindow window;
    std::string error;
    if (!window.Open(&error)) {
        output.TakeBack(error);
        return kExitFailure;
    }

    const long renderTo = options.animation && end < kTurnFrames ? kTurnFrames : end;
    std::vector<Bytes> turn;
    long written = 0;
    for (long i = 0; i < renderTo; ++i) {
        if (g_stopSignal != 0) {
            stop();
        }
        if (!window.Render(&error)) {
            output.TakeBack("frame " + std::to_string(i) + ": " + error);
            return kExitFailure;
        }
        const bool still = i >= options.start && i < end;
        const bool inTurn = options.animation && i < kTurnFrames;
        if (!still && !inTurn) {
            continue;
        }
        Bytes png;
        if (!kestrin::tools::EncodeRgbPng(window.Picture().data(), kWidth, kHeight, &png, &error)) {
            output.TakeBack("frame " + std::to_string(i) + ": " + error);
            return kExitFailure;
        }
        if (still) {
            if (!write(static_cast<std::size_t>(i - options.start), png, &error)) {
                output.TakeBack(error);
                return kExitFailure;
            }
            ++written;
        }
        if (inTurn) {
            turn.push_back(std::move(png));
        }
    }
    window.Close();

    if (options.animation) {
        if (g_stopSignal != 0) {
            stop();
        }
        Bytes apng;
        if (!kestrin::tools::AssembleAnimatedPng(turn, kFrameMs, 1000, &apng, &error) ||
            !write(paths.size() - 1, apng, &error)) {
            output.TakeBack(error);
            return kExitFailure;
        }
    }
    if (g_stopSignal != 0) {
        stop();
    }
    if (!output.files.Commit(&error)) {
        output.TakeBack(error);
        return kExitFailure;
    }

    if (written == 0) {
        std::printf("%s: wrote %s into %s\n", kProgram, kTurnName, options.folder.c_str());
    } else {
        std::printf("%s: wrote %ld frame%s%s into %s\n", kProgram, written, written == 1 ? "" : "s",
                    options.animation ? " and turn.png" : "", options.folder.c_str());
    }
    if (g_stopSignal != 0) {
        EndBySignal(g_stopSignal);  // everything is written; the signal still ends the process
    }
    return kExitOk;
}

// Standard output is part of the result: a failed write to it (a full disk, a closed pipe) fails
// the run, even when the files were written.
int FinishOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int reason = errno;
        Complain(std::string("cannot write to standard output: ") + std::strerror(reason));
        return status == kExitOk ? kExitFailure : status;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int status = ParseOptions(argc, argv, &options);
    if (status >= 0) {
        return status;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return FinishOutput(kExitOk);
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, KESTRIN_VERSION);
        return FinishOutput(kExitOk);
    }
    return FinishOutput(Run(options));
}
