// Text: CP932 decoding (with bytes that do not convert), UTF-16 to CP932 encoding (with characters
// CP932 lacks), CP932 to UTF-16 through MultiByteToWideChar, UTF-16 to UTF-8, and wsprintfA's
// formats, refusals and bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

using kestrin::platform::Cp932ToUtf8;
using kestrin::platform::Utf16ToCp932;
using kestrin::platform::Utf16ToUtf8;

// Checks the conversions between code page 932, UTF-16 and UTF-8 and the formatting of wsprintfA,
// mostly with tables of inputs and expected bytes. Each conversion is tried with input that has no
// counterpart: decoding gives U+FFFD, while encoding gives a question mark and returns false. The
// calls that write into a caller's buffer are also checked for what they leave alone, so those
// buffers are filled with a marker first.
TEST(Cp932Test, DecodesTheProgramsTextsAndReplacesWhatDoesNotConvert) {
    struct Case {
        const char* name;
        std::string cp932;
        std::string utf8;
    };
    // In "a\x81\x20z" the lead byte 0x81 cannot take 0x20 as its trail, so it alone is replaced
    // and the space is decoded for itself. A lead byte at the end gives one replacement.
    const Case cases[] = {
        {"ascii", "FPS: 60", "FPS: 60"},
        {"empty", "", ""},
        // ファイル(&F)
        {"katakana and mnemonic", "\x83\x74\x83\x40\x83\x43\x83\x8b(&F)",
         "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB(&F)"},
        // ＭＳ Ｐゴシック: full-width letters are where CP932 and plain Shift-JIS agree ...
        {"font face", "\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e",
         "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},
        // ... while 0x5C stays a backslash and NEC row 13 (①) exists only in CP932.
        {"cp932 specifics", "\\\x87\x40", "\\\xE2\x91\xA0"},
        {"half-width katakana", "\xb6", "\xEF\xBD\xB6"},
        {"invalid trail byte", "a\x81\x20z", "a\xEF\xBF\xBD z"},
        {"undefined single byte", "\xa0x", "\xEF\xBF\xBDx"},
        {"lead byte at the end", "ab\x82", "ab\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8);
    }
    // Long input goes through the converter's buffer more than once.
    std::string longText(5000, '\0');
    for (std::size_t i = 0; i < longText.size(); i += 2) {
        longText[i] = '\x82';
        longText[i + 1] = '\xa0';  // あ
    }
    // 5000 bytes are 2500 two-byte characters, and each takes three bytes in UTF-8. The size and
    // the last character show that nothing is lost or split where the buffer is refilled.
    std::string decoded = Cp932ToUtf8(longText);
    EXPECT_EQ(decoded.size(), 2500u * 3u);
    EXPECT_EQ(decoded.substr(decoded.size() - 3), "\xE3\x81\x82");
}

TEST(Utf16ToCp932Test, EncodesWhatCp932HasAndMarksTheRestWithQuestionMarks) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string cp932;
        bool exact;
    };
    const Case cases[] = {
        {"empty", u"", "", true},
        {"ascii and backslash", u"OK \\ ~", "OK \\ ~", true},
        {"the program's texts",
         u"\u30a2\u30d7\u30ea\u30b1\u30fc\u30b7\u30e7\u30f3\u306e\u7d42\u4e86(&X)",
         "\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56\x83\x87\x83\x93\x82\xcc\x8f\x49\x97\xb9("
         "&X)",
         true},
        {"trail byte 0x5C", u"\u8868\u30bd", "\x95\x5c\x83\x5c", true},  // 表ソ
        {"cp932 specifics", u"\u2460\uff5e", "\x87\x40\x81\x60", true},  // ① and ～
        {"half-width katakana", u"\uff76", "\xb6", true},
        {"latin letter cp932 lacks", u"caf\u00e9!", "caf?!", false},
        {"pair of surrogates: one character", u"a\U0001F600b", "a?b", false},
        {"lone high surrogate", std::u16string{u'x', char16_t{0xD83D}, u'y'}, "x?y", false},
        {"lone low surrogate at the end", std::u16string{u'x', char16_t{0xDE00}}, "x?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content shows that the output is replaced and not appended to, even when the
        // input is empty.
        std::string out = "stale";
        EXPECT_EQ(Utf16ToCp932(c.utf16, &out), c.exact);
        EXPECT_EQ(out, c.cp932);
    }
}

TEST(MultiByteToWideCharTest, ConvertsCp932ToUtf16AndMeasures) {
    // "失敗", a line feed, a half-width katakana and NEC row 13 (①), then the terminator.
    const char text[] = "\x8e\xb8\x94\x73\n\xb6\x87\x40";
    const std::u16string expected(u"\u5931\u6557\n\uFF76\u2460", 6);
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, nullptr, 0), 6);
    WCHAR out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    ASSERT_EQ(MultiByteToWideChar(932, 0, text, -1, out, 8), 6);
    EXPECT_EQ(std::u16string(out, 6), expected);
    // CP_ACP is code page 932 here; an explicit length leaves the terminator out.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, 4, out, 8), 2);
    EXPECT_EQ(std::u16string(out, 2), u"\u5931\u6557");
    EXPECT_EQ(out[2], u'\n');  // the rest of the earlier result, untouched
    // A buffer of exactly the needed size takes the whole result, terminator included.
    std::fill(std::begin(out), std::end(out), u'#');
    ASSERT_EQ(MultiByteToWideChar(932, 0, text, -1, out, 6), 6);
    EXPECT_EQ(std::u16string(out, 6), expected);
    EXPECT_EQ(out[6], u'#');
}

