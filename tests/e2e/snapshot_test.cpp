// kestrin-snapshot as a user runs it: the pictures it writes, its animated turn, what it refuses
// and what it never overwrites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef KESTRIN_SNAPSHOT
#error "KESTRIN_SNAPSHOT must name the kestrin-snapshot program"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The size a run draws when no --size is given. The scene test passes --size=320x240 spelled out
// and expects the same bytes as a run without it.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Both colours are packed like Picture::pixels, so a decoded pixel is compared with them by plain
// equality, with no tolerance.
constexpr std::uint32_t kBackground = 0x78C8FF;  // red 120, green 200, blue 255
constexpr std::uint32_t kLitRedFace = 0xC63333;  // red 198, green 51, blue 51

// What Finish learned about a run. A normal exit sets status and leaves signal at 0; death by a
// signal leaves status at -1 and sets signal. Both keep their initial values when the wait itself
// failed.
struct Result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// How a run is started beyond its arguments.
struct Launch {
    std::string stdoutPath;           // empty: a file read back into Result::out
    int stdoutFd = -1;                // when set, this descriptor (a pipe) is standard output
    long fileSizeLimit = -1;          // RLIMIT_FSIZE in bytes (as ulimit -f sets it); -1: none
    long addressLimitMb = -1;         // RLIMIT_AS in MB (as ulimit -v sets it); -1: none
    int umask = -1;                   // the run's umask; -1: the test's own
    bool namedTemporaries = false;    // the fallback for file systems without unnamed files
    std::vector<std::string> prefix;  // a command (found on PATH) that runs the program for us
    // System calls that fail at once with this errno, as on a file system without them.
    std::vector<std::pair<long, int>> failingCalls;
    int signalAtFirstRename = 0;  // sent when the run first calls rename(2): inside its commit
};

// Whether the program runs under AddressSanitizer, which cannot start under an address-space
// limit (its shadow memory alone is terabytes of address space).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A seccomp filter for the child: each of launch's failing calls returns its errno, rename(2)
// stops the process for its tracer when a signal is to be sent there, all else runs. Built before
// fork, installed after it.
std::vector<sock_filter> SyscallFilter(const Launch& launch) {
    std::vector<sock_filter> filter;
#if defined(__x86_64__)
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    std::vector<std::pair<long, std::uint32_t>> rules;
    for (const auto& [call, code] : launch.failingCalls) {
        rules.emplace_back(call, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(code) & 0xFFFF));
    }
    if (launch.signalAtFirstRename != 0) {
        rules.emplace_back(SYS_rename, SECCOMP_RET_TRACE);
    }
    for (const auto& [call, action] : rules) {
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
#else
    (void)launch;
#endif
    return filter;
}

// The stream's state is not checked, so a missing file reads as an empty string. A test that
// expects empty content has to check separately that the file exists.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes through ReadText, so a missing file gives no bytes here too, which Decode then reports as a
// failure.
Bytes ReadBytes(const fs::path& path) {
    const std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
}

// A picture decoded to 0x00RRGGBB pixels, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // No bounds check: the caller must know that the picture is large enough. With width 320,
    // At(2, 1) reads index 1 * 320 + 2 = 322. Widening y first keeps the product out of int.
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Uses libpng's simplified API in two steps: the first reads the header, the second fills a buffer
// the caller sizes in between. On failure it returns false with libpng's message and leaves the
// picture as it was.
bool Decode(const Bytes& png, Picture* picture, std::string* error) {
    png_image image;
    // libpng requires the structure to be zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        *error = image.message;
        return false;
    }
    // The format must be chosen before the buffer is sized, because PNG_IMAGE_SIZE depends on it.
    // RGB takes three bytes a pixel, so 320x240 needs 230400 bytes whatever colour type the file
    // itself uses.
    image.format = PNG_FORMAT_RGB;
    Bytes samples(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without padding, top row first, which is the layout that
    // Picture::At indexes.
    if (png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr) == 0) {
        *error = image.message;
        png_image_free(&image);
        return false;
    }
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->pixels.resize(samples.size() / 3);
    for (std::size_t i = 0; i < picture->pixels.size(); ++i) {
        // Samples arrive as red, green, blue: 198, 51, 51 become 0xC63333.
        picture->pixels[i] = (std::uint32_t{samples[i * 3]} << 16) |
                             (std::uint32_t{samples[i * 3 + 1]} << 8) | samples[i * 3 + 2];
    }
    return true;
}

// A failure is recorded but does not stop the test, and the result is then a 0x0 picture without
// pixels. Assert the size or compare the pixels before calling At on it.
Picture DecodeFile(const fs::path& path) {
    Picture picture;
    std::string error;
    EXPECT_TRUE(Decode(ReadBytes(path), &picture, &error)) << path << ": " << error;
    return picture;
}

// A chunk walker of our own, so the animation is not checked by the code that wrote it.
struct Chunk {
    // The four letters of the type. The length and CRC fields are checked during the walk and not
    // kept.
    std::string type;
    Bytes data;
};

// Reads a big-endian number, the byte order PNG uses: 0, 0, 1, 0x40 gives 320. Each byte is
// widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t U32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Splits a PNG into its chunks in file order, checking the signature, the bounds and each CRC on
// the way. On a broken structure it records a failure and returns what it has so far, so callers
// must assert the count before they use front() or back().
std::vector<Chunk> Chunks(const Bytes& png) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t at = 8;
    // Twelve bytes are the smallest chunk: length, type and CRC of four bytes each around empty
    // data, as in IEND.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = U32(&png[at]);
        // Checked before the data or CRC is touched, because the length comes from the file and
        // could point past the buffer.
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            return chunks;
        }
        Chunk chunk{std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                    Bytes(&png[at + 8], &png[at + 8] + length)};
        // A PNG CRC covers the type and the data but not the length field, hence the start at
        // offset 4 and the 4 extra bytes. A mismatch is recorded and the walk goes on.
        const uLong crc = crc32(0, &png[at + 4], length + 4);
        EXPECT_EQ(U32(&png[at + 8 + length]), crc) << chunk.type << " chunk at " << at;
        at += 12 + length;
        chunks.push_back(std::move(chunk));
    }
    // Catches a tail shorter than 12 bytes, which ends the loop without being read as a chunk.
    EXPECT_EQ(at, png.size()) << "bytes left after the last chunk";
    return chunks;
}

