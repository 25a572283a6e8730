// kestrin-snapshot as a user runs it: the pictures it writes, its animated turn, what it refuses
// and what it never overwrites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifndef KESTRIN_SNAPSHOT
#error "KESTRIN_SNAPSHOT must name the kestrin-snapshot program"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::uint32_t kBackground = 0x78C8FF;  // red 120, green 200, blue 255
constexpr std::uint32_t kLitRedFace = 0xC63333;  // red 198, green 51, blue 51

struct Result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ReadBytes(const fs::path& path) {
    const std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
}

// A picture decoded to 0x00RRGGBB pixels, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

bool Decode(const Bytes& png, Picture* picture, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
        *error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    Bytes samples(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr) == 0) {
        *error = image.message;
        png_image_free(&image);
        return false;
    }
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->pixels.resize(samples.size() / 3);
    for (std::size_t i = 0; i < picture->pixels.size(); ++i) {
        picture->pixels[i] = (std::uint32_t{samples[i * 3]} << 16) |
                             (std::uint32_t{samples[i * 3 + 1]} << 8) | samples[i * 3 + 2];
    }
    return true;
}

Picture DecodeFile(const fs::path& path) {
    Picture picture;
    std::string error;
    EXPECT_TRUE(Decode(ReadBytes(path), &picture, &error)) << path << ": " << error;
    return picture;
}

// A chunk walker of our own, so the animation is not checked by the code that wrote it.
struct Chunk {
    std::string type;
    Bytes data;
};

std::uint32_t U32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

std::vector<Chunk> Chunks(const Bytes& png) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = U32(&png[at]);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            return chunks;
        }
        Chunk chunk{std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                    Bytes(&png[at + 8], &png[at + 8] + length)};
        const uLong crc = crc32(0, &png[at + 4], length + 4);
        EXPECT_EQ(U32(&png[at + 8 + length]), crc) << chunk.type << " chunk at " << at;
        at += 12 + length;
        chunks.push_back(std::move(chunk));
    }
    EXPECT_EQ(at, png.size()) << "bytes left after the last chunk";
    return chunks;
}

void PutChunk(Bytes& out, const std::string& type, const Bytes& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    const std::uint8_t length[4] = {
        static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), length, length + 4);
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &out[typeAt], static_cast<uInt>(4 + data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
}

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrin-snapshot-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Runs the program with these arguments; its output goes to files, read back afterwards.
    Result Run(const std::vector<std::string>& args) {
        const fs::path out = scratch_ / ".out";
        const fs::path err = scratch_ / ".err";
        std::vector<std::string> all = {KESTRIN_SNAPSHOT};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        Result result;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
            return result;
        }
        int wait = 0;
        ::waitpid(pid, &wait, 0);
        result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        result.out = ReadText(out);
        result.err = ReadText(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Names in a folder, hidden ones included (a leftover temporary file would be hidden).
    static std::set<std::string> Listing(const fs::path& folder) {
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
    const Result run = Run({folder.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(folder), std::set<std::string>{"frame-000.png"});

    const Picture picture = DecodeFile(folder / "frame-000.png");
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool face = x >= 96 && x <= 223 && y >= 72 && y <= 167;
            const std::uint32_t expected = face ? kLitRedFace : kBackground;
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
    ASSERT_TRUE(fs::exists(folder / "frame-089.png"));

    const std::vector<Chunk> chunks = Chunks(ReadBytes(folder / "turn.png"));
    ASSERT_GE(chunks.size(), 4u);
    ASSERT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    const Bytes header = chunks.front().data;

    // Split into frames: frame 0's data is IDAT (the still picture for plain viewers), later
    // frames' data is fdAT after its sequence number. Sequence numbers run 0, 1, 2, … over both.
    std::vector<Bytes> frameData;
    std::uint32_t sequence = 0;
    bool sawAnimationControl = false;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "acTL") {
            ASSERT_EQ(chunk.data.size(), 8u);
            EXPECT_TRUE(frameData.empty()) << "acTL after image data";
            EXPECT_EQ(U32(&chunk.data[0]), 90u) << "frame count";
            EXPECT_EQ(U32(&chunk.data[4]), 0u) << "plays (0 loops forever)";
            sawAnimationControl = true;
        } else if (chunk.type == "fcTL") {
            ASSERT_EQ(chunk.data.size(), 26u);
            EXPECT_EQ(U32(&chunk.data[0]), sequence++);
            EXPECT_EQ(U32(&chunk.data[4]), static_cast<std::uint32_t>(kWidth));
            EXPECT_EQ(U32(&chunk.data[8]), static_cast<std::uint32_t>(kHeight));
            EXPECT_EQ(U32(&chunk.data[12]), 0u);
            EXPECT_EQ(U32(&chunk.data[16]), 0u);
            EXPECT_EQ((chunk.data[20] << 8) | chunk.data[21], 16) << "delay numerator";
            EXPECT_EQ((chunk.data[22] << 8) | chunk.data[23], 1000) << "delay denominator";
            EXPECT_EQ(chunk.data[24], 0) << "dispose";
            EXPECT_EQ(chunk.data[25], 0) << "blend";
            frameData.emplace_back();
        } else if (chunk.type == "IDAT") {
            ASSERT_EQ(frameData.size(), 1u) << "IDAT belongs to the first frame only";
            frameData.back().insert(frameData.back().end(), chunk.data.begin(), chunk.data.end());
        } else if (chunk.type == "fdAT") {
            ASSERT_GE(frameData.size(), 2u);
            ASSERT_GE(chunk.data.size(), 4u);
            EXPECT_EQ(U32(&chunk.data[0]), sequence++);
            frameData.back().insert(frameData.back().end(), chunk.data.begin() + 4,
                                    chunk.data.end());
        }
    }
    EXPECT_TRUE(sawAnimationControl);
    ASSERT_EQ(frameData.size(), 90u);

    std::vector<Picture> stills;
    for (std::size_t f = 0; f < frameData.size(); ++f) {
        Bytes still = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        PutChunk(still, "IHDR", header);
        PutChunk(still, "IDAT", frameData[f]);
        PutChunk(still, "IEND", {});
        Picture fromAnimation;
        std::string error;
        ASSERT_TRUE(Decode(still, &fromAnimation, &error)) << "frame " << f << ": " << error;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03zu.png", f);
        stills.push_back(DecodeFile(folder / name));
        ASSERT_EQ(fromAnimation.pixels, stills.back().pixels) << "animation frame " << f;
        if (f > 0) {
            EXPECT_NE(stills[f].pixels, stills[f - 1].pixels) << "frame " << f << " did not move";
        }
    }

    // The light runs round the hue circle once per turn: red at frame 0, green at frame 30
    // (120 degrees), blue at frame 60 (240 degrees). The cube always covers the centre.
    const struct {
        std::size_t frame;
        int shift;  // of the channel that must be the strongest
    } kHues[] = {{0, 16}, {30, 8}, {60, 0}};
    for (const auto& hue : kHues) {
        const std::uint32_t centre = stills[hue.frame].At(kWidth / 2, kHeight / 2);
        const int strongest = (centre >> hue.shift) & 0xFF;
        for (int shift : {0, 8, 16}) {
            if (shift != hue.shift) {
                EXPECT_GT(strongest, static_cast<int>((centre >> shift) & 0xFF))
                    << "frame " << hue.frame << " centre " << std::hex << centre;
            }
        }
    }
}

