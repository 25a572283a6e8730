// Resources by number: string loading and its truncation, icons, the cursor, providers and reset.
#include <cstring>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

using ResourcesTest = PlatformTest;

// Checks how strings, icons and the cursor are loaded by number through the Windows calls, and
// what remains after a reset. The resources come from the shared fixture or are put into the
// module's table by a test. Loaded handles are followed through a window class to the window
// created from it, and ResetResources is checked both through LoadStringA and on the table itself.
TEST_F(ResourcesTest, LoadStringCopiesAtMostSizeMinusOneAndTerminates) {
    struct Case {
        UINT id;
        int size;
        const char* want;
        int result;
    };
    // The size includes the terminating zero. Size 4 leaves room for three bytes, but the third
    // would be the lead byte 0x96 of the next character, so only two are copied.
    const Case cases[] = {
        {1, 100, "hello", 5},  {1, 6, "hello", 5},  // exactly fits
        {1, 5, "hell", 4},     {1, 1, "", 0},      {2, 100, "\x93\xfa\x96\x7b!", 5},
        {2, 4, "\x93\xfa", 2},                    // never half of a double-byte character
        {2, 2, "", 0},         {99, 100, "", 0},  // no such string
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.size));
        char buffer[128];
        // The fill makes a stray write visible. The buffer is larger than the largest size used,
        // so the byte at c.size can be checked.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(LoadStringA(headless::Instance(), c.id, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.want);
        EXPECT_EQ(buffer[c.size], 'X');  // nothing written past the buffer
    }
    char buffer[4] = "abc";
    // With size 0 there is no room even for the terminator, so the buffer has to stay as it was.
    EXPECT_EQ(LoadStringA(headless::Instance(), 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(LoadStringA(headless::Instance(), 1, nullptr, 10), 0);
    EXPECT_EQ(LoadStringA(reinterpret_cast<HINSTANCE>(std::uintptr_t{0x999}), 1, buffer, 4), 0);
}

TEST_F(ResourcesTest, IconsAndCursorLoadByNumberAndReachTheWindow) {
    HICON icon = LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIconId));
    ASSERT_NE(icon, nullptr);
    // Loading the same number again gives the same handle.
    EXPECT_EQ(LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIconId)), icon);
    EXPECT_EQ(LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIconId + 1)), nullptr);
    EXPECT_EQ(LoadIconA(headless::Instance(), "NAMED"), nullptr);
    // The arrow belongs to the system and loads with a null instance only; the module's own handle
    // does not find it.
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    EXPECT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorA(headless::Instance(), IDC_ARROW), nullptr);

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = headless::Instance();
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = arrow;
    wc.lpszClassName = "WithIcon";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    HWND w = CreateWindowExA(0, "WithIcon", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                             headless::Instance(), nullptr);
    ASSERT_NE(w, nullptr);
    const headless::WindowInfo* info = headless::Window(w);
    // Ends the test before images[0] is read from an empty list.
    ASSERT_EQ(info->icon.images.size(), 1u);
    EXPECT_EQ(info->icon.images[0].pixels[0], 0xFF0000FFu);
    EXPECT_EQ(info->smallIcon.images.size(), 1u);
    EXPECT_TRUE(info->menu.empty());
}

TEST_F(ResourcesTest, ResetDropsWhatTestsAddedAndTablesReplaceById) {
    // This reference is used again after the reset, so the test relies on the table staying the
    // same object while its contents go.
    platform::ResourceTable& table = platform::ModuleResources();
    table.AddString(1, "replaced");
    char buffer[16];
    LoadStringA(nullptr, 1, buffer, sizeof buffer);  // null names the module too
    EXPECT_STREQ(buffer, "replaced");
    platform::ResetResources();
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(table.FindMenu(kMenuId), nullptr);
}

}  // namespace
}  // namespace kestrin::testing
