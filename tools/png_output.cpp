// Still PNGs through libpng's simplified writer; animated PNGs assembled from them chunk by chunk
// (acTL, fcTL, fdAT), since Debian's libpng has no animation support of its own.
#include "tools/png_output.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace kestrin::tools {

namespace {

// Turns 0xAARRGGBB pixels into PNG streams, and joins finished streams into one animation. Both
// pixel encoders check the size, unpack each pixel into separate bytes and pass these to Encode,
// which calls libpng. The animation path never decodes pixels: ReadPngChunks splits and verifies
// each frame, and AssembleAnimatedPng repacks the compressed payloads under new chunk headers,
// writing output only after every frame has passed. Failures return false with a reason in *error.
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // PNG lengths are 31-bit

// PNG stores integers with the most significant byte first, whatever the machine's own order: 48
// becomes 00 00 00 30 in hex.
void PutU32(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The CRC covers the type and the data, not the length.
std::uint32_t ChunkCrc(const std::string& type, const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
    // zlib takes lengths as uInt; a chunk is at most 2^31 − 1 bytes, which fits.
    if (size > 0) {
        // An empty vector may have a null data pointer, and crc32 answers null with its starting
        // value. Calling it then would lose the CRC of the type, which is all an empty chunk such
        // as IEND has.
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    return static_cast<std::uint32_t>(crc);
}

// The length field counts the data alone, so an empty chunk still takes 12 bytes: length, type and
// CRC at four bytes each. The type must be exactly four characters, since ChunkCrc reads that
// many.
void PutChunk(Bytes& out, const std::string& type, const Bytes& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    PutU32(out, ChunkCrc(type, data.data(), data.size()));
}

bool Encode(const std::uint8_t* samples, int width, int height, bool alpha, Bytes* png,
            std::string* error) {
    png_image image;
    // libpng's simplified interface expects a cleared structure with the version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    // The format fixes how many bytes libpng reads per pixel, four or three, so alpha must match
    // the way the caller packed samples.
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;

    // One pass into a buffer of libpng's own upper bound, uninitialised: for a large picture the
    // pages past what libpng writes are never touched.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (buffer == nullptr) {
        *error = "PNG encoding failed: out of memory";
        return false;
    }
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the copy below relies on. The zero row stride means rows follow each other without padding.
    if (png_image_write_to_memory(&image, buffer.get(), &size, 0, samples, 0, nullptr) == 0) {
        *error = std::string("PNG encoding failed: ") + image.message;
        png_image_free(&image);
        return false;
    }
    png->assign(buffer.get(), buffer.get() + size);
    return true;
}

bool CheckSize(int width, int height, std::string* error) {
    // libpng's own limit is 2^31 − 1 per side; our rows must also fit in memory arithmetic.
    constexpr int kMaxSide = 1 << 16;
    // The limit is inclusive: 65536 passes and 65537 is refused. Zero and negative sides must stop
    // here, because the callers convert both sides to size_t straight afterwards.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        *error = "cannot encode a picture of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels";
        return false;
    }
    return true;
}

}  // namespace

bool EncodeRgbPng(const std::uint32_t* pixels, int width, int height, Bytes* png,
                  std::string* error) {
    if (!CheckSize(width, height, error)) {
        return false;
    }
    // Each side is widened before multiplying, since the product of two permitted sides can exceed
    // the range of int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes samples(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        // The top byte is dropped, so 0xFF4C94EC gives the samples 4C, 94, EC.
        samples[i * 3 + 0] = static_cast<std::uint8_t>(pixels[i] >> 16);  // red
        samples[i * 3 + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);   // green
        samples[i * 3 + 2] = static_cast<std::uint8_t>(pixels[i]);        // blue
    }
    return Encode(samples.data(), width, height, false, png, error);
}

