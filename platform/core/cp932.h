// Code page 932 (Shift-JIS with the Microsoft extensions) by table, one character at a time.
//
// The tables (cp932_table.cpp) are generated from glibc's iconv "CP932" by scripts/gen-cp932-table,
// so every build converts exactly as glibc does, also where the C library has no CP932 at all
// (Emscripten). tests/platform/cp932_table_test.cpp holds them against iconv byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::platform::cp932 {

constexpr std::uint16_t kNotSingle = 0xFFFF;  // kSingleByte: a lead byte, or no character
constexpr int kTrailMin = 0x40;               // trail bytes of every lead lie in this range
constexpr int kTrailMax = 0xFC;
constexpr int kTrailCount = kTrailMax - kTrailMin + 1;

extern const std::uint16_t kSingleByte[256];
extern const std::int8_t kLeadRow[256];
extern const std::uint16_t kDoubleByte[];  // kTrailCount entries per lead row; 0: no character

struct Encoding {
    std::uint16_t codePoint;
    std::uint16_t bytes;  // a single byte, or lead << 8 | trail
};
extern const Encoding kEncodings[];  // ascending by code point
extern const std::size_t kEncodingCount;

// The character starting at text[*pos] (which must be inside text): its code point, with *pos
// moved past its one or two bytes; or -1 when the bytes there are no character (a byte CP932
// does not have, a lead byte with a wrong trail byte or at the very end), with *pos moved past
// that one byte only, so decoding goes on with the next byte as iconv users here always have.
std::int32_t DecodeNext(std::string_view text, std::size_t* pos);

// Appends the one or two bytes of `codePoint` to *out; false (nothing appended) when CP932 has no
// such character.
bool Encode(char32_t codePoint, std::string* out);

}  // namespace kestrin::platform::cp932
