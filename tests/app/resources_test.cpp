// The program's resource set as the layer sees it: texts, menu, accelerators, About box, icons,
// read from the compiled res/kestrin.rc that the program embeds.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/resources.h"
#include "res/embedded.h"
#include "res/resource.h"
#include "tools/icon_art.h"

namespace {

using kestrin::platform::IconGroup;
using kestrin::platform::IconImage;
using kestrin::platform::ModuleResources;

// CP932 bytes to UTF-8, failing the test on bytes that do not convert.
std::string Decode(const std::string& cp932) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    // A function that returns a value cannot use the ASSERT macros, so failures here are only
    // recorded and the work goes on.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Three bytes for each input byte are enough: a half-width katakana grows from one byte to
    // three, while a two-byte character also becomes three. The extra byte keeps the buffer from
    // being empty for an empty text.
    std::string out(cp932.size() * 3 + 1, '\0');
    // iconv wants a pointer to non-const characters, although it only moves the pointer along and
    // leaves the input as it is.
    char* in = const_cast<char*>(cp932.data());
    std::size_t inLeft = cp932.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Any result other than -1 is a success, as iconv returns the number of irreversible
    // conversions.
    EXPECT_NE(rc, static_cast<std::size_t>(-1)) << "undecodable CP932 in \"" << cp932 << "\"";
    // outLeft is the part of the buffer not written, so this cuts the string to the converted
    // text.
    out.resize(out.size() - outLeft);
    return out;
}

// Pixels are stored row by row from the top, each as 0xAARRGGBB. Nothing checks the position, so x
// and y must lie inside the image.
std::uint32_t At(const IconImage& image, int x, int y) {
    return image.pixels[static_cast<std::size_t>(y * image.width + x)];
}

TEST(ResourcesTest, StringsAreTitleAndClassName) {
    const std::string* title = ModuleResources().FindString(IDS_APP_TITLE);
    // The same identifier names a string, the menu and the accelerator table; each kind is looked
    // up separately, so they do not clash.
    const std::string* className = ModuleResources().FindString(IDC_KESTRIN);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(className, nullptr);
    EXPECT_EQ(*title, "kestrin");
    EXPECT_EQ(*className, "KESTRIN");
}

TEST(ResourcesTest, MenuHasFileExitAndHelpAbout) {
    const auto* menu = ModuleResources().FindMenu(IDC_KESTRIN);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->entries.size(), 2u);
    struct Expected {
        const char* popup;
        const char* item;
        std::uint16_t command;
    };
    // These literals are UTF-8 while the resource holds CP932, which is why the texts are decoded
    // before they are compared.
    const Expected expected[] = {
        {"ファイル(&F)", "アプリケーションの終了(&X)", IDM_EXIT},
        {"ヘルプ(&H)", "バージョン情報 ...(&A)", IDM_ABOUT},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& popup = menu->entries[i];
        EXPECT_TRUE(popup.popup);
        EXPECT_EQ(Decode(popup.text), expected[i].popup);
        ASSERT_EQ(popup.entries.size(), 1u);
        EXPECT_FALSE(popup.entries[0].popup);
        EXPECT_EQ(Decode(popup.entries[0].text), expected[i].item);
        EXPECT_EQ(popup.entries[0].commandId, expected[i].command);
    }
}

TEST(ResourcesTest, AcceleratorsAreAltQuestionAndAltSlashForAbout) {
    const auto* table = ModuleResources().FindAccelerators(IDC_KESTRIN);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->entries.size(), 2u);
    // A set makes the order of the entries irrelevant. With exactly two entries asserted, equality
    // with two keys also rules out a duplicate.
    std::set<std::uint16_t> keys;
    for (const auto& entry : table->entries) {
        EXPECT_TRUE(entry.alt);
        EXPECT_EQ(entry.command, IDM_ABOUT);
        keys.insert(entry.key);
    }
    EXPECT_EQ(keys, (std::set<std::uint16_t>{'?', '/'}));
}

