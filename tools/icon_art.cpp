// The icon picture, drawn from one layout scaled by the icon size and coloured for each depth.
//
// Layout for size S with unit u = S / 16 (1, 2 or 3 pixels): a window frame from column u − 1 to
// S − u − 1 and row u to S − u − 1 with a one-pixel dark outline; inside it a title bar 3u rows
// high and a white client area below; a shadow offset by u to the lower right. From u = 2 on the
// title bar carries a caption stroke and a close box (with a cross at u = 3); at u = 1 one pixel of
// each stands for them.
#include "tools/icon_art.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace kestrin::tools {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr std::uint32_t kTransparent = 0x00000000u;

// The 16 colours every display of the icon's era could show.
constexpr std::array<std::uint32_t, 16> kStandardColours = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The title bar runs from a deep blue on the left to a lighter blue on the right.
constexpr std::uint32_t kTitleLeft = 0x0A3C9E;
constexpr std::uint32_t kTitleRight = 0x4C94EC;
constexpr int kRampSteps = 16;  // blue shades in the 256-colour palette

std::uint32_t Mix(std::uint32_t a, std::uint32_t b, int step, int steps) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        const int c = ca + (cb - ca) * step / steps;
        out |= static_cast<std::uint32_t>(c) << shift;
    }
    return out;
}

// 0–15 the standard colours, 16–31 the title ramp, 32–47 greys, the rest black.
std::array<std::uint32_t, 256> MakeFullPalette() {
    std::array<std::uint32_t, 256> palette{};
    for (int i = 0; i < 16; ++i) {
        palette[i] = kStandardColours[i];
    }
    for (int i = 0; i < kRampSteps; ++i) {
        palette[16 + i] = Mix(kTitleLeft, kTitleRight, i, kRampSteps - 1);
    }
    for (int i = 0; i < 16; ++i) {
        palette[32 + i] = Mix(0x202020, 0xF0F0F0, i, 15);
    }
    return palette;
}

const std::array<std::uint32_t, 256> kFullPalette = MakeFullPalette();

// What the picture is painted with at one depth. Every entry is 0xAARRGGBB.
struct Colours {
    std::uint32_t outline;
    std::uint32_t shadow;
    std::uint32_t client;
    std::uint32_t caption;
    std::uint32_t box;
    std::uint32_t boxMark;
    int depth;

    // Title bar colour at column x of a bar spanning [left, right).
    std::uint32_t Title(int x, int left, int right) const {
        const int span = right - left - 1 > 0 ? right - left - 1 : 1;
        if (depth == 4) {
            return kOpaque | 0x000080;  // navy: the only dark blue of the 16
        }
        if (depth == 8) {
            return kOpaque | kFullPalette[16 + (x - left) * (kRampSteps - 1) / span];
        }
        return kOpaque | Mix(kTitleLeft, kTitleRight, x - left, span);
    }
};

Colours ColoursFor(int depth) {
    if (depth == 4) {
        return {kOpaque | 0x000000,
                kOpaque | 0x808080,
                kOpaque | 0xFFFFFF,
                kOpaque | 0xFFFFFF,
                kOpaque | 0xC0C0C0,
                kOpaque | 0x000000,
                depth};
    }
    if (depth == 8) {
        return {kOpaque | kFullPalette[32 + 1],
                kOpaque | kFullPalette[32 + 8],
                kOpaque | 0xFFFFFF,
                kOpaque | 0xFFFFFF,
                kOpaque | kFullPalette[32 + 13],
                kOpaque | kFullPalette[32 + 2],
                depth};
    }
    // A soft black shadow that lets the desktop show through.
    return {
        kOpaque | 0x1A2238, 0x50000000u, kOpaque | 0xFFFFFF, kOpaque | 0xF4F8FF, kOpaque | 0xDCE4F0,
        kOpaque | 0x2A3450, depth};
}

class Canvas {
public:
    explicit Canvas(int size) : size_(size), pixels_(static_cast<std::size_t>(size * size)) {}

