// The core's CP932 tables against glibc's iconv "CP932": every byte, every byte pair, every code
// point, so the generated tables cannot drift from the converter the desktop build grew up with.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/core/cp932.h"

namespace {

using kestrin::platform::Cp932ToUtf8;

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The rule the core has always applied through iconv: convert, and for a byte sequence iconv
// refuses, one U+FFFD for its first byte and go on with the next.
std::string ThroughIconv(iconv_t cd, const std::string& cp932) {
    std::string out;
    const char* in = cp932.data();
    std::size_t inLeft = cp932.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char buffer[64];
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t r = iconv(cd, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        text += b;
    }
    return text;
}

TEST(Cp932TableTest, DecodesEveryByteAndBytePairAsIconvDoes) {
    Iconv decode("UTF-8", "CP932");
    ASSERT_TRUE(decode.ok()) << "this C library has no CP932 to compare with";
    int mismatches = 0;
    auto check = [&](const std::string& cp932) {
        std::string want = ThroughIconv(decode.get(), cp932);
        std::string got = Cp932ToUtf8(cp932);
        if (got != want && ++mismatches <= 10) {
            ADD_FAILURE() << "bytes " << Hex(cp932) << ": iconv gives " << Hex(want)
                          << ", the table " << Hex(got);
        }
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    // A lead byte whose trail is itself a lead: the pair fails, the second byte starts afresh.
    check("\x81\x81\x40");
    EXPECT_EQ(mismatches, 0);
}

TEST(Cp932TableTest, EncodesEveryCodePointAsIconvDoes) {
    Iconv encode("CP932", "UTF-32LE");
    ASSERT_TRUE(encode.ok()) << "this C library has no CP932 to compare with";
    int mismatches = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF), 0, 0};
        char out[8];
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = sizeof in;
        std::size_t outLeft = sizeof out;
        iconv(encode.get(), nullptr, nullptr, nullptr, nullptr);
        std::string want;
        bool known =
            iconv(encode.get(), &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
        if (known) {
            want.assign(out, static_cast<std::size_t>(outPtr - out));
        }
        std::string got;
        bool encoded = kestrin::platform::cp932::Encode(c, &got);
        if ((encoded != known || got != want) && ++mismatches <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << ": iconv gives "
                          << (known ? Hex(want) : "nothing") << ", the table "
                          << (encoded ? Hex(got) : "nothing");
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