TEST(ResourcesTest, AboutDialogTemplate) {
    const auto* dialog = ModuleResources().FindDialog(IDD_ABOUTBOX);
    ASSERT_NE(dialog, nullptr);
    // The whole style is compared, so an extra bit fails as much as a missing one. DS_SETFONT is
    // what makes the template carry the font name and size checked below.
    EXPECT_EQ(dialog->style, WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    EXPECT_EQ(dialog->exStyle, 0u);
    EXPECT_EQ(dialog->x, 22);
    EXPECT_EQ(dialog->y, 17);
    EXPECT_EQ(dialog->width, 230);
    EXPECT_EQ(dialog->height, 75);
    EXPECT_EQ(Decode(dialog->caption), "バージョン情報");
    EXPECT_EQ(dialog->fontName, "System");
    EXPECT_EQ(dialog->fontPointSize, 9);

    struct Expected {
        const char* className;
        std::uint32_t style;
        int id;
        const char* text;
        // Zero for a control that shows no icon. The icon control has the opposite: a group here
        // and an empty text.
        std::uint16_t iconGroup;
        int x, y, width, height;
    };
    const Expected expected[] = {
        {"STATIC", SS_ICON | WS_CHILD | WS_VISIBLE, 2, "", IDI_KESTRIN, 14, 9, 16, 16},
        {"STATIC", SS_LEFT | SS_NOPREFIX | WS_GROUP | WS_CHILD | WS_VISIBLE, -1,
         "kestrin Version 1.0", 0, 49, 10, 119, 8},
        {"BUTTON", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_CHILD | WS_VISIBLE, IDOK, "OK", 0,
         195, 6, 30, 11},
    };
    // Fatal on purpose, since the loop indexes three controls.
    ASSERT_EQ(dialog->controls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const auto& control = dialog->controls[i];
        EXPECT_EQ(control.className, expected[i].className);
        EXPECT_EQ(control.style, expected[i].style);
        EXPECT_EQ(control.exStyle, 0u);
        EXPECT_EQ(control.id, expected[i].id);
        EXPECT_EQ(control.text, expected[i].text);
        EXPECT_EQ(control.iconGroup, expected[i].iconGroup);
        EXPECT_EQ(control.x, expected[i].x);
        EXPECT_EQ(control.y, expected[i].y);
        EXPECT_EQ(control.width, expected[i].width);
        EXPECT_EQ(control.height, expected[i].height);
    }
}

// Both groups hold the eight formats, each a window: white client, blue title bar, clear corner.
TEST(ResourcesTest, IconGroupsHoldTheWindowPictureInEveryFormat) {
    struct Format {
        int size;
        int depth;
        int colours;
    };
    // Listed in the order the group stores them, because images are matched by index. Images of 32
    // bits have no palette, hence 0 colours.
    const Format formats[] = {{32, 4, 16},  {16, 4, 16}, {48, 8, 256}, {32, 8, 256},
                              {16, 8, 256}, {48, 32, 0}, {32, 32, 0},  {16, 32, 0}};
    for (unsigned id : {IDI_KESTRIN, IDI_SMALL}) {
        const IconGroup* group = ModuleResources().FindIconGroup(id);
        ASSERT_NE(group, nullptr) << "icon group " << id;
        ASSERT_EQ(group->images.size(), 8u) << "icon group " << id;
        for (std::size_t i = 0; i < 8; ++i) {
            const IconImage& image = group->images[i];
            const Format& format = formats[i];
            SCOPED_TRACE("group " + std::to_string(id) + ": " + std::to_string(format.size) +
                         " px at " + std::to_string(format.depth) + " bpp");
            EXPECT_EQ(image.width, format.size);
            EXPECT_EQ(image.height, format.size);
            EXPECT_EQ(image.bitDepth, format.depth);
            EXPECT_EQ(image.colourCount, format.colours);
            ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(format.size * format.size));

            // The picture scales with the image, so the sample points are set in sixteenths of its
            // size: u is 1, 2 or 3 for 16, 32 or 48 pixels.
            const int u = format.size / 16;
            EXPECT_EQ(At(image, 0, 0) >> 24, 0u) << "corner not transparent";
            // A point at mid-width and two thirds down: (8, 10) in the 16-pixel image, (24, 32) in
            // the 48-pixel one.
            const std::uint32_t client = At(image, format.size / 2, format.size * 2 / 3);
            EXPECT_EQ(client, 0xFFFFFFFFu) << std::hex << "client 0x" << client;
            // Row 2u + 1 lies inside the title bar at every size: 3, 5 and 7 for 16, 32 and 48
            // pixels.
            const std::uint32_t title = At(image, format.size / 2, u + 1 + u);
            const int r = (title >> 16) & 0xFF, g = (title >> 8) & 0xFF, b = title & 0xFF;
            EXPECT_EQ(title >> 24, 0xFFu);
            // The exact shade may differ between palettes, so blue only has to be strong and lead
            // red and green by more than 0x30. The lead is what keeps white or grey from passing.
            EXPECT_TRUE(b >= 0x80 && b > r + 0x30 && b > g + 0x30)
                << std::hex << "title bar 0x" << title << " is not blue";
        }
    }
}