bool EncodeRgbaPng(const std::uint32_t* pixels, int width, int height, Bytes* png,
                   std::string* error) {
    if (!CheckSize(width, height, error)) {
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bytes samples(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        // Alpha moves from the top byte to the last sample, and the colours are not multiplied by
        // it: 0x50000000 gives 00, 00, 00, 50.
        samples[i * 4 + 0] = static_cast<std::uint8_t>(pixels[i] >> 16);
        samples[i * 4 + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        samples[i * 4 + 2] = static_cast<std::uint8_t>(pixels[i]);
        samples[i * 4 + 3] = static_cast<std::uint8_t>(pixels[i] >> 24);  // alpha
    }
    return Encode(samples.data(), width, height, true, png, error);
}

bool ReadPngChunks(const Bytes& png, std::vector<PngChunk>* chunks, std::string* error) {
    // After a failure the list may still hold the chunks read before the bad one, so callers
    // should use it only on success.
    chunks->clear();
    if (png.size() < sizeof kSignature || std::memcmp(png.data(), kSignature, 8) != 0) {
        *error = "not a PNG stream (bad signature)";
        return false;
    }
    std::size_t at = sizeof kSignature;
    while (at < png.size()) {
        // Twelve bytes is the smallest possible chunk, one without data. The loop condition keeps
        // at below the size, so the subtraction cannot wrap.
        if (png.size() - at < 12) {
            *error = "truncated chunk at byte " + std::to_string(at);
            return false;
        }
        const std::uint32_t length = GetU32(&png[at]);
        // The length is compared with what remains instead of being added to at, which avoids
        // overflow. With 20 bytes left, a length of 8 fits exactly and 9 is refused.
        if (length > kMaxChunkLength || png.size() - at - 12 < length) {
            *error = "chunk at byte " + std::to_string(at) + " runs past the end";
            return false;
        }
        PngChunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        for (char c : chunk.type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
                *error = "bad chunk type at byte " + std::to_string(at);
                return false;
            }
        }
        // The length check above guarantees that the data and the four CRC bytes behind it lie
        // inside the stream.
        const std::uint8_t* data = &png[at + 8];
        if (GetU32(data + length) != ChunkCrc(chunk.type, data, length)) {
            *error = "CRC mismatch in " + chunk.type + " chunk at byte " + std::to_string(at);
            return false;
        }
        chunk.data.assign(data, data + length);
        at += 12 + std::size_t{length};
        const bool end = chunk.type == "IEND";
        chunks->push_back(std::move(chunk));
        // Success needs IEND to be the very last chunk. A stream that runs out first, even one
        // holding only the signature, leaves the loop and fails.
        if (end) {
            if (at != png.size()) {
                *error = "data after IEND";
                return false;
            }
            return true;
        }
    }
    *error = "no IEND chunk";
    return false;
}

bool AssembleAnimatedPng(const std::vector<Bytes>& frames, std::uint16_t delayNumerator,
                         std::uint16_t delayDenominator, Bytes* apng, std::string* error) {
    apng->clear();
    if (frames.empty()) {
        *error = "an animation needs at least one frame";
        return false;
    }
    // This keeps the frame count within the 32-bit field of acTL and leaves sequence numbers for
    // one fcTL and one fdAT per frame.
    if (frames.size() > (std::numeric_limits<std::uint32_t>::max() - 1) / 2) {
        *error = "too many frames for one animation";
        return false;
    }

    Bytes header;                   // IHDR of the first frame; every frame must match it
    std::vector<PngChunk> leading;  // chunks between IHDR and the first IDAT (sRGB and the like)
    std::vector<std::vector<Bytes>> data(frames.size());  // each frame's IDAT payloads, in order
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::vector<PngChunk> chunks;
        std::string reason;
        if (!ReadPngChunks(frames[f], &chunks, &reason)) {
            *error = "frame " + std::to_string(f) + ": " + reason;
            return false;
        }
        // front() is valid because ReadPngChunks succeeds only with at least an IEND in the list.
        // The size of 13 matters later, when the first eight header bytes are copied as width and
        // height.
        if (chunks.front().type != "IHDR" || chunks.front().data.size() != 13) {
            *error = "frame " + std::to_string(f) + ": does not start with a header";
            return false;
        }
        if (f == 0) {
            // The animation has a single IHDR, so all 13 bytes must agree: bit depth, colour type
            // and interlacing as well as the size.
            header = chunks.front().data;
        } else if (chunks.front().data != header) {
            *error = "frame " + std::to_string(f) + ": size or format differs from frame 0";
            return false;
        }
        bool seenData = false;
        for (std::size_t c = 1; c < chunks.size(); ++c) {
            if (chunks[c].type == "IDAT") {
                seenData = true;
                // Payloads stay separate and in order, because the compressed stream of a frame
                // may be split over several IDAT chunks at arbitrary bytes.
                data[f].push_back(std::move(chunks[c].data));
            } else if (f == 0 && !seenData && chunks[c].type != "IEND") {
                leading.push_back(std::move(chunks[c]));
            }
        }
        if (!seenData) {
            *error = "frame " + std::to_string(f) + ": has no image data";
            return false;
        }
    }

    // Nothing is added to *apng before this point, so a rejected frame leaves it empty.
    apng->assign(std::begin(kSignature), std::end(kSignature));
    PutChunk(*apng, "IHDR", header);
    for (const PngChunk& chunk : leading) {
        PutChunk(*apng, chunk.type, chunk.data);
    }
    Bytes control;
    PutU32(control, static_cast<std::uint32_t>(frames.size()));  // num_frames
    PutU32(control, 0);                                          // num_plays: forever
    // acTL has to come before the first IDAT for a reader to treat the file as animated.
    PutChunk(*apng, "acTL", control);

    // For two frames with one IDAT each, the first fcTL takes 0, the IDAT takes none, the second
    // fcTL takes 1 and its fdAT takes 2.
    std::uint32_t sequence = 0;  // shared by fcTL and fdAT, from 0 without gaps
    for (std::size_t f = 0; f < frames.size(); ++f) {
        Bytes frameControl;
        PutU32(frameControl, sequence++);
        frameControl.insert(frameControl.end(), header.begin(), header.begin() + 8);  // w, h
        PutU32(frameControl, 0);                                                      // x offset
        PutU32(frameControl, 0);                                                      // y offset
        // The delay is a fraction of a second: 1 over 10 shows the frame for a tenth of a second.
        PutU16(frameControl, delayNumerator);
        PutU16(frameControl, delayDenominator);
        frameControl.push_back(0);  // dispose: leave as is (the next frame covers it all)
        frameControl.push_back(0);  // blend: source, replacing every pixel
        PutChunk(*apng, "fcTL", frameControl);
        for (const Bytes& payload : data[f]) {
            if (f == 0) {
                PutChunk(*apng, "IDAT", payload);  // the default image is the first frame
                continue;
            }
            Bytes frameData;
            frameData.reserve(payload.size() + 4);
            // An fdAT is an IDAT payload with its sequence number in front, hence the four extra
            // bytes reserved.
            PutU32(frameData, sequence++);
            frameData.insert(frameData.end(), payload.begin(), payload.end());
            PutChunk(*apng, "fdAT", frameData);
        }
    }
    PutChunk(*apng, "IEND", {});
    return true;
}

}  // namespace kestrin::tools
