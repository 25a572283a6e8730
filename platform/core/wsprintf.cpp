// wsprintfA, cut to what programs on this layer use: "%d" with the flags '-' and '0' and a field
// width (the title's "FPS:%3d"), and "%%". Any other conversion is refused with a diagnostic: it
// and the rest of the format are written as they stand and no further argument is read, since
// reading one as the wrong type would be undefined. At most 1024 bytes are written, the
// terminating zero included, as on the desktop.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kLimit = 1024;  // bytes written at most, terminator included

class BoundedWriter {
public:
    explicit BoundedWriter(char* buffer) : buffer_(buffer) {}
    void Put(char c) {
        if (length_ + 1 < kLimit) {
            buffer_[length_++] = c;
        }
    }
    void Repeat(char c, std::size_t count) {
        for (std::size_t i = 0; i < count && length_ + 1 < kLimit; ++i) {
            Put(c);
        }
    }
    void Append(const char* text) {
        for (; *text != '\0' && length_ + 1 < kLimit; ++text) {
            Put(*text);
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

// "%d": the sign, then the digits, padded to `width` with spaces on the left (or the right with
// '-'), or with zeros after the sign with '0'.
void PutDecimal(BoundedWriter& out, int value, bool left, bool zero, std::size_t width) {
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    char digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const std::size_t length = n + (value < 0 ? 1 : 0);
    const std::size_t pad = width > length ? width - length : 0;
    if (!left && !zero) {
        out.Repeat(' ', pad);
    }
    if (value < 0) {
        out.Put('-');
    }
    if (!left && zero) {
        out.Repeat('0', pad);
    }
    while (n > 0) {
        out.Put(digits[--n]);
    }
    if (left) {
        out.Repeat(' ', pad);
    }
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
        const char* start = p++;
        if (*p == '%') {
            out.Put('%');
            continue;
        }
        bool left = false;
        bool zero = false;
        for (; *p == '-' || *p == '0'; ++p) {
            (*p == '-' ? left : zero) = true;
        }
        std::size_t width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(*p - '0'), kLimit);
        }
        if (*p == 'd') {
            PutDecimal(out, va_arg(args, int), left, zero, width);
            continue;
        }
        if (*p != '\0') {  // a lone '%' at the end is just written
            kestrin::platform::LogOnce(
                std::string("wsprintfA:") + *p,
                std::string("wsprintfA offers %d (flags - and 0, a width) and %%; the format \"") +
                    format + "\" asks for more and is written as it stands from its '%" + *p +
                    "' on");
        }
        out.Append(start);
        break;
    }
    va_end(args);
    return out.Finish();
}
