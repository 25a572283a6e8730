// Reading compiled resource files: each format on a small hand-built file, the choice between
// languages, and damaged files refused with a message that says what is wrong, adding nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/resources.h"

namespace {

using kestrin::platform::IconGroup;
using kestrin::platform::ReadResourceFile;
using kestrin::platform::ResourceTable;

// Little-endian byte builder behind the hand-built resources here. The appending methods return
// *this, so one chain reads like the field list of the format it writes. Nothing is checked: a
// wrong field width or order simply shifts what follows, which makes the chains themselves the
// description of the layout.
class Bytes {
public:
    // Keeps the low 8 bits and drops the rest without complaint. IconGroupOf depends on that: a
    // side of 256 comes out as the byte 0.
    Bytes& U8(unsigned v) {
        data.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first, so 0x0411 is stored as 11 04. Bits above the 16th are masked off.
    Bytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // Writes the UTF-16 units followed by a terminating zero, so "OK" takes 6 bytes and an empty
    // text 2. StringBlock does not use it, because its texts are counted and have no terminator.
    Bytes& Text(const std::u16string& text) {
        for (char16_t c : text) {
            U16(c);
        }
        return U16(0);
    }
    // Resource formats allow a number where a text could stand; the leading 0xFFFF tells the
    // reader that a number follows. It takes 4 bytes in total.
    Bytes& Ordinal(unsigned id) { return U16(0xFFFF).U16(id); }
    // Pads relative to the start of this buffer, not of the finished file. The two agree as long
    // as the buffer is later placed at a multiple of 4, which ResFile sees to.
    Bytes& Align4() {
        while (data.size() % 4 != 0) {
            U8(0);
        }
        return *this;
    }
    Bytes& Append(const std::vector<std::uint8_t>& more) {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<std::uint8_t> data;
};

// One entry for ResFile, filled by position in the tests: type, number, data, then optionally
// language and name. The default language is 0x0411, so samples that leave it out all compete on
// equal terms.
struct Resource {
    unsigned type;
    unsigned id;
    std::vector<std::uint8_t> data;
    unsigned language = 0x0411;
    std::u16string name = u"";  // set: named instead of numbered
};

// The .res layout: the empty entry, then each resource's header and data on 4-byte boundaries.
std::vector<std::uint8_t> ResFile(const std::vector<Resource>& resources) {
    Bytes file;
    // The empty entry is 32 bytes: data size 0, header size 32, type 0, name 0 and 16 bytes of
    // zero fields. The first real resource therefore starts at byte 32, an offset the structure
    // tests patch directly.
    file.U32(0).U32(32).Ordinal(0).Ordinal(0).U32(0).U16(0).U16(0).U32(0).U32(0);
    for (const Resource& r : resources) {
        Bytes header;
        header.Ordinal(r.type);
        if (r.name.empty()) {
            header.Ordinal(r.id);
        } else {
            // A text can end off a 4-byte boundary: with the 4-byte type, "MAIN" ends at 14 and
            // needs 2 bytes of padding. A number keeps the header aligned by itself.
            header.Text(r.name);
        }
        // After the padding come data version, memory flags, language, version and
        // characteristics, 16 bytes in all. The two size fields ahead of this buffer take 8 bytes,
        // so aligning within the buffer also aligns within the file.
        header.Align4().U32(0).U16(0x1030).U16(r.language).U32(0).U32(0);
        // The data size is the unpadded length, while the next entry starts on the following
        // 4-byte boundary. The header size counts its own two size fields, hence the 8: a numbered
        // resource gives 8 + 24 = 32.
        file.U32(static_cast<std::uint32_t>(r.data.size()))
            .U32(static_cast<std::uint32_t>(8 + header.data.size()))
            .Append(header.data)
            .Append(r.data)
            .Align4();
    }
    return file.data;
}

// A string block of 16 counted texts; unlisted entries are absent (count 0).
std::vector<std::uint8_t> StringBlock(const std::vector<std::pair<int, std::u16string>>& texts) {
    Bytes b;
    // All 16 slots are written in order whatever the order of the list, since an entry's position
    // is what gives a string its number. If an index is listed twice, the later text wins.
    for (int i = 0; i < 16; ++i) {
        std::u16string text;
        for (const auto& [index, t] : texts) {
            if (index == i) {
                text = t;
            }
        }
        // The count is in UTF-16 units, not bytes, and no zero follows the text. Block 1 of the
        // sample is thus 16 counts of 2 bytes plus 8 characters, 48 bytes.
        b.U16(static_cast<unsigned>(text.size()));
        for (char16_t c : text) {
            b.U16(c);
        }
    }
    return b.data;
}

// Menu item flags: kPopup opens a nested list and kEnd marks the last item of the list it stands
// in. An item with kPopup has no command id, so its text follows the flags at once.
constexpr unsigned kPopup = 0x10;
constexpr unsigned kEnd = 0x80;

// ファイル(&F) ▸ E&xit, 開く ▸ [サブ ▸ Deep]; ヘルプ(&H) ▸ About.
std::vector<std::uint8_t> SampleMenu() {
    Bytes b;
    // Version 0 and no extra header bytes. The MENUEX case overwrites the first of these words
    // with 1.
    b.U16(0).U16(0);
    b.U16(kPopup).Text(u"ファイル(&F)");
    b.U16(0).U16(105).Text(u"E&xit");
    // This popup is the last entry of the first menu, and the one after it the last entry of this
    // one. When "Deep" ends its own list, three lists close together, and the next item is back at
    // the top level.
    b.U16(kPopup | kEnd).Text(u"開く");
    b.U16(kPopup | kEnd).Text(u"サブ");
    b.U16(kEnd).U16(7).Text(u"Deep");
    b.U16(kPopup | kEnd).Text(u"ヘルプ(&H)");
    // These last 16 bytes are flags, id and 12 bytes of text. The case that drops 12 bytes leaves
    // an item whose text is missing entirely.
    b.U16(kEnd).U16(104).Text(u"About");
    return b.data;
}

std::vector<std::uint8_t> SampleAccelerators() {
    Bytes b;
    // An entry is four words, 8 bytes, the last word being padding. Entry 2 thus starts at byte 8
    // and entry 3 at byte 16, where the damaged cases change the flags.
    b.U16(0x10).U16('?').U16(104).U16(0);         // Alt+?
    b.U16(0x02).U16('q').U16(7).U16(0);           // q, "no invert" has no effect here
    b.U16(0x10 | 0x80).U16('/').U16(104).U16(0);  // Alt+/, the last
    return b.data;
}

// A DIALOG template with a font and three controls: an icon (class by name, text a resource
// number), a static text with IDC_STATIC and two bytes of creation data, and a button by atom.
std::vector<std::uint8_t> SampleDialog() {
    Bytes b;
    // Style and extended style take 8 bytes, which puts the control count at byte 8. The count has
    // to match the controls written below.
    b.U32(WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT).U32(0x8).U16(3);
    // The position is stored as 16-bit words: -5 becomes 0xFFFB and must come back negative.
    b.U16(static_cast<unsigned>(-5) & 0xFFFF).U16(17).U16(230).U16(75);
    // The menu word is at byte 18, the class word at byte 20 and the caption at byte 22. The point
    // size and font name are present because the style includes DS_SETFONT.
    b.U16(0).U16(0).Text(u"バージョン情報").U16(9).Text(u"System");
    // Controls start on 4-byte boundaries. The font name ends at byte 54, so the first control
    // starts at 56; the later two are also preceded by 2 bytes of padding, moving from 94 to 96
    // and from 146 to 148.
    b.Align4().U32(SS_ICON | WS_CHILD | WS_VISIBLE).U32(0).U16(14).U16(9).U16(16).U16(16).U16(2);
    b.Text(u"Static").Ordinal(70).U16(0);
    b.Align4().U32(WS_CHILD | WS_VISIBLE).U32(0x20).U16(49).U16(10).U16(119).U16(8).U16(0xFFFF);
    // The creation data count of 2 covers the two bytes after it and not the count itself. A
    // reader that ignored them would look for the third control in the wrong place.
    b.Ordinal(0x82).Text(u"kestrin 1.0").U16(2).U8(0xAA).U8(0xBB);
    b.Align4().U32(BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE).U32(0).U16(195).U16(6).U16(30);
    // The button ends with 4 bytes of class, 6 of text and 2 of creation data count. Its class
    // atom is therefore 10 bytes before the end and the count 2 bytes before it, as the damaged
    // cases assume.
    b.U16(11).U16(IDOK).Ordinal(0x80).Text(u"OK").U16(0);
    return b.data;
}

// One icon image as a DIB: `rows` are top-down, one value per pixel (a palette index, or a
// 0xAARRGGBB colour at 32 bits); `mask` rows top-down, '1' where the AND bit is set.
std::vector<std::uint8_t> Dib(int bits, const std::vector<std::uint32_t>& palette, bool fullPalette,
                              const std::vector<std::vector<std::uint32_t>>& rows,
                              const std::vector<std::string>& mask) {
    // Width comes from the first row, so there must be at least one row, and the other rows and
    // the mask must be at least as wide.
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows[0].size());
    Bytes b;
    // The header states twice the image height because it counts the colour rows and the mask rows
    // together: an image of 2 rows says 4.
    b.U32(40).U32(static_cast<std::uint32_t>(w)).U32(static_cast<std::uint32_t>(2 * h)).U16(1);
    b.U16(static_cast<unsigned>(bits)).U32(0).U32(0).U32(0).U32(0);
    // The palette count is at byte 32 of the header. Zero stands for the full palette of the
    // depth, so the 4-bit sample writes 0 and still supplies 16 colours.
    b.U32(fullPalette ? 0 : static_cast<std::uint32_t>(palette.size())).U32(0);
    for (std::uint32_t c : palette) {
        // Written little-endian, a 0xRRGGBB value becomes blue, green, red and a zero byte, which
        // is the palette entry layout of a DIB.
        b.U32(c & 0xFFFFFF);
    }
    // A DIB with positive height stores its bottom row first, so the top-down input is walked
    // backwards.
    for (int y = h - 1; y >= 0; --y) {
        // Rows are padded to 4 bytes. Three pixels at 4 bits are 12 bits, and (12 + 31) / 32 * 4
        // gives 4 bytes; at 32 bits they give 12.
        std::vector<std::uint8_t> row((static_cast<std::size_t>(w) * bits + 31) / 32 * 4, 0);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (bits == 32) {
                for (int k = 0; k < 4; ++k) {
                    row[static_cast<std::size_t>(4 * x + k)] = (v >> (8 * k)) & 0xFF;
                }
            } else if (bits == 8) {
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
            } else {
                // Two pixels share a byte, the left one in the high half: 15, 12, 0 becomes FC 00.
                // Depth 24 also takes this branch; its one use has all-zero pixels, so the row is
                // zeros of the right length.
                row[static_cast<std::size_t>(x / 2)] |=
                    static_cast<std::uint8_t>(v << (x % 2 ? 0 : 4));
            }
        }
        b.Append(row);
    }
    // The mask follows the complete colour rows, again bottom row first, at one bit per pixel with
    // its own 4-byte row padding. It is written for 32-bit images too.
    for (int y = h - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row((static_cast<std::size_t>(w) + 31) / 32 * 4, 0);
        for (int x = 0; x < w; ++x) {
            if (mask[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '1') {
                // The leftmost pixel is the highest bit: x = 1 sets 0x40.
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        b.Append(row);
    }
    return b.data;
}

// The four kinds of image, each 3 x 2: 4-bit and 8-bit (a 3-colour palette) with a masked pixel,
// 32-bit with alpha, and 32-bit whose alpha is all 0 so that the mask decides.
std::vector<std::vector<std::uint8_t>> SampleImages() {
    const std::vector<std::uint32_t> sixteen = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    return {
        Dib(4, sixteen, true, {{15, 12, 0}, {9, 0, 1}}, {"000", "010"}),
        Dib(8, {0x112233, 0x445566, 0x778899}, false, {{2, 1, 0}, {0, 0, 1}}, {"100", "000"}),
        Dib(32, {}, false, {{0xFF0000FF, 0x80FFFFFF, 0}, {0x01020304, 0xFFFFFFFF, 0}},
            {"001", "001"}),
        Dib(32, {}, false, {{0x00FF0000, 0x0000FF00, 0}, {0, 0, 0x00123456}}, {"001", "110"}),
    };
}

// Builds the directory that ties icon images together: a 6-byte head whose count is at byte 4,
// then 14 bytes per image. The sides given here are stated for every image listed and must match
// the images themselves, or the group is refused.
std::vector<std::uint8_t> IconGroupOf(const std::vector<std::pair<int, unsigned>>& bitsAndId,
                                      int w = 3, int h = 2) {
    Bytes b;
    b.U16(0).U16(1).U16(static_cast<unsigned>(bitsAndId.size()));
    for (const auto& [bits, id] : bitsAndId) {
        // The colour count byte is 16 for 4-bit images and 0 for the others. The 32-bit size field
        // on the next line is left 0, which the reader accepts.
        b.U8(static_cast<unsigned>(w)).U8(static_cast<unsigned>(h)).U8(bits == 4 ? 16 : 0).U8(0);
        b.U16(1).U16(static_cast<unsigned>(bits)).U32(0).U16(id);
    }
    return b.data;
}

// Every format once: what the malformed cases below start from.
std::vector<Resource> SampleResources() {
    const auto images = SampleImages();
    // The order matters: Find returns the first resource of a type, and some damaged cases index
    // directly, with r[1] as the 8-bit image, r[2] as the first 32-bit image and r[6] as string
    // block 1.
    return {
        {3, 1, images[0]},
        {3, 2, images[1]},
        {3, 3, images[2]},
        {3, 4, images[3]},
        {4, 50, SampleMenu()},
        {5, 60, SampleDialog()},
        {6, 1, StringBlock({{1, u"hello"}, {2, u"日本!"}})},
        {6, 7, StringBlock({{7, u"kestrin"}, {13, u"KESTRIN"}})},
        {6, 4096, StringBlock({{0, u"first of the last"}, {15, u"last"}})},
        {9, 50, SampleAccelerators()},
        {14, 70, IconGroupOf({{4, 1}, {8, 2}, {32, 3}, {32, 4}})},
    };
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the caller still gets a table, so most tests assert that their resource was found before
// looking inside it.
ResourceTable ReadOrFail(const std::vector<std::uint8_t>& file) {
    ResourceTable table;
    std::string error;
    EXPECT_TRUE(ReadResourceFile(file.data(), file.size(), table, &error)) << error;
    return table;
}

// A string's number is (block - 1) * 16 + index: block 7, index 13 is 96 + 13 = 109, and block
// 4096 begins at 65520.
TEST(ResourceFileTest, StringBlocksNumberTheirSixteenEntries) {
    const ResourceTable table = ReadOrFail(ResFile(SampleResources()));
    struct Case {
        unsigned id;
        const char* text;  // null: absent
    };
    const Case cases[] = {
        {1, "hello"},
        {2, "\x93\xfa\x96\x7b!"},  // 日本! in code page 932
        {0, nullptr},
        {3, nullptr},  // empty entries are absent
        {103, "kestrin"},
        {109, "KESTRIN"},  // block 7 holds 96 to 111
        {96, nullptr},
        {112, nullptr},
        {65520, "first of the last"},
        {65535, "last"},  // block 4096, the last there is
        {65521, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("string " + std::to_string(c.id));
        const std::string* text = table.FindString(c.id);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, c.text);
        }
    }
}

// Texts come back in code page 932 rather than UTF-16, hence the escaped bytes. The size checks
// are assertions because the lines after them index into the lists.
TEST(ResourceFileTest, MenuTemplateNestsPopupsUntilTheirLastItem) {
    const ResourceTable table = ReadOrFail(ResFile(SampleResources()));
    const auto* menu = table.FindMenu(50);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->entries.size(), 2u);
    const auto& file = menu->entries[0];
    EXPECT_TRUE(file.popup);
    EXPECT_EQ(file.text, "\x83\x74\x83\x40\x83\x43\x83\x8b(&F)");
    ASSERT_EQ(file.entries.size(), 2u);
    EXPECT_EQ(file.entries[0].text, "E&xit");
    EXPECT_EQ(file.entries[0].commandId, 105);
    EXPECT_FALSE(file.entries[0].popup);
    const auto& open = file.entries[1];
    EXPECT_TRUE(open.popup);
    EXPECT_EQ(open.text, "\x8a\x4a\x82\xad");  // 開く
    ASSERT_EQ(open.entries.size(), 1u);
    ASSERT_EQ(open.entries[0].entries.size(), 1u);
    EXPECT_EQ(open.entries[0].entries[0].text, "Deep");
    EXPECT_EQ(open.entries[0].entries[0].commandId, 7);
    const auto& help = menu->entries[1];
    EXPECT_EQ(help.text, "\x83\x77\x83\x8b\x83\x76(&H)");
    ASSERT_EQ(help.entries.size(), 1u);
    EXPECT_EQ(help.entries[0].commandId, 104);
}

TEST(ResourceFileTest, AcceleratorTableHoldsCharacterCodesWithOrWithoutAlt) {
    const ResourceTable table = ReadOrFail(ResFile(SampleResources()));
    const auto* accelerators = table.FindAccelerators(50);
    ASSERT_NE(accelerators, nullptr);
    ASSERT_EQ(accelerators->entries.size(), 3u);
    const kestrin::platform::Accelerator want[] = {
        {'?', true, 104}, {'q', false, 7}, {'/', true, 104}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(accelerators->entries[i].key, want[i].key) << i;
        EXPECT_EQ(accelerators->entries[i].alt, want[i].alt) << i;
        EXPECT_EQ(accelerators->entries[i].command, want[i].command) << i;
    }
}

// The same template covers both ways to name a class. A class given as text keeps its spelling,
// "Static", while atoms 0x82 and 0x80 come back as "STATIC" and "BUTTON".
TEST(ResourceFileTest, DialogTemplateReadsHeaderFontAndAlignedControls) {
    const ResourceTable table = ReadOrFail(ResFile(SampleResources()));
    const auto* dialog = table.FindDialog(60);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->style, WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    EXPECT_EQ(dialog->exStyle, 0x8u);
    EXPECT_EQ(dialog->x, -5);  // coordinates are signed
    EXPECT_EQ(dialog->y, 17);
    EXPECT_EQ(dialog->width, 230);
    EXPECT_EQ(dialog->height, 75);
    EXPECT_EQ(dialog->caption, "\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x8f\xee\x95\xf1");
    EXPECT_EQ(dialog->fontName, "System");
    EXPECT_EQ(dialog->fontPointSize, 9);
    ASSERT_EQ(dialog->controls.size(), 3u);

    struct Want {
        const char* className;
        std::uint32_t style;
        std::uint32_t exStyle;
        int id;
        const char* text;
        std::uint16_t iconGroup;
        int x, y, width, height;
    };
    // In the first control the number 70 in place of a text becomes the icon group, and the text
    // stays empty. In the second the id word 0xFFFF reads back as -1, the signed value of
    // IDC_STATIC.
    const Want want[] = {
        {"Static", SS_ICON | WS_CHILD | WS_VISIBLE, 0, 2, "", 70, 14, 9, 16, 16},
        {"STATIC", WS_CHILD | WS_VISIBLE, 0x20, -1, "kestrin 1.0", 0, 49, 10, 119, 8},
        {"BUTTON", BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE, 0, IDOK, "OK", 0, 195, 6, 30, 11},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const auto& c = dialog->controls[i];
        EXPECT_EQ(c.className, want[i].className);
        EXPECT_EQ(c.style, want[i].style);
        EXPECT_EQ(c.exStyle, want[i].exStyle);
        EXPECT_EQ(c.id, want[i].id);
        EXPECT_EQ(c.text, want[i].text);
        EXPECT_EQ(c.iconGroup, want[i].iconGroup);
        EXPECT_EQ(c.x, want[i].x);
        EXPECT_EQ(c.y, want[i].y);
        EXPECT_EQ(c.width, want[i].width);
        EXPECT_EQ(c.height, want[i].height);
    }

    // Without DS_SETFONT the template has no font fields.
    Bytes plain;
    plain.U32(WS_POPUP).U32(0).U16(0).U16(1).U16(2).U16(3).U16(4).U16(0).U16(0).Text(u"x");
    const ResourceTable other = ReadOrFail(ResFile({{5, 9, plain.data}}));
    ASSERT_NE(other.FindDialog(9), nullptr);
    EXPECT_EQ(other.FindDialog(9)->fontName, "");
    EXPECT_EQ(other.FindDialog(9)->fontPointSize, 0);
    EXPECT_TRUE(other.FindDialog(9)->controls.empty());
}

TEST(ResourceFileTest, IconImagesOfEveryDepthExpandToTopDownPixels) {
    const ResourceTable table = ReadOrFail(ResFile(SampleResources()));
    const IconGroup* group = table.FindIconGroup(70);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->images.size(), 4u);
    struct Want {
        int bits;
        int colours;
        std::vector<std::uint32_t> pixels;
    };
    // The first image shows palette and mask together: indices 15, 12, 0 become white, blue and
    // black, and the masked middle pixel of the second row becomes 0, fully transparent. Its
    // colour count is 16 although the header says 0; the second image's 3 is taken from its
    // header.
    const Want want[] = {
        {4, 16, {0xFFFFFFFF, 0xFF0000FF, 0xFF000000, 0xFFFF0000, 0x00000000, 0xFF800000}},
        {8, 3, {0x00000000, 0xFF445566, 0xFF112233, 0xFF112233, 0xFF112233, 0xFF445566}},
        // Alpha decides, the mask is not looked at; colours are kept as stored.
        {32, 0, {0xFF0000FF, 0x80FFFFFF, 0, 0x01020304, 0xFFFFFFFF, 0}},
        // No alpha anywhere: opaque where the mask is clear.
        {32, 0, {0xFFFF0000, 0xFF00FF00, 0, 0, 0, 0xFF123456}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        const auto& image = group->images[i];
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.bitDepth, want[i].bits);
        EXPECT_EQ(image.colourCount, want[i].colours);
        EXPECT_EQ(image.pixels, want[i].pixels);
    }
}

TEST(ResourceFileTest, PicksTheBestLanguageAndSkipsTypesItDoesNotRead) {
    std::vector<Resource> resources = {
        {6, 1, StringBlock({{1, u"English"}}), 0x0409},
        {6, 1, StringBlock({{1, u"日本語"}}), 0x0411},
        {6, 1, StringBlock({{1, u"other"}}), 0x040C},
        {6, 2, StringBlock({{0, u"Japanese"}}), 0x0411},
        {6, 2, StringBlock({{0, u"neutral"}}), 0x0000},
        {6, 3, StringBlock({{0, u"French"}}), 0x040C},
        {6, 3, StringBlock({{0, u"German"}}), 0x0407},
        // Japanese without a country (0x0011) still suits better than English, in either order.
        {6, 4, StringBlock({{0, u"English"}}), 0x0409},
        {6, 4, StringBlock({{0, u"日本"}}), 0x0011},
        {6, 5, StringBlock({{0, u"日本"}}), 0x0011},
        {6, 5, StringBlock({{0, u"English"}}), 0x0409},
        {16, 1, {1, 2, 3}},          // version information
        {24, 1, {'<', 'x', '>'}},    // manifest
        {0, 0, {9, 9}, 0, u"DATA"},  // numbered type 0 with a name: skipped all the same
    };
    // In block 2 the neutral text is expected to win over Japanese 0x0411, although it comes
    // second in the file. Blocks 4 and 5 hold the same pair in opposite order, so a reader that
    // just kept the first or the last would fail one of them.
    const ResourceTable table = ReadOrFail(ResFile(resources));
    EXPECT_EQ(*table.FindString(1), "\x93\xfa\x96\x7b\x8c\xea");  // 日本語 over English
    EXPECT_EQ(*table.FindString(16), "neutral");
    EXPECT_EQ(*table.FindString(32), "French");  // neither suits better: the first
    EXPECT_EQ(*table.FindString(48), "\x93\xfa\x96\x7b");
    EXPECT_EQ(*table.FindString(64), "\x93\xfa\x96\x7b");
}

TEST(ResourceFileTest, IconOf256By256LoadsFromItsZeroByZeroDirectoryEntry) {
    // A directory entry's width and height are one byte each: 256 is written as 0.
    const std::vector<std::uint32_t> row(256, 0xFF3366CC);
    std::vector<std::vector<std::uint32_t>> rows(256, row);
    rows[0][255] = 0x80102030;  // the top right pixel, to see the rows come out top-down
    const std::vector<std::string> mask(256, std::string(256, '0'));
    // The sides of 256 passed to IconGroupOf become 0 bytes in the directory, while the bitmap
    // header holds 256 in full. The reader has to treat the two as equal instead of reporting a
    // size mismatch.
    const ResourceTable table = ReadOrFail(ResFile(
        {{3, 1, Dib(32, {}, false, rows, mask)}, {14, 9, IconGroupOf({{32, 1}}, 256, 256)}}));
    const IconGroup* group = table.FindIconGroup(9);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->images.size(), 1u);
    const auto& image = group->images[0];
    EXPECT_EQ(image.width, 256);
    EXPECT_EQ(image.height, 256);
    ASSERT_EQ(image.pixels.size(), 256u * 256u);
    EXPECT_EQ(image.pixels[0], 0xFF3366CCu);
    EXPECT_EQ(image.pixels[255], 0x80102030u);
    // The bottom right pixel. If the rows came out bottom-up, the odd pixel from the top right
    // would land here, at index 65535, instead of at 255.
    EXPECT_EQ(image.pixels.back(), 0xFF3366CCu);
}

using Mutation = std::function<void(std::vector<Resource>&)>;

// Returns a reference into the vector, so it must not be kept across a push_back. A missing type
// throws, because that is a mistake in the test and not a result to check.
Resource& Find(std::vector<Resource>& resources, unsigned type) {
    for (Resource& r : resources) {
        if (r.type == type) {
            return r;
        }
    }
    throw std::logic_error("no such resource in the sample");
}

// Overwrites two bytes in place, low byte first, without changing the length. Both positions must
// already exist.
void Put16(std::vector<std::uint8_t>& data, std::size_t at, unsigned value) {
    data[at] = static_cast<std::uint8_t>(value & 0xFF);
    data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(ResourceFileTest, DamagedResourcesAreRefusedWithWhatIsWrongAndAddNothing) {
    struct Case {
        const char* name;
        Mutation mutate;
        const char* message;  // part of the error
    };
    // Each mutation damages one thing in an otherwise good sample, at offsets that follow from the
    // builders above. Setting byte 1 of the first image to 0x10 turns the header size 40 (0x28)
    // into 0x1028, the 4136 in the message. Cutting string block 1 to 10 bytes leaves room for 3
    // of the 5 characters its count announces. Changing a builder's layout means recomputing these
    // offsets.
    const Case cases[] = {
        {"string count past the block", [](auto& r) { Find(r, 6).data.resize(10); },
         "string block 1 ends after 10 bytes"},
        {"string block 0", [](auto& r) { Find(r, 6).id = 0; }, "numbered 1 to 4096"},
        {"text outside code page 932",
         [](auto& r) {
             // Index 4 of block 1 is string 4, the number the message has to name.
             Find(r, 6).data = StringBlock({{4, u"caf\u00e9"}});
         },
         "string 4: a text holds a character that code page 932 lacks"},
        {"menu without its last item",
         [](auto& r) { Find(r, 4).data.resize(Find(r, 4).data.size() - 12); },
         "menu 50 ends after"},
        {"MENUEX", [](auto& r) { Put16(Find(r, 4).data, 0, 1); }, "MENUEX templates are not read"},
        {"grayed item", [](auto& r) { Put16(Find(r, 4).data, 4, kPopup | 0x01); }, "flags 0x11"},
        {"separator",
         [](auto& r) {
             Bytes b;
             // A separator is an ordinary item with id 0 and an empty text; here it is also the
             // last item, so the template is otherwise complete.
             b.U16(0).U16(0).U16(kEnd).U16(0).U16(0);
             Find(r, 4).data = b.data;
         },
         "separators are not offered"},
        {"popups nested too deep",
         [](auto& r) {
             Bytes b;
             b.U16(0).U16(0);
             // Ten popups, each the last entry of its parent, go past the limit of 8, so the
             // refusal comes before the innermost item matters.
             for (int i = 0; i < 10; ++i) {
                 b.U16(kPopup | kEnd).Text(u"p");
             }
             b.U16(kEnd).U16(1).Text(u"x");
             Find(r, 4).data = b.data;
         },
         "nested deeper than 8"},
        {"accelerators without an end mark", [](auto& r) { Find(r, 9).data[16] = 0x10; },
         "no entry is marked as the last"},
        {"virtual-key accelerator", [](auto& r) { Find(r, 9).data[8] = 0x01; },
         "entry 2 is a virtual-key, Shift or Ctrl accelerator"},
        {"dialog counts more controls than it has", [](auto& r) { Put16(Find(r, 5).data, 8, 4); },
         "dialog 60, control 4 ends after"},
        {"dialog cut inside its caption", [](auto& r) { Find(r, 5).data.resize(26); },
         "without its terminating zero"},
        {"DIALOGEX",
         [](auto& r) {
             Put16(Find(r, 5).data, 0, 1);
             Put16(Find(r, 5).data, 2, 0xFFFF);
         },
         "DIALOGEX templates are not read"},
        {"dialog menu", [](auto& r) { Put16(Find(r, 5).data, 18, 'M'); },
         "a dialog menu is not offered"},
        {"unknown control class atom",
         [](auto& r) { Put16(Find(r, 5).data, Find(r, 5).data.size() - 10, 0x99); },
         "unknown class atom 0x99"},
        {"creation data past the end",
         [](auto& r) { Put16(Find(r, 5).data, Find(r, 5).data.size() - 2, 40); },
         "control 3 ends after"},
        {"group counts more images than it has", [](auto& r) { Put16(Find(r, 14).data, 4, 5); },
         "lists 5 images but has room for 4"},
        {"group without images", [](auto& r) { Find(r, 14).data = IconGroupOf({}); },
         "icon group 70: holds no image"},
        {"group of a cursor", [](auto& r) { Put16(Find(r, 14).data, 2, 2); },
         "not an icon directory"},
        {"image that is not in the file",
         [](auto& r) {
             // The sample has icon images 1 to 4, so 9 refers to nothing.
             Find(r, 14).data = IconGroupOf({{4, 9}});
         },
         "image 1 (icon image 9): not in the file"},
        {"image of another size than its group lists",
         [](auto& r) {
             Find(r, 14).data = IconGroupOf({{4, 1}}, 16, 16);
         },
         "the image is 3 x 2 but its group lists it as 16 x 16"},
        {"bitmap header size past the image", [](auto& r) { Find(r, 3).data[1] = 0x10; },
         "bitmap header size 4136"},
        {"pixels past the image",
         [](auto& r) { Find(r, 3).data.resize(Find(r, 3).data.size() - 1); },
         "the palette and pixels need"},
        {"palette index past the palette",
         [](auto& r) {
             // Index 3 is used where the palette has a single colour. The 8-bit image is replaced
             // by one of the same size and depth, so it still agrees with its group and the
             // palette check is what refuses it.
             r[1].data = Dib(8, {0x112233}, false, {{0, 3, 0}, {0, 0, 0}}, {"000", "000"});
         },
         "pixel (1, 0) uses colour 3 of a 1-colour palette"},
        {"more palette colours than the depth has", [](auto& r) { Find(r, 3).data[32] = 17; },
         "a 4-bit image cannot have 17"},
        {"24-bit image",
         [](auto& r) {
             r[2].data = Dib(24, {}, false, {{0, 0, 0}, {0, 0, 0}}, {"000", "000"});
         },
         "24-bit images are not read"},
        {"PNG image", [](auto& r) { Find(r, 3).data = {0x89, 'P', 'N', 'G', 13, 10, 26, 10}; },
         "PNG-compressed icon images are not read"},
        {"named menu", [](auto& r) { Find(r, 4).name = u"MAIN"; },
         "a named menu; resources are read by number"},
        {"the same resource twice", [](auto& r) { r.push_back(r[6]); },
         "string block 1 appears twice in language 0x411"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sample per case, so that one mutation cannot carry over into the next.
        std::vector<Resource> resources = SampleResources();
        c.mutate(resources);
        const std::vector<std::uint8_t> file = ResFile(resources);
        ResourceTable table;
        // String 1 is also in the sample, as "hello". If the reader stored block 1 before finding
        // the damage, "kept" would be replaced and the check below would show it.
        table.AddString(1, "kept");
        std::string error;
        EXPECT_FALSE(ReadResourceFile(file.data(), file.size(), table, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << "error: " << error;
        EXPECT_EQ(*table.FindString(1), "kept");  // nothing replaced or added
        // In most cases these resources are themselves undamaged. Finding one would mean that the
        // reader added good entries before it refused the file.
        EXPECT_EQ(table.FindString(109), nullptr);
        EXPECT_EQ(table.FindMenu(50), nullptr);
        EXPECT_EQ(table.FindIconGroup(70), nullptr);
    }
}

TEST(ResourceFileTest, DamagedFileStructureIsRefused) {
    const std::vector<std::uint8_t> good = ResFile(SampleResources());
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> make;
        const char* message;
    };
    // The first resource entry starts at byte 32: data size at 32 to 35, header size at 36 to 39.
    // A cut at 38 falls inside those sizes; a cut at 44 leaves them readable, but the 32-byte
    // header would run to 64.
    const Case cases[] = {
        {"empty", [] { return std::vector<std::uint8_t>{}; }, "it is empty"},
        {"not a resource file", [] { return std::vector<std::uint8_t>(64, 'M'); },
         "does not open with the empty entry"},
        {"cut inside a header",
         [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + 38); },
         "the resource file ends after 38 bytes, inside a resource header"},
        {"cut inside a header's names",
         [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + 44); },
         "header size 32 reaches past the end"},
        {"data size past the end",
         [&] {
             auto bytes = good;
             // The first image has 120 bytes. Setting the third byte of its size to 0x7F makes
             // that 0x7F0078, far more than the file holds.
             bytes[32 + 2] = 0x7F;
             return bytes;
         },
         "resource entry at byte 32: data size"},
        {"header size smaller than the two sizes",
         [&] {
             auto bytes = good;
             bytes[32 + 4] = 4;
             return bytes;
         },
         "header size 4 is too small"},
        {"header size too small to hold its fields",
         [&] {
             auto bytes = good;
             // Twelve bytes cover the two sizes and the type but leave no room for the name. This
             // passes the minimum that the previous case fails and is caught when the fields are
             // read.
             bytes[32 + 4] = 12;
             return bytes;
         },
         "the header ends after 12 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = c.make();
        ResourceTable table;
        std::string error;
        EXPECT_FALSE(ReadResourceFile(file.data(), file.size(), table, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << "error: " << error;
    }
}

// Every cut and every single damaged byte of the sample: refused with a message or read, never a
// read outside the data (the sanitize preset runs this under AddressSanitizer).
TEST(ResourceFileTest, AnyCutOrDamagedByteIsHandledWithinTheData) {
    const std::vector<std::uint8_t> good = ResFile(SampleResources());
    auto check = [](const std::vector<std::uint8_t>& bytes, const std::string& what) {
        // An exact copy, so that a read one past the end is a read outside the allocation.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        ResourceTable table;
        std::string error;
        // Success is accepted as well: a cut between two entries leaves a shorter but complete
        // file, and some changed bytes are harmless. What a refusal must have is a message.
        if (!ReadResourceFile(copy.get(), bytes.size(), table, &error)) {
            // The assertion leaves just the lambda, so the loops go on and report further
            // failures, with `what` naming the cut or byte.
            ASSERT_FALSE(error.empty()) << what;
        }
    };
    for (std::size_t size = 0; size < good.size(); ++size) {
        check(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(size)),
              "cut to " + std::to_string(size));
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The values sit at the edges of signed and unsigned bytes, so sizes, counts and flags
        // become zero, tiny or very large depending on which byte of a field is hit.
        for (std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<std::uint8_t> bytes = good;
            bytes[at] = value;
            check(bytes, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
    }
}

}  // namespace
