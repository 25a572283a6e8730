// kestrin-icons: writes the program's icon (group 107 of its resources) as PNG files in the
// freedesktop layout, FOLDER/<n>x<n>/apps/kestrin.png, one per size asked for. The build runs it
// so that installs carry exactly the picture the window shows.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/resources.h"
#include "res/resource.h"
#include "tools/output_files.h"
#include "tools/png_output.h"

namespace {

// Looks up one icon group in the program's resources, then takes the requested sizes one at a
// time: parse the number, pick the image, check its pixel count, make the folder, encode and
// write. The first failure ends the run with status 1, and pictures already written for earlier
// sizes stay in place. Too few arguments give status 2 before the resources are read.
constexpr const char* kProgram = "kestrin-icons";

// The deepest image of exactly size × size pixels, or null.
const kestrin::platform::IconImage* FindImage(const kestrin::platform::IconGroup& group, int size) {
    // The result points into group.images, so it holds only while the group lives unchanged. Among
    // images of equal depth the first one wins, because a later one must be strictly deeper: of a
    // 48-pixel pair at 8 and 32 bits, the 32-bit one is returned.
    const kestrin::platform::IconImage* best = nullptr;
    for (const kestrin::platform::IconImage& image : group.images) {
        if (image.width == size && image.height == size &&
            (best == nullptr || image.bitDepth > best->bitDepth)) {
            best = &image;
        }
    }
    return best;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s FOLDER SIZE...\n", kProgram);
        return 2;
    }
    const kestrin::platform::IconGroup* group =
        kestrin::platform::ModuleResources().FindIconGroup(IDI_KESTRIN);
    if (group == nullptr) {
        return Fail("the program's resources have no icon group " + std::to_string(IDI_KESTRIN));
    }
    const std::filesystem::path folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view text = argv[i];
        int size = 0;
        // from_chars accepts neither leading spaces nor a plus sign and reports a number too large
        // for int in code. Comparing end with the end of the text refuses trailing characters, as
        // in "48x"; "-5" parses but fails the sign test.
        const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (code != std::errc() || end != text.data() + text.size() || size <= 0) {
            return Fail("bad icon size '" + std::string(text) + "'");
        }
        const kestrin::platform::IconImage* image = FindImage(*group, size);
        if (image == nullptr) {
            return Fail("icon group " + std::to_string(IDI_KESTRIN) + " has no " +
                        std::string(text) + " x " + std::string(text) + " image");
        }
        // EncodeRgbaPng gets a bare pointer and reads size × size pixels from it, 2304 for size
        // 48, so a shorter vector would be read past its end.
        if (image->pixels.size() !=
            static_cast<std::size_t>(size) * static_cast<std::size_t>(size)) {
            return Fail("the " + std::string(text) +
                        " pixel image holds the wrong number of pixels");
        }
        const std::string sizeName = std::string(text) + "x" + std::string(text);
        const std::filesystem::path apps = folder / sizeName / "apps";
        std::error_code error;
        // A folder that already exists is not an error here, so the tool can be run again over the
        // same tree.
        std::filesystem::create_directories(apps, error);
        if (error) {
            return Fail("cannot create folder '" + apps.string() + "': " + error.message());
        }
        kestrin::tools::Bytes png;
        std::string reason;
        // The file is touched only after encoding succeeded. The true argument lets a picture from
        // an earlier run be replaced.
        if (!kestrin::tools::EncodeRgbaPng(image->pixels.data(), size, size, &png, &reason) ||
            !kestrin::tools::WriteFileAtomically((apps / "kestrin.png").string(), png, true,
                                                 &reason)) {
            return Fail(reason);
        }
    }
    return 0;
}
