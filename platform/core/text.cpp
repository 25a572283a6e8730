// Code page 932 to and from UTF-8 and UTF-16 by the core's own tables, and wsprintfA.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>

#include "platform/core/cp932.h"
#include "platform/core/state.h"

namespace kestrin::platform {

namespace {

// U+FFFD, the Unicode replacement character, put where the input does not decode.
constexpr char32_t kReplacement = 0xFFFD;

// Writes one to four bytes by the size of the code point: U+3042 takes the three-byte branch and
// becomes E3 81 82. Surrogates are not checked for here; Utf16ToUtf8 replaces lone ones before it
// calls.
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

// Needs *pos inside the text. It moves at least one byte on whatever it finds, which is what lets
// the callers' loops end. A bad pair uses up only its lead byte, so the second byte is tried again
// as a character of its own: a lead byte followed by a newline gives -1 and then the newline.
std::int32_t cp932::DecodeNext(std::string_view text, std::size_t* pos) {
    auto lead = static_cast<unsigned char>(text[*pos]);
    ++*pos;
    if (kSingleByte[lead] != kNotSingle) {
        return kSingleByte[lead];
    }
    int row = kLeadRow[lead];
    // Either the byte starts nothing, or it is a lead byte with no text left after it.
    if (row < 0 || *pos >= text.size()) {
        return -1;
    }
    int trail = static_cast<unsigned char>(text[*pos]);
    if (trail < kTrailMin || trail > kTrailMax) {
        return -1;
    }
    // The table is flat, with kTrailCount entries to a row; 0 marks a pair that has no character.
    std::uint16_t c = kDoubleByte[row * kTrailCount + (trail - kTrailMin)];
    if (c == 0) {
        return -1;
    }
    ++*pos;
    return c;
}

// The binary search relies on kEncodings being sorted by ascending code point. When the character
// has no encoding, out is left untouched and the caller chooses the substitute.
bool cp932::Encode(char32_t codePoint, std::string* out) {
    const Encoding* end = kEncodings + kEncodingCount;
    const Encoding* e =
        std::lower_bound(kEncodings, end, codePoint,
                         [](const Encoding& entry, char32_t c) { return entry.codePoint < c; });
    if (e == end || e->codePoint != codePoint) {
        return false;
    }
    // A value above 0xFF is a pair, written lead byte first: 0x82A0 goes out as 82 A0.
    if (e->bytes > 0xFF) {
        out->push_back(static_cast<char>(e->bytes >> 8));
    }
    out->push_back(static_cast<char>(e->bytes & 0xFF));
    return true;
}

std::string Cp932ToUtf8(std::string_view cp932) {
    std::string out;
    // A double-byte character grows from two bytes to at most three, hence the 3/2. Half-width
    // katakana grow from one to three, so this is an estimate and the string may still have to
    // grow.
    out.reserve(cp932.size() * 3 / 2 + 4);
    std::size_t pos = 0;
    while (pos < cp932.size()) {
        std::int32_t c = cp932::DecodeNext(cp932, &pos);
        AppendUtf8(c < 0 ? kReplacement : static_cast<char32_t>(c), &out);
    }
    return out;
}

// False means at least one character became '?'; the converted text is complete either way.
bool Utf16ToCp932(std::u16string_view utf16, std::string* cp932) {
    cp932->clear();
    cp932->reserve(utf16.size() * 2);
    bool exact = true;
    std::size_t at = 0;
    while (at < utf16.size()) {
        char32_t c = utf16[at++];
        // Joins a high and a low surrogate: D842 DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 =
        // U+20BB7. Without this, one character would turn into two question marks.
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
    // Enough for any input: a single unit needs at most three bytes, and a surrogate pair needs
    // four for its two units.
    out.reserve(utf16.size() * 3);
    std::size_t at = 0;
    while (at < utf16.size()) {
        char32_t c = utf16[at++];
        if (c >= 0xD800 && c <= 0xDBFF && at < utf16.size() && utf16[at] >= 0xDC00 &&
            utf16[at] <= 0xDFFF) {
            // Reached only by a surrogate that found no partner; the unit after it has not been
            // consumed and is read next.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[at++] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(c, &out);
    }
    return out;
}

}  // namespace kestrin::platform

namespace {

constexpr std::size_t kWsprintfLimit = 1024;  // bytes written at most, terminator included

// Collects wsprintfA's output and silently drops what goes past the limit. It knows nothing of the
// real size of the caller's buffer, which must have room for the result.
class BoundedWriter {
public:
    explicit BoundedWriter(char* buffer) : buffer_(buffer) {}
    void Put(char c) {
        // Stops at 1023 characters, so index 1023 is always left for the terminator.
        if (length_ + 1 < kWsprintfLimit) {
            buffer_[length_++] = c;
        }
    }
    void Repeat(char c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(c);
        }
    }
    void Append(const char* text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(text[i]);
        }
    }
    // Returns the characters stored, without the terminator. Text that was cut gives 1023, not the
    // length it would have had.
    int Finish() {
        buffer_[length_] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* buffer_;
    std::size_t length_ = 0;
};

// One parsed % sequence. hasPrecision tells "%.0d" from "%d", which a precision of 0 alone could
// not.
struct Conversion {
    bool left = false;
    bool zero = false;
    bool alternate = false;
    std::size_t width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
};

// Writes body with sign/prefix, padded to the conversion's width.
void Emit(BoundedWriter& out, const Conversion& conversion, const char* prefix, const char* digits,
          std::size_t digitCount) {
    std::size_t prefixLength = std::strlen(prefix);
    std::size_t zeros = 0;
    // For numbers the precision is a minimum digit count: 42 under "%.5d" gets three zeros and
    // becomes 00042.
    if (conversion.hasPrecision && conversion.precision > digitCount) {
        zeros = conversion.precision - digitCount;
    }
    std::size_t total = prefixLength + zeros + digitCount;
    // The width covers sign, zeros and digits together: -42 under "%8.5d" is 1 + 3 + 2 = 6 long,
    // so two spaces go in front.
    std::size_t pad = conversion.width > total ? conversion.width - total : 0;
    if (!conversion.left && !(conversion.zero && !conversion.hasPrecision)) {
        out.Repeat(' ', pad);
    }
    out.Append(prefix, prefixLength);
    // Zero padding goes between the sign and the digits, so "%05d" turns -42 into -0042. Left
    // alignment or a precision switches it off.
    if (!conversion.left && conversion.zero && !conversion.hasPrecision) {
        out.Repeat('0', pad);
    }
    out.Repeat('0', zeros);
    out.Append(digits, digitCount);
    if (conversion.left) {
        out.Repeat(' ', pad);
    }
}

// Writes no terminator and returns the count. The do loop makes 0 come out as "0", and the 20
// decimal digits of the largest 64-bit value fit both arrays.
std::size_t ToDigits(unsigned long long value, unsigned base, bool upper, char* digits) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[32];
    std::size_t n = 0;
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) {
        digits[i] = reversed[n - 1 - i];
    }
    return n;
}

}  // namespace