TEST_F(SnapshotTest, StartPicksFramesOfTheSameSequence) {
    const fs::path all = scratch_ / "all";
    const fs::path part = scratch_ / "part";
    ASSERT_EQ(Run({"-n", "32", all.string()}).status, 0);
    const Result run = Run({"--start=30", "--frames=2", part.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Listing(part), (std::set<std::string>{"frame-030.png", "frame-031.png"}));
    EXPECT_EQ(DecodeFile(part / "frame-030.png").pixels, DecodeFile(all / "frame-030.png").pixels);
    EXPECT_EQ(DecodeFile(part / "frame-031.png").pixels, DecodeFile(all / "frame-031.png").pixels);
    // Numbers widen to the largest one written.
    const fs::path wide = scratch_ / "wide";
    ASSERT_EQ(Run({"-s", "999", "-n", "2", wide.string()}).status, 0);
    EXPECT_EQ(Listing(wide), (std::set<std::string>{"frame-0999.png", "frame-1000.png"}));
}

TEST_F(SnapshotTest, NothingIsOverwrittenWithoutForce) {
    const fs::path folder = scratch_ / "kept";
    fs::create_directories(folder);
    std::ofstream(folder / "frame-001.png") << "mine";
    std::ofstream(folder / "turn.png") << "also mine";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "3", folder.string()},
          std::vector<std::string>{"-n", "0", "-a", folder.string()}}) {
        const Result run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
        // Refused before anything was written: not even the frames that were free.
        EXPECT_EQ(Listing(folder), (std::set<std::string>{"frame-001.png", "turn.png"}));
        EXPECT_EQ(ReadText(folder / "frame-001.png"), "mine");
        EXPECT_EQ(ReadText(folder / "turn.png"), "also mine");
    }

    const Result forced = Run({"-n", "3", "--force", folder.string()});
    ASSERT_EQ(forced.status, 0) << forced.err;
    // Replaced, with no temporary file left behind; the file it was not asked for is untouched.
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"frame-000.png", "frame-001.png",
                                                      "frame-002.png", "turn.png"}));
    EXPECT_EQ(DecodeFile(folder / "frame-001.png").width, kWidth);
    EXPECT_EQ(ReadText(folder / "turn.png"), "also mine");
}

TEST_F(SnapshotTest, FolderIsCreatedOrRefusedClearly) {
    const fs::path nested = scratch_ / "a" / "b" / "c";
    const Result made = Run({nested.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::exists(nested / "frame-000.png"));

    const fs::path file = scratch_ / "plain-file";
    std::ofstream(file) << "x";
    const struct {
        fs::path folder;
        const char* says;
    } kBad[] = {{file, "is not a folder"}, {file / "sub", "cannot create folder"}};
    for (const auto& bad : kBad) {
        const Result run = Run({bad.folder.string()});
        EXPECT_EQ(run.status, 1) << bad.folder;
        EXPECT_EQ(run.err.rfind("kestrin-snapshot: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(bad.folder.string()), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadText(file), "x");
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
        {{"-s", "99999", "-n", "2", out}, "not rendered"},
        {{"-n", "0", out}, "writes nothing"},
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
    for (const char* option : {"--frames", "--start", "--animation", "--force", "--help"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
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

}  // namespace