    // Fills columns [x0, x1) of rows [y0, y1), clipped to the canvas.
    void Fill(int x0, int y0, int x1, int y1, std::uint32_t colour) {
        for (int y = y0 < 0 ? 0 : y0; y < y1 && y < size_; ++y) {
            for (int x = x0 < 0 ? 0 : x0; x < x1 && x < size_; ++x) {
                pixels_[static_cast<std::size_t>(y * size_ + x)] = colour;
            }
        }
    }
    void Put(int x, int y, std::uint32_t colour) { Fill(x, y, x + 1, y + 1, colour); }

    std::vector<std::uint32_t> Take() { return std::move(pixels_); }

private:
    int size_;
    std::vector<std::uint32_t> pixels_;  // starts transparent
};

}  // namespace

const std::uint32_t* IconPalette(int bitDepth, int* count) {
    if (bitDepth == 4) {
        *count = static_cast<int>(kStandardColours.size());
        return kStandardColours.data();
    }
    if (bitDepth == 8) {
        *count = static_cast<int>(kFullPalette.size());
        return kFullPalette.data();
    }
    *count = 0;
    return nullptr;
}

platform::IconImage DrawWindowIcon(int size, int bitDepth) {
    const Colours colours = ColoursFor(bitDepth);
    const int u = size / 16 > 0 ? size / 16 : 1;
    const int left = u - 1;
    const int top = u;
    const int right = size - u;  // exclusive
    const int bottom = size - u;
    const int titleTop = top + 1;
    const int titleBottom = titleTop + 3 * u;  // exclusive

    Canvas canvas(size);
    canvas.Fill(left + u, top + u, right + u, bottom + u, colours.shadow);
    canvas.Fill(left, top, right, bottom, colours.outline);
    canvas.Fill(left + 1, titleBottom, right - 1, bottom - 1, colours.client);
    for (int x = left + 1; x < right - 1; ++x) {
        canvas.Fill(x, titleTop, x + 1, titleBottom, colours.Title(x, left + 1, right - 1));
    }

    // Caption stroke in the middle of the title bar, a third of the bar long.
    const int captionHeight = u > 1 ? u - 1 : 1;
    const int captionTop = titleTop + (3 * u - captionHeight) / 2;
    const int captionLeft = left + 1 + u;
    canvas.Fill(captionLeft, captionTop, captionLeft + (right - left) / 3,
                captionTop + captionHeight, colours.caption);

    // Close box at the right end of the title bar; from 48 pixels on it is odd-sized so that its
    // cross has a single centre pixel.
    const int box = u > 2 ? 2 * u + 1 : (u > 1 ? 2 * u : 1);
    const int boxTop = titleTop + (3 * u - box) / 2;
    const int boxLeft = right - 1 - (u > 1 ? u / 2 + 1 : 1) - box;
    canvas.Fill(boxLeft, boxTop, boxLeft + box, boxTop + box, colours.box);
    if (box >= 7) {
        for (int i = 1; i < box - 1; ++i) {
            canvas.Put(boxLeft + i, boxTop + i, colours.boxMark);
            canvas.Put(boxLeft + box - 1 - i, boxTop + i, colours.boxMark);
        }
    }

    platform::IconImage image;
    image.width = size;
    image.height = size;
    image.bitDepth = bitDepth;
    int count = 0;
    IconPalette(bitDepth, &count);
    image.colourCount = count;
    image.pixels = canvas.Take();
    return image;
}

platform::IconGroup MakeWindowIconGroup() {
    struct Format {
        int size;
        int bitDepth;
    };
    // Largest first within each depth, richest depth last, as icon files usually list them.
    constexpr Format kFormats[] = {{32, 4}, {16, 4},  {48, 8},  {32, 8},
                                   {16, 8}, {48, 32}, {32, 32}, {16, 32}};
    platform::IconGroup group;
    for (const Format& format : kFormats) {
        group.images.push_back(DrawWindowIcon(format.size, format.bitDepth));
    }
    return group;
}

}  // namespace kestrin::tools