// A palette image may only use its palette and must be fully opaque or fully clear per pixel.
TEST(ResourcesTest, PaletteImagesStayWithinTheirPalette) {
    const IconGroup* group = ModuleResources().FindIconGroup(IDI_KESTRIN);
    ASSERT_NE(group, nullptr);
    for (const IconImage& image : group->images) {
        if (image.bitDepth == 32) {
            continue;
        }
        int count = 0;
        const std::uint32_t* palette = kestrin::tools::IconPalette(image.bitDepth, &count);
        // Checked before the set is built, so a palette of another length is reported as such and
        // not as stray colours.
        ASSERT_EQ(count, image.colourCount);
        const std::set<std::uint32_t> allowed(palette, palette + count);
        for (std::uint32_t pixel : image.pixels) {
            const std::uint32_t alpha = pixel >> 24;
            ASSERT_TRUE(alpha == 0 || alpha == 0xFF) << std::hex << "pixel 0x" << pixel;
            // Only opaque pixels have a colour to look up; the alpha byte is masked off because
            // the palette entries are compared as plain RGB.
            if (alpha == 0xFF) {
                ASSERT_TRUE(allowed.count(pixel & 0xFFFFFF))
                    << std::hex << "0x" << pixel << " not in the " << std::dec << count
                    << "-colour palette";
            }
        }
    }
}

// The icons went through kestrin-ico, res/kestrin.ico, windres and the parser: every pixel must
// still be what the pixel art draws.
TEST(ResourcesTest, IconsAreThePixelArtExactly) {
    for (unsigned id : {IDI_KESTRIN, IDI_SMALL}) {
        const IconGroup* group = ModuleResources().FindIconGroup(id);
        ASSERT_NE(group, nullptr);
        // Both groups are held against the same drawing, so they must also be identical to each
        // other.
        const IconGroup art = kestrin::tools::MakeWindowIconGroup();
        // The loop indexes both lists with one counter, so equal lengths have to be certain first.
        ASSERT_EQ(group->images.size(), art.images.size());
        for (std::size_t i = 0; i < art.images.size(); ++i) {
            SCOPED_TRACE("group " + std::to_string(id) + ", image " + std::to_string(i + 1));
            EXPECT_EQ(group->images[i].pixels, art.images[i].pixels);
        }
    }
}

// The embedded file cut at every byte, on the real data: refused with a message or read, never a
// read past the end (the sanitize preset runs this under AddressSanitizer).
TEST(ResourcesTest, EmbeddedFileCutAnywhereIsHandledWithinTheData) {
    std::size_t size = 0;
    const unsigned char* data = kestrin::res::CompiledResources(&size);
    ASSERT_GT(size, 32u);
    for (std::size_t cut = 0; cut < size; ++cut) {
        // A block of exactly the cut length puts the end of the data at the end of the allocation,
        // where AddressSanitizer notices a read of even one byte more. Reading from the full data
        // would hide it. A cut of 0 still gives a non-null pointer.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[cut]);
        std::copy(data, data + cut, copy.get());
        // A fresh table and error for each cut, so that nothing left from the one before can make
        // an empty message look filled.
        kestrin::platform::ResourceTable table;
        std::string error;
        // A cut may also be accepted, for example where it falls between two entries, so success
        // is not counted as a failure; a refusal must give its reason.
        if (!kestrin::platform::ReadResourceFile(copy.get(), cut, table, &error)) {
            ASSERT_FALSE(error.empty()) << "cut to " << cut;
        }
    }
}

// Damaged program resources stop the program with a message that says what is wrong.
TEST(ResourcesDeathTest, UnreadableProgramResourcesAbortWithTheReason) {
    std::size_t size = 0;
    const unsigned char* data = kestrin::res::CompiledResources(&size);
    std::vector<unsigned char> damaged(data, data + size);
    damaged[4] = 0x10;  // the leading empty entry's header size
    kestrin::platform::ResourceTable table;
    // The call runs in a child process, so the abort ends only that one and the test goes on. The
    // text is a pattern matched against what the child wrote to stderr.
    EXPECT_DEATH(kestrin::res::ReadProgramResources(damaged.data(), damaged.size(), table),
                 "kestrin: the program's embedded resources cannot be read: not a compiled "
                 "resource file");
    // Here the start is intact and the last 100 bytes are gone, so reading gets past the opening
    // check and stops at an entry that claims more data than is left. That gives a different
    // reason from the one above.
    std::vector<unsigned char> cut(data, data + size - 100);
    EXPECT_DEATH(kestrin::res::ReadProgramResources(cut.data(), cut.size(), table),
                 "embedded resources cannot be read: .*reaches past the end");
}

}  // namespace
