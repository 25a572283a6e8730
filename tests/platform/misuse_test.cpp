// Misuse the other platform suites leave out: handles of the wrong kind (a window where a DC is
// wanted, a font where a window is), font lifetimes, and re-entrant misuse from inside a modal
// dialog. Each call must give its failure value and leave the layer working; the sanitizer build
// runs the same cases.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

// Passes wrong, dead and made-up handles, out-of-order font and paint calls, and a misbehaving
// dialog procedure to the window and drawing calls, checking each return value. The tests then use
// the real objects again to show that a refused call changed nothing. The dialog cases share two
// globals: one holds the action that the dialog procedure runs on IDOK, the other carries the
// result of a nested box back to the test. Every test must also end with no live GDI object, so
// each has to delete the fonts and DCs it makes.
class MisuseTest : public PlatformTest {
protected:
    // The count is read before the base TearDown, whose Reset starts a clean layer and would hide
    // a leak.
    void TearDown() override {
        EXPECT_EQ(headless::LiveGdiObjects().Total(), 0);
        PlatformTest::TearDown();
    }
};

LOGFONTA AnyFont() {
    LOGFONTA lf{};
    lf.lfHeight = 20;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    return lf;
}

// Tries each handle value in every role except its own, with the other arguments valid, so that
// only the value under test can make the call fail.
TEST_F(MisuseTest, HandlesOfTheWrongKindAreRefused) {
    HWND window = MakeWindow();
    HDC memory = CreateCompatibleDC(nullptr);
    LOGFONTA lf = AnyFont();
    HFONT font = CreateFontIndirectA(&lf);
    HACCEL table = LoadAcceleratorsA(headless::Instance(), MAKEINTRESOURCEA(kAcceleratorsId));
    HICON icon = LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIconId));
    ASSERT_TRUE(window && memory && font && table && icon);
    HWND gone = MakeWindow();
    DestroyWindow(gone);

    struct Handle {
        const char* name;
        std::uintptr_t value;
    };
    auto value = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    // Values are held as integers so that one row can be cast to a window, a DC, an object and an
    // accelerator table in turn.
    const Handle handles[] = {
        {"a window", value(window)},
        {"a memory DC", value(memory)},
        {"a font", value(font)},
        {"an accelerator table", value(table)},
        {"an icon", value(icon)},
        {"the module instance", value(headless::Instance())},
        {"a destroyed window", value(gone)},
        {"a made-up value", 0xDEADBEE0},
    };
    for (const Handle& h : handles) {
        SCOPED_TRACE(h.name);
        // These flags spare the real object in its own role. For the font row, the window and DC
        // blocks run but the object block is skipped, so the font survives for the later rows and
        // the closing checks.
        const bool isWindow = h.value == value(window);
        const bool isDc = h.value == value(memory);
        const bool isFont = h.value == value(font);
        auto asWindow = reinterpret_cast<HWND>(h.value);
        auto asDc = reinterpret_cast<HDC>(h.value);
        auto asObject = reinterpret_cast<HGDIOBJ>(h.value);
        if (!isWindow) {
            EXPECT_FALSE(IsWindow(asWindow));
            EXPECT_FALSE(DestroyWindow(asWindow));
            EXPECT_FALSE(PostMessageA(asWindow, WM_USER, 0, 0));
            EXPECT_EQ(SendMessageA(asWindow, WM_USER, 0, 0), 0);
            EXPECT_FALSE(SetWindowTextA(asWindow, "x"));
            EXPECT_FALSE(InvalidateRect(asWindow, nullptr, FALSE));
            EXPECT_EQ(GetDC(asWindow), nullptr);
            PAINTSTRUCT paint;
            EXPECT_EQ(BeginPaint(asWindow, &paint), nullptr);
            EXPECT_FALSE(EndDialog(asWindow, IDOK));
        }
        if (!isDc) {
            EXPECT_FALSE(DeleteDC(asDc));
            EXPECT_EQ(SelectObject(asDc, font), nullptr);
            EXPECT_FALSE(BitBlt(asDc, 0, 0, 1, 1, memory, 0, 0, SRCCOPY));
            EXPECT_EQ(ReleaseDC(window, asDc), 0);
            EXPECT_EQ(CreateCompatibleDC(asDc), nullptr);
        }
        // This covers the memory DC too: DeleteObject must refuse it, or the rows after it would
        // have no DC to select into.
        if (!isFont) {
            EXPECT_FALSE(DeleteObject(asObject));
            EXPECT_EQ(SelectObject(memory, asObject), nullptr);
        }
        // The message matches the '?' entry of the fixture's table (command 104), so a result of 0
        // comes from the handle and not from a key that has no entry. The real table is left out
        // because it would translate the message.
        MSG msg{};
        msg.hwnd = window;
        msg.message = WM_SYSCHAR;
        msg.wParam = '?';
        msg.lParam = LPARAM{1} << 29;  // Alt held
        if (h.value != value(table)) {
            EXPECT_EQ(TranslateAcceleratorA(window, reinterpret_cast<HACCEL>(h.value), &msg), 0);
        }
    }
    // Nothing above touched the real objects: they still work and go back cleanly.
    EXPECT_TRUE(IsWindow(window));
    // Putting the old font back releases the test's font, which DeleteObject refuses while it is
    // selected.
    HGDIOBJ old = SelectObject(memory, font);
    EXPECT_NE(old, nullptr);
    EXPECT_EQ(SelectObject(memory, old), font);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(memory));
}