// Appends one chunk in the layout that Chunks reads. The type must be exactly four characters, as
// the CRC length counts on it.
void PutChunk(Bytes& out, const std::string& type, const Bytes& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    const std::uint8_t length[4] = {
        static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), length, length + 4);
    // Kept as an index, not a pointer, because the inserts that follow may move the buffer.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &out[typeAt], static_cast<uInt>(4 + data.size()));
    // Writes the CRC highest byte first, like the length above.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
}

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the string has to be writable and holds the real
        // folder name afterwards. If it fails, the assertion keeps the test body from running.
        std::string pattern = (fs::temp_directory_path() / "kestrin-snapshot-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }

    void TearDown() override {
        // With an error_code the cleanup does not throw on a file system error, so a leftover
        // folder cannot fail a test.
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Starts the program with these arguments and returns its process id. Stop signals are set
    // back to their defaults, since a test runner may have started us with them ignored.
    pid_t Start(const std::vector<std::string>& args, const Launch& launch = {}) {
        const std::string out =
            launch.stdoutPath.empty() ? (scratch_ / ".out").string() : launch.stdoutPath;
        const std::string err = (scratch_ / ".err").string();
        std::vector<std::string> all = launch.prefix;
        all.push_back(KESTRIN_SNAPSHOT);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<sock_filter> filter = SyscallFilter(launch);
        if (!launch.failingCalls.empty() || launch.signalAtFirstRename != 0) {
            EXPECT_FALSE(filter.empty()) << "no system-call filter on this architecture";
        }
        const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int outFd = launch.stdoutFd >= 0
                                  ? launch.stdoutFd
                                  : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
                ::_exit(126);
            }
            // The defaults a shell gives, whatever the test runner has set.
            for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) {
                ::signal(signal, SIG_DFL);
            }
            if (launch.fileSizeLimit >= 0) {
                const rlimit limit{static_cast<rlim_t>(launch.fileSizeLimit),
                                   static_cast<rlim_t>(launch.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (launch.addressLimitMb >= 0) {
                const rlim_t bytes = static_cast<rlim_t>(launch.addressLimitMb) << 20;
                const rlimit limit{bytes, bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            if (launch.umask >= 0) {
                ::umask(static_cast<mode_t>(launch.umask));
            }
            if (launch.namedTemporaries) {
                ::setenv("KESTRIN_SNAPSHOT_NAMED_TEMPORARIES", "1", 1);
            }
            if (launch.signalAtFirstRename != 0 &&
                ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
                ::_exit(125);
            }
            if (program.len > 0 && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)) {
                ::_exit(125);
            }
            if (launch.prefix.empty()) {
                ::execv(argv[0], argv.data());
            } else {
                ::execvp(argv[0], argv.data());
            }
            ::_exit(127);
        }
        EXPECT_GT(pid, 0) << "fork: " << std::strerror(errno);
        return pid;
    }

    // Waits for a started program and collects what it said.
    Result Finish(pid_t pid, const Launch& launch = {}) {
        Result result;
        int wait = 0;
        if (pid <= 0 || !Wait(pid, launch, &wait)) {
            ADD_FAILURE() << "cannot wait for the program";
            return result;
        }
        result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        result.signal = WIFSIGNALED(wait) ? WTERMSIG(wait) : 0;
        if (launch.stdoutPath.empty() && launch.stdoutFd < 0) {
            result.out = ReadText(scratch_ / ".out");
            fs::remove(scratch_ / ".out");
        }
        result.err = ReadText(scratch_ / ".err");
        fs::remove(scratch_ / ".err");
        return result;
    }

    // waitpid until the program ends. When a signal is to be sent at its first rename, the test
    // is its tracer: it sends the signal at that stop and passes every signal on.
    static bool Wait(pid_t pid, const Launch& launch, int* status) {
        if (launch.signalAtFirstRename == 0) {
            return ::waitpid(pid, status, 0) == pid;
        }
        bool sent = false;
        bool started = false;
        for (;;) {
            if (::waitpid(pid, status, 0) != pid) {
                return false;
            }
            if (WIFEXITED(*status) || WIFSIGNALED(*status)) {
                EXPECT_TRUE(sent) << "the run ended without calling rename";
                return true;
            }
            int pass = WSTOPSIG(*status);
            if ((*status >> 8) == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
                if (!sent) {
                    ::kill(pid, launch.signalAtFirstRename);
                    sent = true;
                }
                pass = 0;
            } else if (!started && pass == SIGTRAP) {  // the stop after exec
                started = true;
                ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                         reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));
                pass = 0;
            }
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
        }
    }

    Result Run(const std::vector<std::string>& args, const Launch& launch = {}) {
        return Finish(Start(args, launch), launch);
    }

    // Names in a folder, hidden ones included (a leftover temporary file would be hidden).
    static std::set<std::string> Listing(const fs::path& folder) {
        // Folders inside the folder are listed by name but not entered. A folder that does not
        // exist throws, which the test framework reports as a failure.
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path scratch_;
};

TEST_F(SnapshotTest, FirstFrameIsTheCubeFaceOnInRedLight) {
    const fs::path folder = scratch_ / "frames";
    // With no options the program draws a single frame, number 0, into a folder it has to create
    // itself.
    const Result run = Run({folder.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(folder), std::set<std::string>{"frame-00000.png"});

    const Picture picture = DecodeFile(folder / "frame-00000.png");
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The face is 128 pixels wide (96 to 223) and 96 high (72 to 167). It is centred: 96
            // columns are left on either side and 72 rows above and below.
            const bool face = x >= 96 && x <= 223 && y >= 72 && y <= 167;
            const std::uint32_t expected = face ? kLitRedFace : kBackground;
            // The count goes up only for a differing pixel, because && skips it otherwise. The
            // first five are described and the rest just counted, so a wholly wrong picture does
            // not flood the log.
            if (picture.At(x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                              << picture.At(x, y) << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels differing from the expected first frame";
}

// The animated turn is a valid APNG whose frames are, in order, exactly the still frames.
TEST_F(SnapshotTest, AnimationHoldsTheWholeTurnFrameByFrame) {
    const fs::path folder = scratch_ / "turn";
    const Result run = Run({"--frames", "90", "--animation", folder.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(folder / "turn.png"));
    ASSERT_TRUE(fs::exists(folder / "frame-00089.png"));

    const std::vector<Chunk> chunks = Chunks(ReadBytes(folder / "turn.png"));
    // Also guards front() and back() below, as Chunks may return an empty list after a failure.
    ASSERT_GE(chunks.size(), 4u);
    ASSERT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    // Kept to rebuild each animation frame as a still: the frames share one size and pixel format,
    // so one IHDR serves them all.
    const Bytes header = chunks.front().data;

    // Split into frames: frame 0's data is IDAT (the still picture for plain viewers), later
    // frames' data is fdAT after its sequence number. Sequence numbers run 0, 1, 2, … over both.
    std::vector<Bytes> frameData;
    // Shared by fcTL and fdAT, while IDAT carries no number. With one data chunk per frame the
    // order is fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    std::uint32_t sequence = 0;
    bool sawAnimationControl = false;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "acTL") {
            ASSERT_EQ(chunk.data.size(), 8u);
            // frameData gets its first entry at the first fcTL, so this demands that acTL comes
            // before any frame at all.
            EXPECT_TRUE(frameData.empty()) << "acTL after image data";
            EXPECT_EQ(U32(&chunk.data[0]), 90u) << "frame count";
            EXPECT_EQ(U32(&chunk.data[4]), 0u) << "plays (0 loops forever)";
            sawAnimationControl = true;
        } else if (chunk.type == "fcTL") {
            // The fields below are read at fixed offsets, so a wrong size has to stop the test
            // here.
            ASSERT_EQ(chunk.data.size(), 26u);
            EXPECT_EQ(U32(&chunk.data[0]), sequence++);
            EXPECT_EQ(U32(&chunk.data[4]), static_cast<std::uint32_t>(kWidth));
            EXPECT_EQ(U32(&chunk.data[8]), static_cast<std::uint32_t>(kHeight));
            // Both offsets are 0 and the size is the full picture, so no frame is a partial
            // update.
            EXPECT_EQ(U32(&chunk.data[12]), 0u);
            EXPECT_EQ(U32(&chunk.data[16]), 0u);
            // 16/1000 of a second per frame, which makes the 90-frame turn last 1.44 s.
            EXPECT_EQ((chunk.data[20] << 8) | chunk.data[21], 16) << "delay numerator";
            EXPECT_EQ((chunk.data[22] << 8) | chunk.data[23], 1000) << "delay denominator";
            // Dispose 0 leaves the frame in place and blend 0 overwrites what was there. Together
            // with the full size, this makes each frame complete without the ones before it, so it
            // can be decoded alone below.
            EXPECT_EQ(chunk.data[24], 0) << "dispose";
            EXPECT_EQ(chunk.data[25], 0) << "blend";
            // An fcTL opens a new frame, and the data chunks that follow are appended to it.
            frameData.emplace_back();
        } else if (chunk.type == "IDAT") {
            // Exactly one open frame means after the first fcTL and before the second, so the
            // still picture is also frame 0 of the animation.
            ASSERT_EQ(frameData.size(), 1u) << "IDAT belongs to the first frame only";
            frameData.back().insert(frameData.back().end(), chunk.data.begin(), chunk.data.end());
        } else if (chunk.type == "fdAT") {
            ASSERT_GE(frameData.size(), 2u);
            ASSERT_GE(chunk.data.size(), 4u);
            EXPECT_EQ(U32(&chunk.data[0]), sequence++);
            // Skips the four-byte sequence number. What remains is compressed data as an IDAT
            // would hold it, joined in order when a frame spans several chunks.
            frameData.back().insert(frameData.back().end(), chunk.data.begin() + 4,
                                    chunk.data.end());
        }
    }
    EXPECT_TRUE(sawAnimationControl);
    ASSERT_EQ(frameData.size(), 90u);

    std::vector<Picture> stills;
    for (std::size_t f = 0; f < frameData.size(); ++f) {
        // Wraps the frame's data in a minimal PNG of its own, so the ordinary decoder can read it.
        // One IDAT is enough, since data split over several chunks is still a single stream.
        Bytes still = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        PutChunk(still, "IHDR", header);
        PutChunk(still, "IDAT", frameData[f]);
        PutChunk(still, "IEND", {});
        Picture fromAnimation;
        std::string error;
        ASSERT_TRUE(Decode(still, &fromAnimation, &error)) << "frame " << f << ": " << error;
        char name[32];
        // Five digits with leading zeros, as the program names its files: frame 7 is
        // frame-00007.png.
        std::snprintf(name, sizeof name, "frame-%05zu.png", f);
        stills.push_back(DecodeFile(folder / name));
        // Compares decoded pixels rather than file bytes, so the two may be compressed
        // differently.
        ASSERT_EQ(fromAnimation.pixels, stills.back().pixels) << "animation frame " << f;
        // Without this, a turn that repeated one picture 90 times would pass the comparison above.
        if (f > 0) {
            EXPECT_NE(stills[f].pixels, stills[f - 1].pixels) << "frame " << f << " did not move";
        }
    }

    // The light runs round the hue circle once per turn: red at frame 0, green at frame 30
    // (120 degrees), blue at frame 60 (240 degrees). The cube always covers the centre.
    const struct {
        std::size_t frame;
        // 16 selects red, 8 green and 0 blue in the packed pixel.
        int shift;  // of the channel that must be the strongest
    } kHues[] = {{0, 16}, {30, 8}, {60, 0}};
    for (const auto& hue : kHues) {
        const std::uint32_t centre = stills[hue.frame].At(kWidth / 2, kHeight / 2);
        const int strongest = (centre >> hue.shift) & 0xFF;
        for (int shift : {0, 8, 16}) {
            if (shift != hue.shift) {
                // Strictly greater than both other channels, so a grey or evenly mixed centre
                // fails.
                EXPECT_GT(strongest, static_cast<int>((centre >> shift) & 0xFF))
                    << "frame " << hue.frame << " centre " << std::hex << centre;
            }
        }
    }
}

TEST_F(SnapshotTest, StartPicksFramesOfTheSameSequence) {
    const fs::path all = scratch_ / "all";
    const fs::path part = scratch_ / "part";
    // Frames 0 to 31, so the two frames picked below are the last two of this run.
    ASSERT_EQ(Run({"-n", "32", all.string()}).status, 0);
    const Result run = Run({"--start=30", "--frames=2", part.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(part), (std::set<std::string>{"frame-00030.png", "frame-00031.png"}));
    // A frame's picture must follow from its number alone and not from where the run started.
    EXPECT_EQ(DecodeFile(part / "frame-00030.png").pixels,
              DecodeFile(all / "frame-00030.png").pixels);
    EXPECT_EQ(DecodeFile(part / "frame-00031.png").pixels,
              DecodeFile(all / "frame-00031.png").pixels);
}

// A frame's name does not depend on the run's range, so runs with overlapping ranges meet in the
// overwrite check.
TEST_F(SnapshotTest, FrameNamesHaveOneWidthWhateverTheRange) {
    const fs::path folder = scratch_ / "names";
    // Crosses from three digits to four, where a width taken from the range would change the
    // names.
    ASSERT_EQ(Run({"-s", "999", "-n", "2", folder.string()}).status, 0);
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"frame-00999.png", "frame-01000.png"}));
    // Covers frames 995 to 999, so only its last frame collides. The listing below still has two
    // names, which shows that frames 995 to 998 were not written before the refusal.
    const Result overlap = Run({"-s", "995", "-n", "5", folder.string()});
    EXPECT_EQ(overlap.status, 1);
    EXPECT_NE(overlap.err.find("frame-00999.png' already exists"), std::string::npos)
        << overlap.err;
    EXPECT_EQ(Listing(folder).size(), 2u);
    const fs::path last = scratch_ / "last";
    // The highest frame number accepted, and it still fits five digits.
    ASSERT_EQ(Run({"-s", "99999", last.string()}).status, 0);
    EXPECT_EQ(Listing(last), std::set<std::string>{"frame-99999.png"});
}

TEST_F(SnapshotTest, NothingIsOverwrittenWithoutForce) {
    const fs::path folder = scratch_ / "kept";
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the program runs.
    std::ofstream(folder / "frame-00001.png") << "mine";
    std::ofstream(folder / "turn.png") << "also mine";

    // The first run collides on the middle one of its three frames. The second asks for no frames,
    // only the animation, so turn.png alone is in its way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "3", folder.string()},
          std::vector<std::string>{"-n", "0", "-a", folder.string()}}) {
        const Result run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
        // Refused before anything was written: not even the frames that were free.
        EXPECT_EQ(Listing(folder), (std::set<std::string>{"frame-00001.png", "turn.png"}));
        EXPECT_EQ(ReadText(folder / "frame-00001.png"), "mine");
        EXPECT_EQ(ReadText(folder / "turn.png"), "also mine");
    }

    const Result forced = Run({"-n", "3", "--force", folder.string()});
    ASSERT_EQ(forced.status, 0) << forced.err;
    // Replaced, with no temporary file left behind; the file it was not asked for is untouched.
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"frame-00000.png", "frame-00001.png",
                                                      "frame-00002.png", "turn.png"}));
    // The old text would not decode, so a width of 320 shows that a real picture took its place.
    EXPECT_EQ(DecodeFile(folder / "frame-00001.png").width, kWidth);
    EXPECT_EQ(ReadText(folder / "turn.png"), "also mine");
}

