// kestrin-ico: writes the program's icon file (res/kestrin.ico) from the pixel art of
// tools/icon_art.cpp. The file holds the eight images of the icon group in the standard layout of
// an .ico file: an ICONDIR, one ICONDIRENTRY per image, then each image as a DIB (BITMAPINFOHEADER,
// palette, colour bits, AND mask), rows bottom-up and padded to four bytes. The output depends on
// nothing but the art, so running the tool again yields the committed bytes exactly (a test checks
// that).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "tools/icon_art.h"

namespace {

constexpr const char* kProgram = "kestrin-ico";

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Bytes of one row of `bits`-per-pixel data, padded to a multiple of four.
std::size_t RowBytes(int width, int bits) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
}

bool IsTransparent(std::uint32_t pixel) {
    return (pixel >> 24) == 0;
}

// One image as the DIB an icon file holds. A palette image stores each opaque pixel as the first
// palette index of its colour and each transparent pixel as index 0 under a set mask bit; a 32-bit
// image stores its pixels as B, G, R, A and sets the mask bit where alpha is 0, for readers that
// look at the mask only.
bool EncodeImage(const kestrin::platform::IconImage& image, Bytes* out, std::string* error) {
    const int w = image.width;
    const int h = image.height;
    const int bits = image.bitDepth;
    int count = 0;
    const std::uint32_t* palette = kestrin::tools::IconPalette(bits, &count);
    std::map<std::uint32_t, int> indexOf;
    for (int i = count - 1; i >= 0; --i) {
        indexOf[palette[i]] = i;  // lowest index wins for repeated colours
    }

    const std::size_t colourRow = RowBytes(w, bits);
    const std::size_t maskRow = RowBytes(w, 1);
    const std::size_t dataSize = (colourRow + maskRow) * static_cast<std::size_t>(h);

    Bytes& dib = *out;
    Put32(dib, 40);                                 // biSize
    Put32(dib, static_cast<std::uint32_t>(w));      // biWidth
    Put32(dib, static_cast<std::uint32_t>(2 * h));  // biHeight: colour bits and mask
    Put16(dib, 1);                                  // biPlanes
    Put16(dib, static_cast<unsigned>(bits));        // biBitCount
    Put32(dib, 0);                                  // biCompression: BI_RGB
    Put32(dib, static_cast<std::uint32_t>(dataSize));
    Put32(dib, 0);  // biXPelsPerMeter
    Put32(dib, 0);  // biYPelsPerMeter
    Put32(dib, 0);  // biClrUsed: the whole palette of the depth
    Put32(dib, 0);  // biClrImportant
    for (int i = 0; i < count; ++i) {
        dib.push_back(static_cast<std::uint8_t>(palette[i] & 0xFF));
        dib.push_back(static_cast<std::uint8_t>((palette[i] >> 8) & 0xFF));
        dib.push_back(static_cast<std::uint8_t>((palette[i] >> 16) & 0xFF));
        dib.push_back(0);
    }

    for (int y = h - 1; y >= 0; --y) {
        Bytes row(colourRow, 0);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t pixel = image.pixels[static_cast<std::size_t>(y * w + x)];
            if (bits == 32) {
                for (int c = 0; c < 4; ++c) {
                    row[static_cast<std::size_t>(4 * x + c)] =
                        static_cast<std::uint8_t>((pixel >> (8 * c)) & 0xFF);
                }
                continue;
            }
            int index = 0;
            if (!IsTransparent(pixel)) {
                auto it = indexOf.find(pixel & 0xFFFFFF);
                if (it == indexOf.end() || (pixel >> 24) != 0xFF) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(pixel));
                    *error = "the " + std::to_string(w) + " pixel image at " +
                             std::to_string(bits) + " bits has colour 0x" + text +
                             " outside its palette";
                    return false;
                }
                index = it->second;
            }
            if (bits == 8) {
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index);
            } else {
                const int shift = (x % 2 == 0) ? 4 : 0;  // the left pixel in the high nibble
                row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(index << shift);
            }
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    for (int y = h - 1; y >= 0; --y) {
        Bytes row(maskRow, 0);
        for (int x = 0; x < w; ++x) {
            if (IsTransparent(image.pixels[static_cast<std::size_t>(y * w + x)])) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    return true;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT.ico\n", kProgram);
        return 2;
    }
    const kestrin::platform::IconGroup group = kestrin::tools::MakeWindowIconGroup();
    std::vector<Bytes> images;
    for (const kestrin::platform::IconImage& image : group.images) {
        Bytes dib;
        std::string error;
        if (!EncodeImage(image, &dib, &error)) {
            return Fail(error);
        }
        images.push_back(std::move(dib));
    }

    Bytes file;
    Put16(file, 0);  // reserved
    Put16(file, 1);  // type: icon
    Put16(file, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const kestrin::platform::IconImage& image = group.images[i];
        file.push_back(static_cast<std::uint8_t>(image.width & 0xFF));  // 256 would be 0
        file.push_back(static_cast<std::uint8_t>(image.height & 0xFF));
        file.push_back(static_cast<std::uint8_t>(image.bitDepth == 4 ? 16 : 0));  // colours
        file.push_back(0);                                                        // reserved
        Put16(file, 1);                                                           // planes
        Put16(file, static_cast<unsigned>(image.bitDepth));
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& dib : images) {
        file.insert(file.end(), dib.begin(), dib.end());
    }

    // Written whole, then renamed, so an interrupted run never leaves half a file behind.
    const std::string path = argv[1];
    const std::string temporary = path + ".tmp";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(file.data()),
                     static_cast<std::streamsize>(file.size()));
        stream.close();
        if (!stream) {
            std::remove(temporary.c_str());
            return Fail("cannot write '" + temporary + "'");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Fail("cannot replace '" + path + "'");
    }
    return 0;
}