// Follows two fonts through one DC: the first is freed by being replaced, the second by deleting
// the DC that still holds it.
TEST_F(MisuseTest, FontsFollowTheSameLifetimeRulesAsBitmaps) {
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf = AnyFont();
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(DeleteObject(font)) << "deleted while selected";
    EXPECT_TRUE(DeleteObject(old)) << "the DC's default font is a stock object, never freed";
    // A second font replaces the first in the DC; the first becomes free to delete.
    HFONT second = CreateFontIndirectA(&lf);
    // SelectObject returns the font it replaces, which proves that the refused delete above left
    // the first one selected.
    EXPECT_EQ(SelectObject(dc, second), font);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(font)) << "deleted twice";
    EXPECT_EQ(SelectObject(dc, font), nullptr) << "a dead font selected";
    // Deleting the DC first frees what it held, so the font can go afterwards.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(second));
    EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
}

TEST_F(MisuseTest, PaintsLeftOpenAreClosedWithTheirWindow) {
    HWND w = MakeWindow();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w, &paint);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(headless::LiveGdiObjects().paintDcs, 1);
    EXPECT_TRUE(EndPaint(w, &paint));
    EXPECT_FALSE(EndPaint(w, &paint)) << "ended twice";
    HWND other = MakeWindow();
    // The paint is opened again so that the refused EndPaint below leaves it open when the window
    // is destroyed. The new DC is kept to show that it is dead afterwards.
    dc = BeginPaint(w, &paint);
    EXPECT_FALSE(EndPaint(other, &paint)) << "ended on another window";
    DestroyWindow(w);  // never ended: the window takes it along
    EXPECT_EQ(headless::LiveGdiObjects().paintDcs, 0);
    EXPECT_FALSE(EndPaint(w, &paint));
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
}

// A dialog procedure that misbehaves in the way `mischief` says when it gets IDOK.
std::function<void(HWND)> g_mischief;
// Set only by the nested case and cleared before each case, so that case must stay last for the
// check after the loop to see its 3.
INT_PTR g_reportedEnd = 0;

// IDOK runs the current mischief and ends nothing itself, so each mischief must end or destroy its
// dialog for DialogBoxParamA to return.
INT_PTR CALLBACK MischiefProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        g_mischief(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// Runs each mischief in a fresh box over the same owner, then checks the result and that the owner
// is usable again. A box destroyed without EndDialog returns 0.
TEST_F(MisuseTest, ModalDialogsSurviveTheirProceduresMisbehaving) {
    struct Case {
        const char* name;
        std::function<void(HWND)> mischief;
        INT_PTR result;  // what DialogBoxParamA returns
    };
    HWND owner = MakeWindow();
    const Case cases[] = {
        {"EndDialog twice: the last result counts",
         [](HWND d) {
             // The first call does not close the box at once: the second still reaches it and
             // replaces 7 with 8.
             EndDialog(d, 7);
             EndDialog(d, 8);
         },
         8},
        {"EndDialog on the owner instead",
         [owner](HWND d) {
             // The owner is a plain window, not a dialog, so the call is refused and the box stays
             // open until it is ended with 6.
             EXPECT_FALSE(EndDialog(owner, 5));
             EndDialog(d, 6);
         },
         6},
        {"destroyed instead of ended", [](HWND d) { EXPECT_TRUE(DestroyWindow(d)); }, 0},
        {"a second box opened from inside the first",
         [](HWND d) {
             auto inner = g_mischief;
             g_mischief = [](HWND innerDialog) { EndDialog(innerDialog, 3); };
             // The press is scheduled first because DialogBoxParamA does not return until the
             // inner box has ended.
             headless::After(5, headless::DialogButton(IDOK));
             g_reportedEnd = DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(kDialogId), d,
                                             MischiefProc, 0);
             g_mischief = inner;
             EndDialog(d, 4);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_mischief = c.mischief;
        g_reportedEnd = 0;
        headless::After(5, headless::DialogButton(IDOK));
        const INT_PTR result = DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(kDialogId),
                                               owner, MischiefProc, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(headless::OpenDialog(), nullptr);
        // The one window left is the owner.
        EXPECT_EQ(platform::core::LiveWindowCount(), 1) << "a dialog window was left behind";
        // The owner takes input again.
        EXPECT_TRUE(headless::InjectMenuCommand(105, owner));
        // Empties the queue so that nothing from this case, such as the menu command, reaches the
        // next box.
        Drain();
    }
    EXPECT_EQ(g_reportedEnd, 3) << "the inner box's own result";
    EXPECT_EQ(headless::UnattendedDialogs(), 0);
    // The global would otherwise keep the last case's function after this test.
    g_mischief = nullptr;
}

}  // namespace
}  // namespace kestrin::testing