TEST_F(SnapshotTest, FolderIsCreatedOrRefusedClearly) {
    const fs::path nested = scratch_ / "a" / "b" / "c";
    const Result made = Run({nested.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::exists(nested / "frame-00000.png"));

    const fs::path file = scratch_ / "plain-file";
    std::ofstream(file) << "x";
    const fs::path dangling = scratch_ / "dangling";
    fs::create_symlink(scratch_ / "nowhere", dangling);
    // In order: a file where the folder should be, a path below that file, a link whose target
    // does not exist, and a path below that link. Each is refused with a message naming the path
    // as the user gave it.
    const struct {
        fs::path folder;
        const char* says;
    } kBad[] = {{file, "is not a folder"},
                {file / "sub", "cannot create folder"},
                {dangling, "is a symbolic link to"},
                {dangling / "sub", "cannot create folder"}};
    for (const auto& bad : kBad) {
        const Result run = Run({bad.folder.string()});
        EXPECT_EQ(run.status, 1) << bad.folder;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(run.err.rfind("kestrin-snapshot: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(bad.folder.string()), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadText(file), "x");
    // The program must not follow the broken link and create its target.
    EXPECT_FALSE(fs::exists(scratch_ / "nowhere"));
}

TEST_F(SnapshotTest, BadUsageIsRefusedWithAReason) {
    const std::string out = (scratch_ / "never").string();
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {{"-n", "abc", out}, "bad frame count 'abc'"},
        {{"-n", "-1", out}, "bad frame count '-1'"},
        {{"--frames=2x", out}, "bad frame count '2x'"},
        {{"--frames", "", out}, "bad frame count ''"},
        {{"-n", "100001", out}, "bad frame count '100001'"},
        {{"-n", "99999999999999999999", out}, "bad frame count"},
        {{"--start", "1.5", out}, "bad first frame '1.5'"},
        {{"-s", "99999", "-n", "2", out}, "last frame would be number 100000"},
        {{"-s", "100000", "-n", "1", out},
         "bad first frame '100000': expected a whole number from 0 to 99999"},
        {{"-n", "0", out}, "writes nothing"},
        {{"--size=0x240", out}, "bad size '0x240': expected WIDTHxHEIGHT, each from 1 to 4096"},
        {{"--size", "4097x1", out}, "bad size '4097x1'"},
        {{"--size=320", out}, "bad size '320'"},
        {{"--size=320x240x2", out}, "bad size '320x240x2'"},
        {{"--size=x240", out}, "bad size 'x240'"},
        {{"--size=-320x240", out}, "bad size"},
        {{"--mesh=sphere", out}, "bad mesh 'sphere': expected cube or torus"},
        {{"--mesh=torus", "--segments=0", out}, "bad segment count '0'"},
        {{"--mesh=torus", "--segments=1001", out}, "from 1 to 1000"},
        {{"--segments=12", out}, "--segments is for the torus"},
        {{"--mode=phong", out}, "bad mode 'phong'"},
        {{"--alpha=256", out}, "bad alpha '256'"},
        {{"--mode=gouraud", "--alpha=100", out}, "blend flat triangles only"},
        {{"--mode=wireframe", "--additive", out}, "blend flat triangles only"},
        {{"--light=red", out}, "bad light 'red'"},
        {{"--light=fffffff", out}, "bad light"},
        {{"--show=normals", out}, "bad view 'normals': expected colour or depth"},
        {{"--additive=1", out}, "takes no value"},
        {{"--frames"}, "needs a value"},
        {{"--bogus", out}, "unknown option '--bogus'"},
        {{"-af", out}, "unknown option '-af'"},
        {{"--force=yes", out}, "takes no value"},
        {{}, "no output folder"},
        {{""}, "folder name is empty"},
        {{out, out + "2"}, "only one output folder"},
    };
    for (const auto& c : kCases) {
        const Result run = Run(c.args);
        std::string shown;
        for (const std::string& a : c.args) {
            shown += " '" + a + "'";
        }
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << shown << " said: " << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << shown;
        EXPECT_TRUE(run.out.empty()) << shown;
    }
    EXPECT_FALSE(fs::exists(out)) << "a refused run created its folder";
}

TEST_F(SnapshotTest, HelpAndVersion) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kestrin-snapshot", 0), 0u) << help.out;
    for (const char* option :
         {"--frames", "--start", "--animation", "--force", "--help", "--mesh", "--segments",
          "--mode", "--alpha", "--additive", "--backdrop", "--light", "--size", "--show"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // Every scene option has an example.
    const std::size_t examples = help.out.find("Examples:");
    ASSERT_NE(examples, std::string::npos);
    for (const char* option :
         {"--mesh=torus", "--segments=", "--mode=gouraud", "--mode=wireframe",
          "--alpha=", "--additive", "--backdrop", "--light=", "--size=", "--show=depth"}) {
        EXPECT_NE(help.out.find(option, examples), std::string::npos) << option;
    }
    EXPECT_TRUE(help.err.empty());
    // Help wins over everything else and writes nothing.
    const fs::path folder = scratch_ / "help";
    EXPECT_EQ(Run({"-n", "3", folder.string(), "-h"}).status, 0);
    EXPECT_FALSE(fs::exists(folder));

    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kestrin-snapshot ", 0), 0u) << version.out;
}

// A stop signal mid-run ends the program by that signal, and it leaves nothing behind: no hidden
// temporary, none of the frames already written, not the folders it made; files that were there
// before stay. Both ways of writing files are tried: unnamed files and named temporaries.
TEST_F(SnapshotTest, StopSignalMidRunLeavesNothingBehind) {
    const fs::path existing = scratch_ / "existing";
    fs::create_directories(existing);
    std::ofstream(existing / "notes.txt") << "mine";
    for (const bool named : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            // One folder, with its parent, is made by the run and must vanish; the other was there
            // before and must survive with its file.
            for (const fs::path& folder : {scratch_ / "made" / "deep", existing}) {
                // sigabbrev_np returns the name without its prefix, such as INT, so the message
                // check below adds SIG itself.
                const std::string what = std::string(sigabbrev_np(signal)) +
                                         (named ? " named " : " unnamed ") + folder.string();
                Launch launch;
                launch.namedTemporaries = named;
                // The largest count accepted, so that the run is still busy when the signal
                // arrives.
                const pid_t pid = Start({"-n", "100000", folder.string()}, launch);
                // Wait until it is well under way: some frames are on disk.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                std::size_t seen = 0;
                // Looks every 5 ms for up to 30 s. The count restarts at each look, and in the
                // existing folder notes.txt is one of the 20.
                while (seen < 20 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    std::error_code ignored;
                    seen = 0;
                    // The folder may not exist yet and its entries change while it is read. The
                    // error_code forms turn that into an early end of the count instead of an
                    // exception.
                    for (fs::directory_iterator it(folder, ignored), stop; !ignored && it != stop;
                         it.increment(ignored)) {
                        ++seen;
                    }
                }
                EXPECT_GE(seen, 20u) << what << ": the run wrote nothing in 30 s";
                ::kill(pid, signal);
                // Must follow the signal, since it waits without a time limit and the run would
                // otherwise go on to its last frame.
                const Result run = Finish(pid, launch);
                // The program has to die by the signal itself, not exit with a code, so that
                // whoever started it can see the cause.
                EXPECT_EQ(run.signal, signal) << what << ": status " << run.status;
                EXPECT_NE(run.err.find(std::string("interrupted by SIG") + sigabbrev_np(signal)),
                          std::string::npos)
                    << what << ": " << run.err;
                EXPECT_NE(run.err.find("nothing was kept"), std::string::npos) << what;
            }
            // Checked after both folders: the parent folder must be gone too, not just the
            // innermost one.
            EXPECT_FALSE(fs::exists(scratch_ / "made")) << "folders the run made stayed";
            EXPECT_EQ(Listing(existing), std::set<std::string>{"notes.txt"});
        }
    }
    EXPECT_EQ(ReadText(existing / "notes.txt"), "mine");
}

// A write that fails midway (here a file-size limit as ulimit -f sets it, SIGXFSZ and all: the
// frames fit, the animation does not) takes back the whole run, and files --force was to replace
// keep their old content.
TEST_F(SnapshotTest, FailureMidwayTakesBackTheWholeRun) {
    Launch limited;
    limited.fileSizeLimit = 20000;
    const fs::path fresh = scratch_ / "fresh" / "deep";
    const Result run = Run({"-n", "3", "--animation", fresh.string()}, limited);
    EXPECT_EQ(run.signal, 0) << "killed by the file-size signal";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("turn.png': File too large"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("removed the 3 files and 2 folders"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch_ / "fresh"));

    const fs::path kept = scratch_ / "kept";
    fs::create_directories(kept);
    std::ofstream(kept / "frame-00001.png") << "mine";
    const Result forced = Run({"-n", "3", "--animation", "--force", kept.string()}, limited);
    EXPECT_EQ(forced.status, 1);
    EXPECT_NE(forced.err.find("removed the 2 files"), std::string::npos) << forced.err;
    EXPECT_EQ(Listing(kept), std::set<std::string>{"frame-00001.png"});
    EXPECT_EQ(ReadText(kept / "frame-00001.png"), "mine");

    // The same run without the limit replaces it.
    ASSERT_EQ(Run({"-n", "3", "--animation", "--force", kept.string()}).status, 0);
    EXPECT_EQ(Listing(kept), (std::set<std::string>{"frame-00000.png", "frame-00001.png",
                                                    "frame-00002.png", "turn.png"}));
    EXPECT_EQ(DecodeFile(kept / "frame-00001.png").width, kWidth);
}

// A real full disk: a 64 kB tmpfs in a mount namespace of the run's own (skipped where the
// machine allows no namespaces). The frames fill it midway; the run removes them and its folders.
TEST_F(SnapshotTest, FullDiskTakesBackTheWholeRun) {
    const fs::path disk = scratch_ / "disk";
    // Lies outside the mount point, because the mounted disk is visible only inside the run's
    // namespace and is gone once that ends. The script has to record the contents from within.
    const fs::path listing = scratch_ / "listing";
    fs::create_directories(disk);
    // $1 the mount point, $2 where to list it afterwards, then the program and its arguments.
    const char* script =
        "disk=$1; listing=$2; shift 2\n"
        "mount -t tmpfs -o size=64k kestrin-test \"$disk\" || exit 77\n"
        "\"$@\"; status=$?\n"
        "ls -A \"$disk\" > \"$listing\"\n"
        "exit $status\n";
    Launch launch;
    // The -r makes the user root in a new user namespace, which permits the mount without real
    // privileges, and -m keeps that mount private. The word after the script becomes $0, so the
    // disk is $1 and the listing $2. Start appends the program and its arguments, which "$@" runs
    // after the shift.
    launch.prefix = {"unshare", "-rm", "sh", "-c", script, "sh", disk.string(), listing.string()};
    const Result run = Run({"-n", "1000", (disk / "out" / "deep").string()}, launch);
    // 77 is the script's own code for a failed mount, while unshare names itself in its error
    // text. Both must be sorted out before the checks below, which would take them for failures of
    // the program.
    if (run.status == 77 || run.err.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "no mount namespace here: " << run.err;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("No space left on device; nothing was kept (removed the "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("files and 2 folders"), std::string::npos) << run.err;
    // Needed before the next check, since a missing listing would also read as empty.
    EXPECT_TRUE(fs::exists(listing));
    EXPECT_EQ(ReadText(listing), "") << "left on the full disk";
}

// What the program prints is part of its result: a standard output that cannot be written (a
// full disk, a closed pipe) fails the run, and a run that fails keeps nothing: its new files
// go, and the files it replaced get their old content back.
TEST_F(SnapshotTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
    const std::string folder = (scratch_ / "out").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"},
          std::vector<std::string>{folder}}) {
        Launch full;
        full.stdoutPath = "/dev/full";
        const Result run = Run(args, full);
        EXPECT_EQ(run.status, 1) << args.front();
        EXPECT_NE(run.err.find("cannot write to standard output: No space left on device"),
                  std::string::npos)
            << args.front() << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(folder));

    const fs::path kept = scratch_ / "kept";
    fs::create_directories(kept);
    std::ofstream(kept / "frame-00001.png") << "mine";
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    const struct {
        const char* what;
        std::string stdoutPath;
        int stdoutFd;
        const char* says;
    } kOutputs[] = {{"full disk", "/dev/full", -1, "No space left on device"},
                    {"closed pipe", "", closed[1], "Broken pipe"}};
    for (const auto& output : kOutputs) {
        Launch launch;
        launch.stdoutPath = output.stdoutPath;
        launch.stdoutFd = output.stdoutFd;
        const Result run = Run({"-n", "3", "--force", kept.string()}, launch);
        EXPECT_EQ(run.signal, 0) << output.what;
        EXPECT_EQ(run.status, 1) << output.what;
        EXPECT_NE(run.err.find(std::string("cannot write to standard output: ") + output.says +
                               "; nothing was kept (removed the 2 files this run had made, put "
                               "back the old content of the 1 file it had replaced)"),
                  std::string::npos)
            << output.what << ": " << run.err;
        EXPECT_EQ(Listing(kept), std::set<std::string>{"frame-00001.png"}) << output.what;
        EXPECT_EQ(ReadText(kept / "frame-00001.png"), "mine") << output.what;
    }
    ::close(closed[1]);
}

// The scene options as a user gives them: spelled-out defaults are the demo's frames to the byte,
// and each option shows in the picture by a property the rules fix.
TEST_F(SnapshotTest, SceneOptionsDrawWhatTheyName) {
    const fs::path plain = scratch_ / "plain";
    const fs::path spelled = scratch_ / "spelled";
    ASSERT_EQ(Run({"-n", "2", plain.string()}).status, 0);
    const Result explicitDefaults =
        Run({"-n", "2", "--mesh=cube", "--mode=flat", "--alpha=255", "--light=hue",
             "--size=320x240", "--show=colour", spelled.string()});
    ASSERT_EQ(explicitDefaults.status, 0) << explicitDefaults.err;
    for (const char* name : {"frame-00000.png", "frame-00001.png"}) {
        EXPECT_EQ(ReadBytes(spelled / name), ReadBytes(plain / name)) << name;
    }

    // Sizes from the smallest to the largest; the first frame's face stays centred on the sky.
    const struct {
        const char* size;
        int width, height;
    } kSizes[] = {{"1x1", 1, 1}, {"1920x1080", 1920, 1080}, {"4096X4096", 4096, 4096}};
    for (const auto& size : kSizes) {
        const fs::path folder = scratch_ / (std::string("size-") + size.size);
        const Result run = Run({std::string("--size=") + size.size, folder.string()});
        ASSERT_EQ(run.status, 0) << size.size << ": " << run.err;
        const Picture picture = DecodeFile(folder / "frame-00000.png");
        ASSERT_EQ(picture.width, size.width) << size.size;
        ASSERT_EQ(picture.height, size.height) << size.size;
        EXPECT_EQ(picture.At(size.width / 2, size.height / 2), kLitRedFace) << size.size;
        if (size.width > 1) {
            EXPECT_EQ(picture.At(0, 0), kBackground) << size.size;
            EXPECT_EQ(picture.At(size.width - 1, size.height - 1), kBackground) << size.size;
        }
    }

    const auto colours = [](const Picture& picture) {
        return std::set<std::uint32_t>(picture.pixels.begin(), picture.pixels.end());
    };
    const fs::path gouraud = scratch_ / "gouraud";
    ASSERT_EQ(Run({"--mesh=torus", "--segments=24", "--mode=gouraud", "-s", "10", gouraud.string()})
                  .status,
              0);
    EXPECT_GT(colours(DecodeFile(gouraud / "frame-00010.png")).size(), 1000u);

    const fs::path wireframe = scratch_ / "wireframe";
    ASSERT_EQ(Run({"--mesh=torus", "--mode=wireframe", "-s", "10", wireframe.string()}).status, 0);
    EXPECT_EQ(colours(DecodeFile(wireframe / "frame-00010.png")),
              (std::set<std::uint32_t>{0, kBackground}));

    // A white light leaves every lit face grey, whatever the frame's hue would be.
    const fs::path white = scratch_ / "white";
    ASSERT_EQ(Run({"--light=FFFFFF", "-s", "10", white.string()}).status, 0);
    int coloured = 0;
    for (std::uint32_t p : DecodeFile(white / "frame-00010.png").pixels) {
        coloured +=
            p != kBackground && ((p >> 16) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF));
    }
    EXPECT_EQ(coloured, 0);

    // The depth view of the first frame: the face at depth 32.5 in one grey, the empty sky black.
    const fs::path depth = scratch_ / "depth";
    ASSERT_EQ(Run({"--show=depth", depth.string()}).status, 0);
    const Picture depthPicture = DecodeFile(depth / "frame-00000.png");
    EXPECT_EQ(depthPicture.At(160, 120), 0x888888u);  // round(255 × 0.9675 × 40 / 72.5) = 136
    EXPECT_EQ(depthPicture.At(0, 0), 0u);
    EXPECT_EQ(colours(depthPicture), (std::set<std::uint32_t>{0, 0x888888u}));
}

// Too little memory anywhere (the surface's buffers, the torus's arrays, a draw call's working
// copy, the PNG encoder) ends the run with its own message and exit status 1, nothing kept;
// where the memory suffices the picture is the one an unlimited run draws. Address-space limits
// in steps from where the program barely starts to where it has room.
TEST_F(SnapshotTest, TooLittleMemoryEndsInAMessageAndLeavesNothing) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    }
    const struct {
        std::vector<std::string> scene;
        long fromMb, toMb;
    } kScenes[] = {{{"--size=4096x4096"}, 16, 288}, {{"--mesh=torus", "--segments=1000"}, 16, 200}};
    for (const auto& scene : kScenes) {
        const std::string shown = scene.scene.front();
        std::vector<std::string> args = scene.scene;
        args.push_back((scratch_ / "unlimited").string());
        ASSERT_EQ(Run(args).status, 0) << shown;
        const Bytes expected = ReadBytes(scratch_ / "unlimited" / "frame-00000.png");
        fs::remove_all(scratch_ / "unlimited");

        int refused = 0;
        int drawn = 0;
        for (long mb = scene.fromMb; mb <= scene.toMb; mb += 8) {
            const fs::path folder = scratch_ / "limited" / "deep";
            args.back() = folder.string();
            Launch launch;
            launch.addressLimitMb = mb;
            const Result run = Run(args, launch);
            const std::string what = shown + " at " + std::to_string(mb) + " MB";
            EXPECT_EQ(run.signal, 0) << what << ": " << run.err;
            if (run.status == 0) {
                ++drawn;
                EXPECT_EQ(ReadBytes(folder / "frame-00000.png"), expected) << what;
                fs::remove_all(scratch_ / "limited");
                continue;
            }
            ++refused;
            EXPECT_EQ(run.status, 1) << what << ": " << run.err;
            EXPECT_NE(run.err.find("kestrin-snapshot: "), std::string::npos) << what;
            EXPECT_NE(run.err.find("memory"), std::string::npos) << what << ": " << run.err;
            EXPECT_NE(run.err.find("; nothing was kept (removed the 2 folders this run had made)"),
                      std::string::npos)
                << what << ": " << run.err;
            EXPECT_FALSE(fs::exists(scratch_ / "limited")) << what;
        }
        EXPECT_GT(refused, 0) << shown << ": no limit was too small";
        EXPECT_GT(drawn, 0) << shown << ": no limit was large enough";
    }
}

