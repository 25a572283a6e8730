// The program's icon picture: a small application window, a white client area under a blue title
// bar, drawn at each size and colour depth an icon group holds. kestrin-ico writes it into
// res/kestrin.ico.
#pragma once

#include <cstdint>

#include "platform/resources.h"

namespace kestrin::tools {

// The eight images of icon groups 107 and 108: 32 and 16 pixels at 16 colours, 48, 32 and 16 at
// 256 colours, 48, 32 and 16 at 32 bits per pixel. A palette image uses only its palette's colours
// and fully opaque or fully transparent pixels; a 32-bit image also has a translucent shadow.
platform::IconGroup MakeWindowIconGroup();

// One image of the picture. size is 16, 32 or 48; bitDepth 4, 8 or 32.
platform::IconImage DrawWindowIcon(int size, int bitDepth);

// The colours a palette image may use: the 16 standard colours for 4 bits, our 256 for 8 bits.
// Entries are 0x00RRGGBB.
const std::uint32_t* IconPalette(int bitDepth, int* count);

}  // namespace kestrin::tools