TEST(Cp932Test, TextEndingAfterALeadByteReadsNothingPastItsLength) {
    // In memory the lead byte 0x82 is followed by 0xA0, which would make あ; the given length
    // ends before it, so the lead byte alone is a bad byte.
    const char memory[] = "ab\x82\xa0";
    EXPECT_EQ(Cp932ToUtf8(std::string_view(memory, 3)), "ab\xEF\xBF\xBD");
    WCHAR out[4];
    std::fill(std::begin(out), std::end(out), u'#');
    ASSERT_EQ(MultiByteToWideChar(932, 0, memory, 3, out, 4), 3);
    EXPECT_EQ(std::u16string(out, 3), u"ab\uFFFD");
    EXPECT_EQ(out[3], u'#');
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, memory, 3, out, 4), 0);
}

TEST(MultiByteToWideCharTest, BadBytesAndBadArguments) {
    WCHAR out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    // A trail byte that does not fit becomes U+FFFD and decoding goes on with it.
    ASSERT_EQ(MultiByteToWideChar(932, 0, "a\x81\x20z", 4, out, 8), 4);
    EXPECT_EQ(std::u16string(out, 4), u"a\uFFFD z");
    // With this flag the same bytes make the whole call fail instead of giving U+FFFD.
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x81\x20z", 4, out, 8), 0);
    struct Case {
        const char* name;
        UINT codePage;
        DWORD flags;
        const char* text;
        int size;
        WCHAR* out;
        int outSize;
    };
    // In the last row "abc" with its terminator needs four units and the buffer is given as three,
    // so the call returns 0 and not a shortened text.
    const Case cases[] = {
        {"another code page", 1252, 0, "abc", -1, out, 8},
        {"unknown flag", 932, 0x100, "abc", -1, out, 8},
        {"no text", 932, 0, nullptr, -1, out, 8},
        {"empty by length", 932, 0, "abc", 0, out, 8},
        {"negative length", 932, 0, "abc", -2, out, 8},
        {"no buffer", 932, 0, "abc", -1, nullptr, 8},
        {"buffer too small", 932, 0, "abc", -1, out, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for each case so that a write by one cannot hide in the next.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.text, c.size, c.out, c.outSize), 0);
        EXPECT_EQ(out[0], u'#');  // nothing written
    }
}

TEST(Utf16ToUtf8Test, PairsBecomeOneCharacterAndLoneHalvesReplacement) {
    EXPECT_EQ(Utf16ToUtf8(u"OK \u30D0"), "OK \xE3\x83\x90");  // バ
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // Only the lone half is replaced; the x after it is kept, not taken as the missing second
    // half.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

// wsprintfA into a buffer, as a string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char b[1100];
    wsprintfA(b, format, args...);
    return b;
}

TEST(WsprintfTest, FormatsDecimalsLikeTheDesktop) {
    struct Case {
        std::string want;
        std::string got;
    };
    const Case cases[] = {
        {"FPS: 60", Format("FPS:%3d", 60)},
        {"FPS:  7", Format("FPS:%3d", 7)},
        {"FPS:1234", Format("FPS:%3d", 1234)},
        {"-5|-5  |-0005|0", Format("%d|%-4d|%05d|%d", -5, -5, -5, 0)},
        {"-2147483648 2147483647", Format("%d %d", INT_MIN, INT_MAX)},
        {"100% 3", Format("100%% %d", 3)},
        {"end %", Format("end %")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
    char b[8];
    EXPECT_EQ(wsprintfA(b, "%3d", 5), 3);
}

// Only %d and %% are offered: from any other conversion on, the format is written as it stands,
// no argument after it is read (one of another type would be read wrongly), and it is said once.
TEST(WsprintfTest, OtherConversionsAreWrittenAsTheyStandAndSaid) {
    kestrin::headless::Reset();
    EXPECT_EQ(Format("%d %s %d", 1, "x", 2), "1 %s %d");
    EXPECT_EQ(Format("[%x]", 255u), "[%x]");
    EXPECT_EQ(Format("%.3d", 7), "%.3d");
    const std::vector<std::string> notes = kestrin::headless::Diagnostics();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("wsprintfA"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("%s"), std::string::npos) << notes[0];
}

TEST(WsprintfTest, NeverWritesMoreThan1024Bytes) {
    char b[2048];
    std::memset(b, 'X', sizeof b);
    std::string wide(3000, 'a');
    EXPECT_EQ(wsprintfA(b, wide.c_str()), 1023);
    EXPECT_EQ(b[1023], '\0');
    EXPECT_EQ(b[1024], 'X');
    std::memset(b, 'X', sizeof b);
    EXPECT_EQ(wsprintfA(b, "%2000d", 1), 1023);  // padding is bounded too
    EXPECT_EQ(b[1024], 'X');
    EXPECT_EQ(wsprintfA(nullptr, "x"), 0);
}

}  // namespace