// With --force, a folder at one frame's name stops the run before anything is replaced (rename
// cannot put a file there), and says so; without it the first existing frame stops it.
TEST_F(SnapshotTest, AFolderAtAFramesNameStopsTheRunBeforeAnythingIsReplaced) {
    const fs::path folder = scratch_ / "d";
    ASSERT_EQ(Run({"-n", "3", folder.string()}).status, 0);
    const Bytes first = ReadBytes(folder / "frame-00000.png");
    const Bytes second = ReadBytes(folder / "frame-00001.png");
    fs::remove(folder / "frame-00002.png");
    fs::create_directory(folder / "frame-00002.png");
    const struct {
        bool force;
        const char* says;
    } kRuns[] = {{true,
                  "frame-00002.png' is a folder; nothing was written (--force replaces files, "
                  "never folders)"},
                 {false, "frame-00000.png' already exists; nothing was written"}};
    for (const auto& [force, says] : kRuns) {
        std::vector<std::string> args = {"-n", "3", "--light=ffffff", folder.string()};
        if (force) {
            args.insert(args.begin(), "--force");
        }
        const Result run = Run(args);
        EXPECT_EQ(run.status, 1) << force;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(ReadBytes(folder / "frame-00000.png"), first) << force;
        EXPECT_EQ(ReadBytes(folder / "frame-00001.png"), second) << force;
        EXPECT_EQ(Listing(folder),
                  (std::set<std::string>{"frame-00000.png", "frame-00001.png", "frame-00002.png"}));
    }
}

