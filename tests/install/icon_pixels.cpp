// install_icon_pixels: compares installed icon files, FOLDER/<n>x<n>/apps/kestrin.png, pixel for
// pixel with the full-colour image of that size in the program's icon group, as the platform's
// resource table holds it. Exit 0 when every size matches, 1 with the first difference otherwise.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "res/resource.h"

namespace {

// The file decoded to 8-bit RGBA, rows top-down; false with the reason in *error.
bool ReadRgba(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgba,
              std::string* error) {
    // libpng's simplified reader needs a zeroed struct with the version set before the first call.
    // On failure it puts the reason in image.message, which the code below copies into *error
    // together with the path.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        *error = path + ": " + image.message;
        return false;
    }
    // The format is set after the header is read and before the buffer is sized, because
    // PNG_IMAGE_SIZE computes from it. RGBA gives four bytes per pixel, so a 16 x 16 file needs
    // 1024 bytes, whatever colour type the file itself stores.
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    // A null background and colour map suit an RGBA result, and a row stride of 0 means rows
    // packed without gaps. Compare relies on that when it finds pixel i at byte 4 * i.
    if (png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) == 0) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

// The first image with this exact square size and 32-bit depth, or null when there is none; lower
// depths of the same size are passed over. The pointer refers into the group, so it must not
// outlive it.
const kestrin::platform::IconImage* FullColourImage(const kestrin::platform::IconGroup& group,
                                                    int size) {
    for (const kestrin::platform::IconImage& image : group.images) {
        if (image.width == size && image.height == size && image.bitDepth == 32) {
            return &image;
        }
    }
    return nullptr;
}

int Compare(const std::string& folder, int size) {
    const kestrin::platform::IconGroup* group =
        kestrin::platform::ModuleResources().FindIconGroup(IDI_KESTRIN);
    const kestrin::platform::IconImage* expected =
        group != nullptr ? FullColourImage(*group, size) : nullptr;
    if (expected == nullptr) {
        std::printf("the icon group has no 32-bit %d x %d image\n", size, size);
        return 1;
    }
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::string path = folder + "/" + name + "/apps/kestrin.png";
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::string error;
    if (!ReadRgba(path, &width, &height, &rgba, &error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    // This check has to come before the pixel loop, which runs to size * size and would read past
    // the end of rgba if the file were smaller.
    if (width != size || height != size) {
        std::printf("%s is %d x %d, expected %d x %d\n", path.c_str(), width, height, size, size);
        return 1;
    }
    int wrong = 0;
    for (int i = 0; i < size * size; ++i) {
        const std::uint32_t want = expected->pixels[static_cast<size_t>(i)];  // 0xAARRGGBB
        // The file's bytes come as R, G, B, A and are packed to match the resource's order: 11 22
        // 33 FF becomes 0xFF112233. The casts keep the shift by 24 out of signed int.
        const std::uint32_t got = static_cast<std::uint32_t>(rgba[4 * i + 3]) << 24 |
                                  static_cast<std::uint32_t>(rgba[4 * i]) << 16 |
                                  static_cast<std::uint32_t>(rgba[4 * i + 1]) << 8 |
                                  rgba[4 * i + 2];
        // The increment runs only on a mismatch and yields the old count, so the first difference
        // is printed while all of them are counted. At size 16, pixel 35 is reported as (3, 2).
        if (got != want && wrong++ == 0) {
            std::printf("%s: pixel (%d, %d) is 0x%08X, the icon resource has 0x%08X\n",
                        path.c_str(), i % size, i / size, got, want);
        }
    }
    if (wrong > 0) {
        std::printf("%s: %d of %d pixels differ from the icon resource\n", path.c_str(), wrong,
                    size * size);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    // Each size adds 0 or 1, so one failing size does not stop the later ones from being checked.
    for (int i = 2; i < argc; ++i) {
        failures += Compare(argv[1], std::atoi(argv[i]));
    }
    return failures == 0 ? 0 : 1;
}
