// PNG output for the tools: still and animated PNG encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::tools {

using Bytes = std::vector<std::uint8_t>;

// Encodes width × height pixels, 0x00RRGGBB with the top byte ignored, rows top-down, as an 8-bit
// RGB PNG. False with a reason in *error when libpng refuses (for example, a zero size).
bool EncodeRgbPng(const std::uint32_t* pixels, int width, int height, Bytes* png,
                  std::string* error);

// The same for pixels with straight (not premultiplied) alpha, 0xAARRGGBB, as an 8-bit RGBA PNG.
bool EncodeRgbaPng(const std::uint32_t* pixels, int width, int height, Bytes* png,
                   std::string* error);

// One chunk of a PNG stream: its four-letter type and its data (length and CRC are implied).
struct PngChunk {
    std::string type;
    Bytes data;
};

// Splits a PNG stream into its chunks, checking the signature, every length and every CRC, and
// that it ends with IEND. False with a reason in *error on the first fault.
bool ReadPngChunks(const Bytes& png, std::vector<PngChunk>* chunks, std::string* error);

// Joins still PNGs of one size and format (as EncodeRgbPng makes them) into one animated PNG that
// loops forever, each frame shown for delayNumerator / delayDenominator seconds and replacing the
// whole previous one. The first frame is also the picture that viewers without animation support
// show. False with a reason in *error when there are no frames, a frame is not a valid PNG or the
// frames' headers differ.
bool AssembleAnimatedPng(const std::vector<Bytes>& frames, std::uint16_t delayNumerator,
                         std::uint16_t delayDenominator, Bytes* apng, std::string* error);

}  // namespace kestrin::tools
