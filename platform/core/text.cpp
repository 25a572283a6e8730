// Code page 932 to and from UTF-8 and UTF-16 by the core's own tables.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/core/cp932.h"
#include "platform/core/state.h"

namespace kestrin::platform {

namespace {

// Stands in for anything that cannot be decoded: bad CP932 bytes in Cp932ToUtf8, lone surrogates
// in Utf16ToUtf8.
constexpr char32_t kReplacement = 0xFFFD;

// Does not check its input, so callers replace surrogates before they get here. The lead byte
// carries the top bits and each later byte six more: U+3042 becomes E3 81 82.
void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// Needs *pos inside the text. Returns the character, or -1 for bytes that are none, and moves on
// by at least one byte either way, so a loop over bad text still ends.
std::int32_t cp932::DecodeNext(std::string_view text, std::size_t* pos) {
    auto lead = static_cast<unsigned char>(text[*pos]);
    ++*pos;
    if (kSingleByte[lead] != kNotSingle) {
        return kSingleByte[lead];
    }
    int row = kLeadRow[lead];
    // A negative row means the byte starts no pair. A lead byte at the very end of the text also
    // lands here, before the read of a trail byte that is not there.
    if (row < 0 || *pos >= text.size()) {
        return -1;
    }
    int trail = static_cast<unsigned char>(text[*pos]);
    // The failed trail byte is not consumed: the next call reads it again as the start of a
    // character, so one stray lead byte does not swallow the character after it.
    if (trail < kTrailMin || trail > kTrailMax) {
        return -1;
    }
    // One flat table, kTrailCount entries to a row; a 0 entry marks a pair with no character.
    std::uint16_t c = kDoubleByte[row * kTrailCount + (trail - kTrailMin)];
    if (c == 0) {
        return -1;
    }
    ++*pos;
    return c;
}

// The binary search relies on kEncodings being sorted by codePoint. When there is no match,
// nothing is appended and the caller chooses the substitute.
bool cp932::Encode(char32_t codePoint, std::string* out) {
    const Encoding* end = kEncodings + kEncodingCount;
    const Encoding* e =
        std::lower_bound(kEncodings, end, codePoint,
                         [](const Encoding& entry, char32_t c) { return entry.codePoint < c; });
    if (e == end || e->codePoint != codePoint) {
        return false;
    }
    // A two-byte code holds its lead byte in the high half: 0x82A0 is written as 82, then A0.
    if (e->bytes > 0xFF) {
        out->push_back(static_cast<char>(e->bytes >> 8));
    }
    out->push_back(static_cast<char>(e->bytes & 0xFF));
    return true;
}

std::string Cp932ToUtf8(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3 / 2 + 4);
    std::size_t pos = 0;
    while (pos < cp932.size()) {
        std::int32_t c = cp932::DecodeNext(cp932, &pos);
        AppendUtf8(c < 0 ? kReplacement : static_cast<char32_t>(c), &out);
    }
    return out;
}

// Replaces what the output string held. False means at least one character was written as '?'; the
// rest of the text is still converted.
bool Utf16ToCp932(std::u16string_view utf16, std::string* cp932) {
    cp932->clear();
    cp932->reserve(utf16.size() * 2);
    bool exact = true;
    std::size_t at = 0;
    while (at < utf16.size()) {
        char32_t c = utf16[at++];
        if (c >= 0xD800 && c <= 0xDBFF && at < utf16.size() && utf16[at] >= 0xDC00 &&
            utf16[at] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[at++] - 0xDC00);  // one character
        }
        // A lone surrogate is no character; the encoder has none either, so it becomes '?' too.
        if ((c >= 0xD800 && c <= 0xDFFF) || !cp932::Encode(c, cp932)) {
            cp932->push_back('?');
            exact = false;
        }
    }
    return exact;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Three bytes a unit is the upper bound, since the two units of a surrogate pair share four
    // bytes.
    out.reserve(utf16.size() * 3);
    std::size_t at = 0;
    while (at < utf16.size()) {
        char32_t c = utf16[at++];
        if (c >= 0xD800 && c <= 0xDBFF && at < utf16.size() && utf16[at] >= 0xDC00 &&
            utf16[at] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[at++] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(c, &out);
    }
    return out;
}

}  // namespace kestrin::platform

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int size, LPWSTR out,
                        int outSize) {
    using kestrin::platform::cp932::DecodeNext;
    if ((codePage != 932 && codePage != CP_ACP) ||
        (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0 || text == nullptr || size == 0 ||
        size < -1 || outSize < 0 || (outSize > 0 && out == nullptr)) {
        return 0;
    }
    // With size -1 the terminator is part of the text, and so of the result.
    const std::string_view bytes(
        text, size == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(size));
    std::u16string units;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::int32_t c = DecodeNext(bytes, &pos);
        if (c < 0) {
            // With this flag the first bad sequence fails the whole call; without it each one
            // becomes U+FFFD.
            if ((flags & MB_ERR_INVALID_CHARS) != 0) {
                return 0;
            }
            c = 0xFFFD;
        }
        units.push_back(static_cast<char16_t>(c));  // every CP932 character is one unit
    }
    if (units.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return 0;
    }
    const int needed = static_cast<int>(units.size());
    // An output size of 0 only asks how many units the text needs; the buffer is not touched.
    if (outSize == 0) {
        return needed;
    }
    if (needed > outSize) {
        return 0;  // nothing is written into a buffer that is too small
    }
    std::copy(units.begin(), units.end(), out);
    return needed;
}
