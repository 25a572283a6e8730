// Reads a fuzzer's bytes as the values a caller could pass: integers, and floats drawn from the
// values that break arithmetic (NaN, infinities, the float extremes, the int32 edges, tiny and
// huge magnitudes) or from a bounded range where geometry lives. Past the end of the data every
// read gives zero bytes, so every byte string, the empty one included, is a valid input.
//
// Float encoding: one tag byte, then the payload it asks for.
//     tag 0..31     a value of kSpecialFloats, no payload
//     tag 32..127   a 16-bit signed integer / 64: −512 to 512 in steps of 1/64
//     tag 128..191  a 32-bit signed integer / 65536: about ±32768, fine steps
//     tag 192..255  32 raw bits; finite values beyond ±kFoldLimit are folded back into it with
//                   fmod, so mid-range magnitudes (which make the unclipped rasterizers walk for a
//                   long time) come only from the special table; NaN payloads and tiny values stay.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kestrin::fuzz {

inline constexpr float kFoldLimit = 65536.0f;

inline float FloatFromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Values that sit on an edge of float or int arithmetic.
inline const float kSpecialFloats[32] = {
    0.0f,
    -0.0f,
    1.0f,
    -1.0f,
    0.5f,
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    FloatFromBits(0x7FA00001u),  // a signalling NaN pattern
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::min(),         // smallest normal
    std::numeric_limits<float>::denorm_min(),  // smallest subnormal
    -std::numeric_limits<float>::denorm_min(),
    1e30f,
    -1e30f,
    1e-30f,
    2147483648.0f,   // 2^31: the first value an int32 does not hold
    -2147483904.0f,  // the first float below −2^31
    2147483520.0f,   // the largest float below 2^31
    -2147483648.0f,  // −2^31 itself, which fits
    3e9f,
    -3e9f,
    10000.0f,  // the empty depth
    1000.0f,   // the far depth limit
    999.99994f,
    1e-7f,
    360.0f,
    720.0f,
    -360.0f,
    1.0471976f,  // the demo's field of view
};

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Exhausted() const { return at_ >= size_; }

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint16_t U16() {
        const std::uint16_t lo = Byte();
        return static_cast<std::uint16_t>(lo | (Byte() << 8));
    }

    std::uint32_t U32() {
        const std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }

    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }  // modular since C++20

    float Float() {
        const std::uint8_t tag = Byte();
        if (tag < 32) {
            return kSpecialFloats[tag];
        }
        if (tag < 128) {
            return static_cast<float>(static_cast<std::int16_t>(U16())) / 64.0f;
        }
        if (tag < 192) {
            return static_cast<float>(static_cast<double>(I32()) / 65536.0);
        }
        float f = FloatFromBits(U32());
        if (std::isfinite(f) && std::fabs(f) > kFoldLimit) {
            f = std::fmod(f, kFoldLimit);
        }
        return f;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Ends the run with a message; libFuzzer reports the abort as a crash and keeps the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace kestrin::fuzz
