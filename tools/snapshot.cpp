// kestrin-snapshot: renders frames of the demo with the program's own frame code and renderer on
// the headless backend, and writes them as PNG files, optionally with an animated PNG of one full
// turn. No display is needed; by default the pictures are the ones the window shows, to the bit,
// and options draw any scene the renderer can: the torus, every draw mode, blending, any size.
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_frame.h"
#include "demo/scene_settings.h"
#include "platform/backend.h"
#include "render/renderer.h"
#include "tools/output_files.h"
#include "tools/png_output.h"

#ifndef KESTRIN_VERSION
#define KESTRIN_VERSION "unknown"
#endif

namespace {

using kestrin::demo::kFrameNumbers;
using kestrin::demo::SceneSettings;
using kestrin::tools::Bytes;

constexpr const char* kProgram = "kestrin-snapshot";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Of the surface: 64 MB of pixels and as much of depth.
constexpr kestrin::demo::SizeLimit kMaxSize{4096, 4096};
constexpr int kTurnFrames = 90;  // 4 degrees a frame: one turn and one hue cycle
constexpr std::uint16_t kFrameMs = kDemoFramePeriodMs;  // the frame loop's period
static_assert(kDemoFramePeriodMs <= UINT16_MAX, "an animated PNG's frame delay is 16-bit");
constexpr int kFrameDigits = 5;  // every frame number written with this many digits
constexpr const char* kTurnName = "turn.png";

constexpr const char* kUsage =
    "Usage: kestrin-snapshot [options] FOLDER\n"
    "\n"
    "Renders frames of the kestrin demo, the spinning cube, with the program's own scene and\n"
    "renderer and no display, and writes them into FOLDER as PNG files named frame-NNNNN.png,\n"
    "where NNNNN is the frame's number counted from 0 at program start, always five digits.\n"
    "\n"
    "Options:\n"
    "  -n, --frames N       write N frames (default 1; may be 0 together with --animation)\n"
    "  -s, --start K        number of the first frame to write (default 0, at most 99999)\n"
    "  -a, --animation      also write turn.png, an animated PNG of one full turn: 90 frames,\n"
    "                       16 ms each, looping\n"
    "  -f, --force          replace files that already exist\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Scene (the defaults are the demo's own frame):\n"
    "      --mesh=MESH      cube (default) or torus\n"
    "      --segments=N     the torus's segment count, 1 to 1000 (default 10, as the demo's)\n"
    "      --mode=MODE      flat (default), gouraud or wireframe\n"
    "      --alpha=A        opacity of flat triangles, 0 to 255 (default 255, opaque)\n"
    "      --additive       add flat triangles' colour to what is behind them\n"
    "      --backdrop       first draw an opaque cube behind the mesh, for blending to show over\n"
    "      --light=COLOUR   the light's colour: hue (default), following the demo's hue circle,\n"
    "                       or RRGGBB in hexadecimal, fixed\n"
    "      --size=WxH       the picture's size, 1x1 to 4096x4096 (default 320x240); the fields\n"
    "                       of view stay, so the scene fills any size\n"
    "      --show=VIEW      colour (default), or depth: the depth buffer as a grey scale, the\n"
    "                       eye's plane white, the far limit (1000) and beyond it black\n"
    "\n"
    "Examples:\n"
    "  kestrin-snapshot out                              the first frame, out/frame-00000.png\n"
    "  kestrin-snapshot -n 90 -a out                     90 frames and out/turn.png\n"
    "  kestrin-snapshot -s 30 out                        frame 30: the cube in green light\n"
    "  kestrin-snapshot --mesh=torus --segments=24 out   a torus of 24 segments\n"
    "  kestrin-snapshot --mesh=torus --mode=gouraud out  shaded per vertex\n"
    "  kestrin-snapshot --mode=wireframe out             black edges only\n"
    "  kestrin-snapshot --alpha=128 --backdrop out       a translucent cube over an opaque one\n"
    "  kestrin-snapshot --additive --backdrop out        the same, its colour added\n"
    "  kestrin-snapshot --light=ffffff out               in white light\n"
    "  kestrin-snapshot --size=1920x1080 out             a full-HD frame\n"
    "  kestrin-snapshot --show=depth --backdrop out      the depth buffer, nearer lighter\n"
    "\n"
    "FOLDER is created when it does not exist. Without --force nothing is replaced: when any\n"
    "file to be written already exists, nothing at all is written; --force replaces files,\n"
    "never folders. Each file appears only once it is complete, and a run is all or nothing:\n"
    "when it fails (a full disk, a file-size limit, too little memory, a standard output that\n"
    "cannot be written) or is stopped by SIGINT, SIGTERM or SIGHUP before its closing line\n"
    "\"wrote ...\" is out, it removes the files it wrote and the folders it created, and files\n"
    "that --force would replace keep their old content. Once that line is out the run is\n"
    "done: a stop signal then still ends the process, with every file in place.\n"
    "SIGKILL, or a crash, cannot be taken back: each file under its own name is complete,\n"
    "but the set may not be (frames missing; with --force, some new and some old), and\n"
    "hidden files .NAME.XXXXXX may be left in FOLDER. Run again with --force to finish.\n"
    "\n"
    "Exit status: 0 on success, 1 when something could not be written (nothing is kept), 2\n"
    "on bad usage; a run stopped by a signal ends by that signal.\n";

struct Options {
    long frames = 1;
    long start = 0;
    bool animation = false;
    bool force = false;
    bool help = false;
    bool version = false;
    std::string folder;
    SceneSettings scene;
    bool segmentsGiven = false;
    bool alphaGiven = false;
};

void Complain(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

int UsageError(const std::string& message) {
    Complain(message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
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

        const bool takesValue = name == "-n" || name == "--frames" || name == "-s" ||
                                name == "--start" || name == "--mesh" || name == "--segments" ||
                                name == "--mode" || name == "--alpha" || name == "--light" ||
                                name == "--size" || name == "--show";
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
            if (!kestrin::demo::ParseCount(value, kFrameNumbers, &options->frames)) {
                return UsageError("bad frame count '" + value + "': expected a whole number from " +
                                  "0 to " + std::to_string(kFrameNumbers));
            }
        } else if (name == "-s" || name == "--start") {
            if (!kestrin::demo::ParseCount(value, kFrameNumbers - 1, &options->start)) {
                return UsageError("bad first frame '" + value + "': expected a whole number from " +
                                  "0 to " + std::to_string(kFrameNumbers - 1));
            }
        } else if (name == "--additive") {
            options->scene.additive = true;
        } else if (name == "--backdrop") {
            options->scene.backdrop = true;
        } else if (name == "--mesh" || name == "--segments" || name == "--mode" ||
                   name == "--alpha" || name == "--light" || name == "--size" || name == "--show") {
            const std::string problem =
                kestrin::demo::ReadSetting(&options->scene, name.substr(2), value, kMaxSize);
            if (!problem.empty()) {
                return UsageError(problem);
            }
            options->segmentsGiven = options->segmentsGiven || name == "--segments";
            options->alphaGiven = options->alphaGiven || name == "--alpha";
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
    if (options->segmentsGiven && !options->scene.torus) {
        return UsageError("--segments is for the torus; add --mesh=torus");
    }
    if (const std::string problem =
            kestrin::demo::BlendingProblem(options->scene, options->alphaGiven);
        !problem.empty()) {
        return UsageError(problem);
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

// The scene of the options on a renderer of their size, drawn by the demo's own frame code; with
// the defaults that is the demo's frame as its window shows it.
class Scene {
public:
    explicit Scene(const Options& options)
        : scene_(options.scene), width_(options.scene.width), height_(options.scene.height) {}

    bool Open(std::string* error) {
        if (!kestrin::platform::StartBackend(error)) {
            return false;
        }
        // No window: the renderer's surface is all the picture there is. A renderer that cannot
        // make its surface (no memory) leaves memoryDC null.
        renderer_ = std::make_unique<Renderer>(nullptr, width_, height_);
        if (renderer_->memoryDC == nullptr) {
            *error = "cannot make a " + std::to_string(width_) + " x " + std::to_string(height_) +
                     " surface to draw on: not enough memory";
            return false;
        }
        return true;
    }

    // Draws the frame of this angle; the picture is then in Pixels(). False when a draw call
    // was skipped for want of memory, so the picture lacks it.
    bool Draw(float angleDegrees) {
        const std::uint64_t skipped = DrawCallsSkippedForMemory();
        scene_.Draw(*renderer_, angleDegrees);
        return DrawCallsSkippedForMemory() == skipped;
    }

    const std::uint32_t* Pixels() const { return renderer_->pixels; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    kestrin::demo::Scene scene_;
    std::unique_ptr<Renderer> renderer_;
    int width_ = kDemoWidth;
    int height_ = kDemoHeight;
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

// Holds the stop signals back while the run says what it wrote and makes it final, so the
// message and the files agree; a signal that comes meanwhile is handled once they are released.
void HoldStopSignals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

std::string Count(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// What a run wrote, taken back together when it cannot finish.
struct RunOutput {
    kestrin::tools::OutputFiles files;
    std::vector<std::filesystem::path> folders;  // made by this run, the deepest first

    explicit RunOutput(bool namedOnly) : files(namedOnly) {}

    // Removes every file and folder of the run, gives replaced files their old content back and
    // says so after `why`, naming anything that could not be undone.
    void TakeBack(const std::string& why) {
        const kestrin::tools::OutputFiles::Undone undone = files.Discard();
        std::size_t folderCount = 0;
        for (const std::filesystem::path& folder : folders) {
            if (::rmdir(folder.c_str()) == 0) {
                ++folderCount;
            }
        }
        std::string what;
        if (undone.removed > 0 || folderCount > 0) {
            what = "removed the ";
            if (undone.removed > 0) {
                what += Count(undone.removed, "file");
            }
            if (folderCount > 0) {
                what += (undone.removed > 0 ? " and " : "") + Count(folderCount, "folder");
            }
            what += " this run had made";
        }
        if (undone.restored > 0) {
            what += (what.empty() ? "" : ", ") + std::string("put back the old content of the ") +
                    Count(undone.restored, "file") + " it had replaced";
        }
        if (!undone.failures.empty()) {
            Complain(why + "; could not take back all this run wrote" +
                     (what.empty() ? "" : " (" + what + ")") + ":");
            for (const std::string& failure : undone.failures) {
                Complain(failure);
            }
        } else if (what.empty()) {
            Complain(why + "; nothing was written");
        } else {
            Complain(why + "; nothing was kept (" + what + ")");
        }
    }
};

int Render(const Options& options, RunOutput& output) {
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
    // A folder at a file's name cannot be replaced: that stops the run before anything too.
    std::vector<bool> exists(paths.size(), false);
    for (std::size_t p = 0; p < paths.size(); ++p) {
        struct stat existing;
        exists[p] = ::lstat(paths[p].c_str(), &existing) == 0;
        // Only a folder that existed can hold it, so the run has made nothing yet.
        if (exists[p] && S_ISDIR(existing.st_mode)) {
            Complain("'" + paths[p] + "' is a folder; nothing was written (--force replaces " +
                     "files, never folders)");
            return kExitFailure;
        }
        if (exists[p] && !options.force) {
            Complain("'" + paths[p] + "' already exists; nothing was written (--force replaces)");
            return kExitFailure;
        }
    }
    const auto write = [&](std::size_t p, const Bytes& bytes, std::string* error) {
        return exists[p] ? output.files.Stage(paths[p], bytes, error)
                         : output.files.Create(paths[p], bytes, error);
    };

    std::unique_ptr<Scene> scene;
    try {
        scene = std::make_unique<Scene>(options);
    } catch (const std::bad_alloc&) {
        output.TakeBack(options.scene.torus
                            ? "not enough memory for a torus of " +
                                  std::to_string(options.scene.segments) + " segments"
                            : "not enough memory for the scene");
        return kExitFailure;
    }
    std::string error;
    if (!scene->Open(&error)) {
        output.TakeBack(error);
        return kExitFailure;
    }

    // Frame i shows the angle the demo's loop reaches after i frames; frames that are not written
    // only move the angle on, in the same steps.
    const long renderTo = options.animation && end < kTurnFrames ? kTurnFrames : end;
    std::vector<Bytes> turn;
    long written = 0;
    float angle = 0.0f;
    for (long i = 0; i < renderTo; ++i, angle = NextDemoAngle(angle)) {
        if (g_stopSignal != 0) {
            stop();
        }
        const bool still = i >= options.start && i < end;
        const bool inTurn = options.animation && i < kTurnFrames;
        if (!still && !inTurn) {
            continue;
        }
        if (!scene->Draw(angle)) {
            output.TakeBack("frame " + std::to_string(i) + ": not enough memory to draw it");
            return kExitFailure;
        }
        Bytes png;
        if (!kestrin::tools::EncodeRgbPng(scene->Pixels(), scene->Width(), scene->Height(), &png,
                                          &error)) {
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
    turn.clear();
    scene.reset();

    // Replaced files keep their old content under hidden names until the run is final: a
    // failure or a stop signal up to then puts every one back.
    if (g_stopSignal != 0) {
        stop();
    }
    if (!output.files.Commit(&error)) {
        output.TakeBack(error);
        return kExitFailure;
    }
    HoldStopSignals(true);
    if (g_stopSignal != 0) {
        stop();
    }
    // Standard output is part of the result: when the closing line cannot be written (a full
    // disk, a closed pipe) the run fails like any other write and keeps nothing.
    if (written == 0) {
        std::printf("%s: wrote %s into %s\n", kProgram, kTurnName, options.folder.c_str());
    } else {
        std::printf("%s: wrote %ld frame%s%s into %s\n", kProgram, written, written == 1 ? "" : "s",
                    options.animation ? " and turn.png" : "", options.folder.c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int reason = errno;
        output.TakeBack(std::string("cannot write to standard output: ") + std::strerror(reason));
        return kExitFailure;
    }
    for (const std::string& failure : output.files.Keep()) {
        Complain(failure);
    }
    // Final: a stop signal from here on ends the process by it, every file in place.
    HoldStopSignals(false);
    if (g_stopSignal != 0) {
        EndBySignal(g_stopSignal);
    }
    return kExitOk;
}

int Run(const Options& options) {
    CatchStopSignals();
    // A file-size limit (ulimit -f) fails the write that passes it, like a full disk, instead of
    // killing the run; a closed pipe on standard output fails the closing line the same way.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Unnamed files are the normal way; this forces the named-temporary way where they work.
    const char* namedOnly = std::getenv("KESTRIN_SNAPSHOT_NAMED_TEMPORARIES");
    RunOutput output(namedOnly != nullptr && namedOnly[0] == '1');
    try {
        return Render(options, output);
    } catch (const std::bad_alloc&) {
        // Everything Render held is freed by now; taking back needs only a little.
        output.TakeBack("out of memory");
        return kExitFailure;
    }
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
    return Run(options);  // says itself when its closing line cannot be written
}