// A stop signal that arrives while --force moves the new files into place takes the whole commit
// back: every replaced file has its old content, the new ones are gone, nothing hidden is left,
// and nothing claims they were written. The signal is sent when the run first calls rename(2),
// through ptrace (skipped where this process may not trace its child).
TEST_F(SnapshotTest, StopSignalDuringTheCommitKeepsTheOldContent) {
    const fs::path folder = scratch_ / "old";
    fs::create_directories(folder);
    for (const char* name : {"frame-00000.png", "frame-00002.png", "frame-00004.png"}) {
        std::ofstream(folder / name) << "old " << name;
    }
    const std::set<std::string> before = Listing(folder);
    for (const bool named : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            const std::string what =
                std::string(sigabbrev_np(signal)) + (named ? " named" : " unnamed");
            Launch launch;
            launch.namedTemporaries = named;
            launch.signalAtFirstRename = signal;
            const Result run = Run({"-n", "5", "--force", folder.string()}, launch);
            if (run.status == 125) {
                GTEST_SKIP() << "no ptrace or seccomp here";
            }
            EXPECT_EQ(run.signal, signal) << what << ": status " << run.status << " " << run.err;
            EXPECT_EQ(run.out, "") << what;
            EXPECT_NE(run.err.find(std::string("interrupted by SIG") + sigabbrev_np(signal) +
                                   "; nothing was kept (removed the 2 files this run had "
                                   "made, put back the old content of the 3 files it had "
                                   "replaced)"),
                      std::string::npos)
                << what << ": " << run.err;
            EXPECT_EQ(Listing(folder), before) << what;
            for (const char* name : {"frame-00000.png", "frame-00002.png", "frame-00004.png"}) {
                EXPECT_EQ(ReadText(folder / name), std::string("old ") + name) << what;
            }
        }
    }
}

