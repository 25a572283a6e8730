// kestrin-snapshot: renders frames of the demo with the program's own window, scene and renderer
// on the headless backend, and writes them as PNG files, optionally with an animated PNG of one
// full turn. No display is needed; the pictures are the ones the window would show, to the bit.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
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
constexpr int kTurnFrames = 90;          // 4 degrees a frame: one turn and one hue cycle
constexpr std::uint16_t kFrameMs = 16;   // the frame loop's period
constexpr long kMaxFrameIndex = 100000;  // start + count; a typo guard, rendering is fast
constexpr const char* kTurnName = "turn.png";

constexpr const char* kUsage =
    "Usage: kestrin-snapshot [options] FOLDER\n"
    "\n"
    "Renders frames of the kestrin demo, the spinning cube, with the program's own scene and\n"
    "renderer and no display, and writes them into FOLDER as PNG files named frame-NNN.png,\n"
    "where NNN is the frame's number counted from 0 at program start.\n"
    "\n"
    "Options:\n"
    "  -n, --frames N    write N frames (default 1; may be 0 together with --animation)\n"
    "  -s, --start K     number of the first frame to write (default 0)\n"
    "  -a, --animation   also write turn.png, an animated PNG of one full turn: 90 frames,\n"
    "                    16 ms each, looping\n"
    "  -f, --force       replace files that already exist\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "FOLDER is created when it does not exist. Without --force nothing is replaced: when any\n"
    "file to be written already exists, nothing at all is written. Each file appears only once\n"
    "it is complete.\n"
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

// A whole decimal number from 0 to kMaxFrameIndex; no sign, no spaces, nothing after it.
bool ParseCount(std::string_view text, long* value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    long parsed = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (code != std::errc() || end != text.data() + text.size() || parsed > kMaxFrameIndex) {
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
            if (!ParseCount(value, &options->frames)) {
                return UsageError("bad frame count '" + value + "': expected a whole number from " +
                                  "0 to " + std::to_string(kMaxFrameIndex));
            }
        } else if (name == "-s" || name == "--start") {
            if (!ParseCount(value, &options->start)) {
                return UsageError("bad first frame '" + value + "': expected a whole number from " +
                                  "0 to " + std::to_string(kMaxFrameIndex));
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
    if (options->start + options->frames > kMaxFrameIndex) {
        return UsageError("frames past number " + std::to_string(kMaxFrameIndex) +
                          " are not rendered");
    }
    return -1;
}

// The folder exists afterwards and we may create files in it.
bool PrepareFolder(const std::string& folder) {
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(folder, code);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_directory(status)) {
            Complain("'" + folder + "' exists and is not a folder");
            return false;
        }
    } else if (code && code != std::errc::no_such_file_or_directory &&
               code != std::errc::not_a_directory) {
        Complain("cannot use '" + folder + "': " + code.message());
        return false;
    } else if (!std::filesystem::create_directories(folder, code) && code) {
        Complain("cannot create folder '" + folder + "': " + code.message());
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        Complain("cannot write into folder '" + folder + "': " + std::strerror(errno));
        return false;
    }
    return true;
}

std::string FrameName(long index, long last) {
    int digits = 3;
    for (long rest = last / 1000; rest > 0; rest /= 10) {
        ++digits;
    }
    char name[32];
    std::snprintf(name, sizeof name, "frame-%0*ld.png", digits, index);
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

int Run(const Options& options) {
    if (!PrepareFolder(options.folder)) {
        return kExitFailure;
    }

    const long end = options.start + options.frames;  // one past the last still frame
    std::vector<std::string> paths;
    for (long i = options.start; i < end; ++i) {
        paths.push_back(Join(options.folder, FrameName(i, end - 1)));
    }
    const std::string turnPath = Join(options.folder, kTurnName);
    if (options.animation) {
        paths.push_back(turnPath);
    }
    if (!options.force) {
        for (const std::string& path : paths) {
            struct stat existing;
            if (::lstat(path.c_str(), &existing) == 0) {
                Complain("'" + path + "' already exists; nothing was written (--force replaces)");
                return kExitFailure;
            }
        }
    }

    DemoWindow window;
    std::string error;
    if (!window.Open(&error)) {
        Complain(error);
        return kExitFailure;
    }

    const long renderTo = options.animation && end < kTurnFrames ? kTurnFrames : end;
    std::vector<Bytes> turn;
    long written = 0;
    for (long i = 0; i < renderTo; ++i) {
        if (!window.Render(&error)) {
            Complain("frame " + std::to_string(i) + ": " + error);
            return kExitFailure;
        }
        const bool still = i >= options.start && i < end;
        const bool inTurn = options.animation && i < kTurnFrames;
        if (!still && !inTurn) {
            continue;
        }
        Bytes png;
        if (!kestrin::tools::EncodeRgbPng(window.Picture().data(), kWidth, kHeight, &png, &error)) {
            Complain("frame " + std::to_string(i) + ": " + error);
            return kExitFailure;
        }
        if (still) {
            const std::string& path = paths[static_cast<std::size_t>(i - options.start)];
            if (!kestrin::tools::WriteFileAtomically(path, png, options.force, &error)) {
                Complain(error);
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
        Bytes apng;
        if (!kestrin::tools::AssembleAnimatedPng(turn, kFrameMs, 1000, &apng, &error) ||
            !kestrin::tools::WriteFileAtomically(turnPath, apng, options.force, &error)) {
            Complain(error);
            return kExitFailure;
        }
    }

    if (written == 0) {
        std::printf("%s: wrote %s into %s\n", kProgram, kTurnName, options.folder.c_str());
    } else {
        std::printf("%s: wrote %ld frame%s%s into %s\n", kProgram, written, written == 1 ? "" : "s",
                    options.animation ? " and turn.png" : "", options.folder.c_str());
    }
    return kExitOk;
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
        return kExitOk;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, KESTRIN_VERSION);
        return kExitOk;
    }
    return Run(options);
}
