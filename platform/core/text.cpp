// Code page 932 to UTF-8, and wsprintfA.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/core/state.h"

namespace kestrin::platform {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// One converter for the process; iconv keeps no state between our calls in a stateless encoding.
iconv_t Converter() {
    static iconv_t converter = iconv_open("UTF-8", "CP932");
    return converter;
}

// Without the converter (a C library without CP932), ASCII still reads and the rest is U+FFFD.
std::string AsciiOnly(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        } else {
            out += kReplacement;
        }
    }
    return out;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view cp932) {
    iconv_t cd = Converter();
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        core::LogOnce("Cp932ToUtf8:iconv",
                      "the C library cannot convert CP932; non-ASCII text shows as U+FFFD");
        return AsciiOnly(cp932);
    }
    std::string out;
    out.reserve(cp932.size() * 3 / 2 + 4);
    const char* in = cp932.data();
    std::size_t inLeft = cp932.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            continue;  // the buffer was full; go on
        }
        // EILSEQ (a byte sequence CP932 does not have) or EINVAL (a lead byte at the end): one
        // replacement character for the offending byte, then carry on after it.
        out += kReplacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace kestrin::platform

namespace {

constexpr std::size_t kWsprintfLimit = 1024;  // bytes written at most, terminator included

class BoundedWriter {
public:
    explicit BoundedWriter(char* buffer) : buffer_(buffer) {}
    void Put(char c) {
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
    int Finish() {
        buffer_[length_] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* buffer_;
    std::size_t length_ = 0;
};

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
    if (conversion.hasPrecision && conversion.precision > digitCount) {
        zeros = conversion.precision - digitCount;
    }
    std::size_t total = prefixLength + zeros + digitCount;
    std::size_t pad = conversion.width > total ? conversion.width - total : 0;
    if (!conversion.left && !(conversion.zero && !conversion.hasPrecision)) {
        out.Repeat(' ', pad);
    }
    out.Append(prefix, prefixLength);
    if (!conversion.left && conversion.zero && !conversion.hasPrecision) {
        out.Repeat('0', pad);
    }
    out.Repeat('0', zeros);
    out.Append(digits, digitCount);
    if (conversion.left) {
        out.Repeat(' ', pad);
    }
}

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
            conversion.width = std::min<std::size_t>(
                conversion.width * 10 + static_cast<std::size_t>(*p - '0'), kWsprintfLimit);
            ++p;
        }
        if (*p == '.') {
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
                if (isShort) {
                    value = static_cast<short>(value);
                }
                unsigned long long magnitude = value < 0
                                                   ? 0ULL - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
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
                if (conversion.alternate && base == 16 && value != 0) {
                    prefix = *p == 'X' ? "0X" : "0x";
                }
                Emit(out, conversion, prefix, digits, n);
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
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