// Once the closing line is out the run is done: a stop signal that comes while it is being
// written (standard output is a full pipe, so the write waits) still ends the process by the
// signal, but the files are all in place and the line is there to read.
TEST_F(SnapshotTest, StopSignalAfterTheClosingLineLeavesTheRunDone) {
    const fs::path folder = scratch_ / "done";
    fs::create_directories(folder);
    std::ofstream(folder / "frame-00001.png") << "old";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Fill the pipe so the program's one line waits for the test to read.
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
    std::size_t filler = 0;
    const std::string block(4096, 'x');
    for (ssize_t n; (n = ::write(pipeFds[1], block.data(), block.size())) > 0;) {
        filler += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, 0), 0);
    Launch launch;
    launch.stdoutFd = pipeFds[1];
    const pid_t pid = Start({"-n", "3", "--force", folder.string()}, launch);
    ::close(pipeFds[1]);

    // Wait until it waits in the pipe write: the kernel names the wait, or (where it does not
    // say) the process is asleep in write(2) on descriptor 1.
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto inWrite = [&proc]() {
        if (ReadText(proc + "/wchan").find("pipe_write") != std::string::npos) {
            return true;
        }
        const std::string stat = ReadText(proc + "/stat");
        const std::size_t state = stat.rfind(')');
        return state != std::string::npos && stat.compare(state, 3, ") S") == 0 &&
               ReadText(proc + "/syscall").rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < deadline) {
        waiting = inWrite();
        if (!waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(waiting) << "the run never waited to write its closing line";
    ::kill(pid, SIGINT);
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    const Result run = Finish(pid, launch);
    EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << ": " << run.err;
    ASSERT_GE(out.size(), filler);
    EXPECT_EQ(out.substr(filler),
              "kestrin-snapshot: wrote 3 frames into " + folder.string() + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Listing(folder),
              (std::set<std::string>{"frame-00000.png", "frame-00001.png", "frame-00002.png"}));
    EXPECT_EQ(DecodeFile(folder / "frame-00001.png").width, kWidth);
}

// A fixed light colour lights each channel by its own byte: ff0000 is the demo's own red light
// (frame 0 to the byte), and each primary gives its channel the white light's value and the
// other two the value of no light at all (ambient only).
TEST_F(SnapshotTest, LightColourLightsEachChannelByItsOwnByte) {
    const fs::path hue = scratch_ / "hue";
    const fs::path red = scratch_ / "red";
    ASSERT_EQ(Run({hue.string()}).status, 0);
    ASSERT_EQ(Run({"--light=ff0000", red.string()}).status, 0);
    EXPECT_EQ(ReadBytes(red / "frame-00000.png"), ReadBytes(hue / "frame-00000.png"));

    const auto frame = [this](const std::string& light) {
        const fs::path folder = scratch_ / ("light-" + light);
        EXPECT_EQ(
            Run({"--light=" + light, "-s", "10", "--mesh=torus", "--mode=gouraud", folder.string()})
                .status,
            0)
            << light;
        return DecodeFile(folder / "frame-00010.png");
    };
    const Picture white = frame("ffffff");
    const Picture dark = frame("000000");
    const struct {
        const char* light;
        int shift;  // of the channel it lights
    } kPrimaries[] = {{"ff0000", 16}, {"00ff00", 8}, {"#0000ff", 0}};
    for (const auto& primary : kPrimaries) {
        const Picture lit = frame(primary.light);
        ASSERT_EQ(lit.pixels.size(), white.pixels.size());
        int wrong = 0;
        for (std::size_t i = 0; i < lit.pixels.size(); ++i) {
            for (const int shift : {16, 8, 0}) {
                const std::uint32_t want =
                    ((shift == primary.shift ? white : dark).pixels[i] >> shift) & 0xFF;
                wrong += ((lit.pixels[i] >> shift) & 0xFF) != want;
            }
        }
        EXPECT_EQ(wrong, 0) << primary.light << ": channels not as the white and dark lights";
    }
    EXPECT_NE(white.pixels, dark.pixels);
}

// Every file gets mode 0666 less the umask, new or replaced, written unnamed or through a named
// temporary (mkstemp alone would make it 0600).
TEST_F(SnapshotTest, FilesGetTheModeOfTheUmaskEitherWay) {
    for (const bool named : {false, true}) {
        for (const int mask : {0, 022, 027}) {
            const fs::path folder =
                scratch_ / ("mode-" + std::to_string(mask) + (named ? "n" : "u"));
            fs::create_directories(folder);
            std::ofstream(folder / "frame-00001.png") << "old";
            ::chmod((folder / "frame-00001.png").c_str(), 0600);
            Launch launch;
            launch.umask = mask;
            launch.namedTemporaries = named;
            ASSERT_EQ(Run({"-n", "2", "--force", folder.string()}, launch).status, 0);
            for (const char* name : {"frame-00000.png", "frame-00001.png"}) {
                struct stat info;
                ASSERT_EQ(::stat((folder / name).c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, 0666u & ~static_cast<unsigned>(mask))
                    << name << (named ? " named" : " unnamed") << " umask " << std::oct << mask;
            }
        }
    }
}

// On a file system without renameat2's no-replace flag a hard link stands in, and without hard
// links a check before the rename: new and replaced files land complete, no hidden temporary or
// old copy is left, and an existing file is still never overwritten without --force.
TEST_F(SnapshotTest, WithoutNoReplaceRenameOrHardLinksNothingHiddenStays) {
    const struct {
        const char* what;
        std::vector<std::pair<long, int>> failing;
    } kFileSystems[] = {
        {"no renameat2", {{SYS_renameat2, EINVAL}}},
        {"no renameat2, no hard links",
         {{SYS_renameat2, EINVAL}, {SYS_link, EPERM}, {SYS_linkat, EPERM}}},
    };
    for (const auto& system : kFileSystems) {
        const fs::path folder = scratch_ / "fs";
        fs::create_directories(folder);
        std::ofstream(folder / "frame-00001.png") << "mine";
        Launch launch;
        launch.namedTemporaries = true;
        launch.failingCalls = system.failing;
        const Result refused = Run({"-n", "2", folder.string()}, launch);
        if (refused.status == 125) {
            GTEST_SKIP() << "no seccomp here";
        }
        EXPECT_EQ(refused.status, 1) << system.what << ": " << refused.err;
        EXPECT_EQ(ReadText(folder / "frame-00001.png"), "mine") << system.what;

        const Result made = Run({"-n", "3", "-s", "2", folder.string()}, launch);
        EXPECT_EQ(made.status, 0) << system.what << ": " << made.err;
        const Result forced = Run({"-n", "2", "--force", folder.string()}, launch);
        EXPECT_EQ(forced.status, 0) << system.what << ": " << forced.err;
        EXPECT_EQ(Listing(folder),
                  (std::set<std::string>{"frame-00000.png", "frame-00001.png", "frame-00002.png",
                                         "frame-00003.png", "frame-00004.png"}))
            << system.what;
        for (const char* name : {"frame-00000.png", "frame-00001.png", "frame-00004.png"}) {
            EXPECT_EQ(DecodeFile(folder / name).width, kWidth) << system.what << " " << name;
        }
        fs::remove_all(folder);
    }
}

}  // namespace
