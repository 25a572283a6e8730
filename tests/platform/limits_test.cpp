// The edges of what the core holds: rectangles near the 32-bit limits, client areas too large for
// a picture, the class atom range, windows whose owner is going away, and a dialog that destroys
// itself. Each must be refused cleanly (or handled) and leave the layer as it was.
#include <climits>
#include <cstring>
#include <string>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

class LimitsTest : public PlatformTest {};

TEST_F(LimitsTest, AdjustWindowRectRefusesWhatNoLongerFitsAndKeepsIt) {
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(AdjustWindowRect(&frame, kStyle, TRUE));
    const LONG grow = -frame.left;  // the side frame; the top grows more
    struct Case {
        RECT rect;
        bool fits;
    };
    const Case cases[] = {
        {{INT_MIN + grow, 0, 10, 10}, true},     {{INT_MIN + grow - 1, 0, 10, 10}, false},
        {{0, INT_MIN, 10, 10}, false},           {{0, 0, INT_MAX - grow, 10}, true},
        {{0, 0, INT_MAX - grow + 1, 10}, false}, {{0, 0, 10, INT_MAX}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rect.left) + " " + std::to_string(c.rect.top) + " " +
                     std::to_string(c.rect.right) + " " + std::to_string(c.rect.bottom));
        RECT r = c.rect;
        EXPECT_EQ(AdjustWindowRect(&r, kStyle, TRUE) != FALSE, c.fits);
        if (c.fits) {
            EXPECT_EQ(r.left, c.rect.left - grow);
            EXPECT_EQ(r.right, c.rect.right + grow);
        } else {
            EXPECT_EQ(std::memcmp(&r, &c.rect, sizeof r), 0);
        }
    }
}

TEST_F(LimitsTest, ClientAreasBeyondTheLargestSideAreRefusedBeforeWmCreate) {
    auto make = [](int width, int height) {
        return CreateWindowExA(0, "TestWindow", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                               headless::Instance(), nullptr);
    };
    // A popup has no frame; the fixture's class adds its menu bar above the client area.
    HWND widest = make(16384, 21);
    ASSERT_NE(widest, nullptr);
    RECT client;
    GetClientRect(widest, &client);
    EXPECT_EQ(client.right, 16384);
    DestroyWindow(widest);

    recorder.messages.clear();
    for (auto [width, height] : {std::pair{16385, 21}, std::pair{1, 16500}, std::pair{70000, 70000},
                                 std::pair{INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        EXPECT_EQ(make(width, height), nullptr);
    }
    // A frame subtracted from the smallest int is no overflow: nothing is left of the client.
    HWND framed = CreateWindowExA(0, "TestWindow", "", kStyle, 0, 0, INT_MIN + 1, INT_MIN + 1,
                                  nullptr, nullptr, headless::Instance(), nullptr);
    ASSERT_NE(framed, nullptr);
    GetClientRect(framed, &client);
    EXPECT_EQ(client.right, 0);
    EXPECT_EQ(client.bottom, 0);
    DestroyWindow(framed);
    EXPECT_EQ(recorder.Count(WM_CREATE), 1);  // only the framed one got that far
    EXPECT_EQ(headless::Windows().size(), 0u);
}

TEST_F(LimitsTest, ClassAtomsEndAtTheirRangeAndResetStartsThemAgain) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    // The fixture's class took the first atom of the 16384 in 0xC000..0xFFFF.
    ATOM last = 0;
    for (int i = 1; i < 0x4000; ++i) {
        const std::string name = "class" + std::to_string(i);
        wc.lpszClassName = name.c_str();
        last = RegisterClassExA(&wc);
        ASSERT_NE(last, 0) << name;
    }
    EXPECT_EQ(last, 0xFFFF);
    wc.lpszClassName = "one too many";
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(CreateWindowExA(0, "one too many", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);

    headless::Reset();
    EXPECT_EQ(RegisterClassExA(&wc), 0xC000);
}

TEST_F(LimitsTest, NoWindowIsMadeForAnOwnerBeingDestroyed) {
    HWND owner = MakeWindow();
    HWND madeInDestroy = reinterpret_cast<HWND>(1);
    recorder.handle = [&](HWND w, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (w == owner && message == WM_DESTROY) {
            madeInDestroy = CreateWindowExA(0, "TestWindow", "", WS_POPUP, 0, 0, 10, 10, owner,
                                            nullptr, headless::Instance(), nullptr);
        }
        return false;
    };
    ASSERT_TRUE(DestroyWindow(owner));
    EXPECT_EQ(madeInDestroy, nullptr);
    EXPECT_EQ(headless::Windows().size(), 0u);
    EXPECT_EQ(platform::core::LiveWindowCount(), 0);
}

INT_PTR CALLBACK DestroysItselfOnClose(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) {
        DestroyWindow(dialog);
    }
    return FALSE;  // not handled: the layer's default would post IDCANCEL for it
}

TEST_F(LimitsTest, ADialogThatDestroysItselfLeavesNothingQueued) {
    HWND owner = MakeWindow();
    Drain();
    headless::OnDialog(
        [](const headless::DialogRecord&) { headless::After(10, headless::DialogClose()); });
    EXPECT_EQ(DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(kDialogId), owner,
                              DestroysItselfOnClose, 0),
              0);
    ASSERT_EQ(headless::Dialogs().size(), 1u);
    EXPECT_FALSE(IsWindow(headless::Dialogs()[0].dialog));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "message " << msg.message;
    EXPECT_FALSE(PostMessageA(headless::Dialogs()[0].dialog, WM_USER, 0, 0));
    EXPECT_TRUE(headless::InjectCharacter('q', owner));  // the owner takes input again
}

}  // namespace
}  // namespace kestrin::testing