// Returns the number of UTF-16 units, or 0 on failure. An outSize of 0 only asks for the length.
// With an explicit size, zero bytes inside the text are converted like others and no terminator is
// added.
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
    // Everything is decoded here first, so that neither bad input under MB_ERR_INVALID_CHARS nor a
    // short buffer leaves half a result in out.
    std::u16string units;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::int32_t c = DecodeNext(bytes, &pos);
        if (c < 0) {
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
    if (outSize == 0) {
        return needed;
    }
    if (needed > outSize) {
        return 0;  // nothing is written into a buffer that is too small
    }
    std::copy(units.begin(), units.end(), out);
    return needed;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    if (buffer == nullptr) {
        return 0;
    }
    BoundedWriter out(buffer);
    if (format == nullptr) {
        return out.Finish();
    }
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        const char* start = p;
        ++p;
        Conversion conversion;
        // Flags may come in any order and repeat. A '0' counts as a flag only before the width
        // starts: in "%10d" the 1 ends this loop and the 0 belongs to the width.
        for (;; ++p) {
            if (*p == '-') {
                conversion.left = true;
            } else if (*p == '0') {
                conversion.zero = true;
            } else if (*p == '#') {
                conversion.alternate = true;
            } else {
                break;
            }
        }
        while (*p >= '0' && *p <= '9') {
            // Clamped after each digit, so a long run of digits cannot overflow; nothing wider
            // than the limit would fit in the output anyway.
            conversion.width = std::min<std::size_t>(
                conversion.width * 10 + static_cast<std::size_t>(*p - '0'), kWsprintfLimit);
            ++p;
        }
        if (*p == '.') {
            // Set even when no digits follow, so "%.d" means a precision of 0.
            conversion.hasPrecision = true;
            ++p;
            while (*p >= '0' && *p <= '9') {
                conversion.precision = std::min<std::size_t>(
                    conversion.precision * 10 + static_cast<std::size_t>(*p - '0'), kWsprintfLimit);
                ++p;
            }
        }
        bool isLong = false;
        bool isShort = false;
        if (*p == 'l') {
            isLong = true;
            ++p;
        } else if (*p == 'h') {
            isShort = true;
            ++p;
        }
        char digits[32];
        switch (*p) {
            case 'd':
            case 'i': {
                long long value = isLong ? va_arg(args, long) : va_arg(args, int);
                // A short is passed as an int, so the full int is read and then narrowed: 70000
                // under "%hd" prints 4464.
                if (isShort) {
                    value = static_cast<short>(value);
                }
                // Negated as unsigned, because the most negative value has no positive counterpart
                // in its own type.
                unsigned long long magnitude = value < 0
                                                   ? 0ULL - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
                // Zero with a precision of 0 prints no digits at all, though the width still
                // applies.
                std::size_t n = (conversion.hasPrecision && conversion.precision == 0 && value == 0)
                                    ? 0
                                    : ToDigits(magnitude, 10, false, digits);
                Emit(out, conversion, value < 0 ? "-" : "", digits, n);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long value =
                    isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
                if (isShort) {
                    value = static_cast<unsigned short>(value);
                }
                unsigned base = *p == 'u' ? 10 : 16;
                std::size_t n = (conversion.hasPrecision && conversion.precision == 0 && value == 0)
                                    ? 0
                                    : ToDigits(value, base, *p == 'X', digits);
                const char* prefix = "";
                // "%#x" writes 255 as 0xff but 0 as a plain 0, and %u ignores the flag.
                if (conversion.alternate && base == 16 && value != 0) {
                    prefix = *p == 'X' ? "0X" : "0x";
                }
                Emit(out, conversion, prefix, digits, n);
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                // The length is given as 1, so even a zero character is written and counted.
                Emit(out, conversion, "", &c, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (text == nullptr) {
                    text = "(null)";
                }
                std::size_t n = 0;
                while (text[n] != '\0' && (!conversion.hasPrecision || n < conversion.precision)) {
                    ++n;
                }
                // In Emit a precision means leading zeros, so it is cleared once it has limited n.
                // Otherwise "%.5s" would print "ab" as 000ab.
                Conversion plain = conversion;
                plain.hasPrecision = false;
                plain.zero = false;
                Emit(out, plain, "", text, n);
                break;
            }
            case '%':
                out.Put('%');
                break;
            case '\0':
                // A lone '%' at the end: written as it stands.
                out.Append(start, static_cast<std::size_t>(p - start));
                // Steps back so that the loop's own ++p lands on the terminator again and ends
                // there, not beyond it.
                --p;
                break;
            default:
                // An unknown conversion consumes no argument and is written as it stands.
                out.Append(start, static_cast<std::size_t>(p - start + 1));
                break;
        }
    }
    va_end(args);
    return out.Finish();
}
