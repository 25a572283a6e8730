// Modal dialogs and message boxes: the caller's loop stands still, the owner still paints, and
// OK / Enter / Esc / close each end the dialog with the right result.
#include <algorithm>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

// Runs modal dialogs and message boxes on the headless backend and checks what the blocked caller
// gets back. A handler set with OnDialog runs when a box opens and schedules input with After; the
// modal loop then advances the clock, delivers that input to AboutProc, and the call returns the
// value given to EndDialog. Records of the boxes stay readable afterwards. The fixture points
// g_dialogLog at its own log, so the messages AboutProc sees can be compared with those the owner
// window's recorder collects.
struct DialogLog {
    std::vector<UINT> messages;
    LPARAM initParam = 0;
};
// A dialog procedure receives no fixture pointer, so the log is reached through this global; it is
// non-null from the end of SetUp to the start of TearDown.
DialogLog* g_dialogLog = nullptr;

// Ends on IDOK and IDCANCEL with that id, like the program's About box.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_dialogLog != nullptr) {
        g_dialogLog->messages.push_back(message);
    }
    switch (message) {
        case WM_INITDIALOG:
            if (g_dialogLog != nullptr) {
                g_dialogLog->initParam = lParam;
            }
            return TRUE;
        case WM_COMMAND:
            // The low word is the control id. Enter sends the default button's id, Esc and close
            // send IDCANCEL, so one branch covers them all; any other id leaves the dialog open.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

class DialogsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        g_dialogLog = &log;
    }
    void TearDown() override {
        // Cleared before the base class tears down, so a late dialog message cannot write to the
        // log.
        g_dialogLog = nullptr;
        PlatformTest::TearDown();
    }
    // Blocks until the dialog ends and returns its result; the tests also expect 0 for a dead
    // owner or a quit. The param value arrives in WM_INITDIALOG as lParam.
    INT_PTR RunAbout(HWND owner, LPARAM param = 0) {
        return DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(kDialogId), owner, AboutProc,
                               param);
    }
    DialogLog log;
};

TEST_F(DialogsTest, EachWayOfClosingEndsWithItsResult) {
    struct Case {
        const char* name;
        headless::Action close;
        INT_PTR result;
    };
    // Alt+F4 is a lambda because OpenDialog must be asked when the input runs; while this table is
    // built no dialog is open.
    const Case cases[] = {
        {"OK button", headless::DialogButton(IDOK), IDOK},
        {"Enter presses the default button", headless::DialogKey(VK_RETURN), IDOK},
        {"Esc", headless::DialogKey(VK_ESCAPE), IDCANCEL},
        {"close button", headless::DialogClose(), IDCANCEL},
        {"Alt+F4", [] { headless::InjectKey(VK_F4, true, headless::OpenDialog()); }, IDCANCEL},
    };
    HWND w = MakeWindow();
    Drain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        headless::Action close = c.close;
        headless::OnDialog([&](const headless::DialogRecord&) { headless::After(5, close); });
        DWORD start = headless::Now();
        EXPECT_EQ(RunAbout(w), c.result);
        EXPECT_EQ(headless::Now() - start, 5u);  // the modal loop waited for the input
        EXPECT_EQ(headless::OpenDialog(), nullptr);
    }
    EXPECT_EQ(headless::UnattendedDialogs(), 0);
    // One record per case, kept after closing with open turned false.
    ASSERT_EQ(headless::Dialogs().size(), 5u);
    const headless::DialogRecord& d = headless::Dialogs()[0];
    EXPECT_EQ(d.templateId, kDialogId);
    EXPECT_EQ(d.owner, w);
    EXPECT_EQ(d.caption, "About");
    EXPECT_FALSE(d.open);
    ASSERT_EQ(d.description.controls.size(), 2u);
    EXPECT_EQ(d.description.controls[0].kind, platform::NativeDialogControl::Kind::Icon);
    EXPECT_EQ(d.description.controls[0].icon.images.size(), 1u);
    EXPECT_EQ(d.description.controls[1].kind,
              platform::NativeDialogControl::Kind::DefaultPushButton);
    EXPECT_EQ(d.description.defaultButtonId, IDOK);
}

TEST_F(DialogsTest, EnterPressesWhicheverButtonIsTheDefault) {
    platform::DialogTemplate t = *platform::ModuleResources().FindDialog(kDialogId);
    // The last control is the default button; with id 9, Enter sends WM_COMMAND 9, which AboutProc
    // ignores. The box therefore stays open until the IDOK command one tick later, hence two
    // WM_COMMANDs.
    t.controls.back().id = 9;
    platform::ModuleResources().AddDialog(kDialogId, t);
    HWND w = MakeWindow();
    headless::OnDialog([](const headless::DialogRecord&) {
        headless::After(1, headless::DialogKey(VK_RETURN));
        headless::After(2, headless::DialogButton(IDOK));
    });
    EXPECT_EQ(RunAbout(w), IDOK);
    EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(), WM_COMMAND), 2);
}

// With no handler to schedule input the modal loop would never end, so the backend answers
// IDCANCEL and counts the box as unattended.
TEST_F(DialogsTest, DialogNothingWillCloseIsCancelledInsteadOfHanging) {
    HWND w = MakeWindow();
    EXPECT_EQ(RunAbout(w), IDCANCEL);
    EXPECT_EQ(RunAbout(w), IDCANCEL);
    EXPECT_EQ(headless::UnattendedDialogs(), 2);
    // The backend's note goes the core's way: kept for Diagnostics, and said once, not per box.
    const std::vector<std::string> notes = headless::Diagnostics();
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& note) {
                                return note.find("no input scheduled") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(notes);
}

TEST_F(DialogsTest, ProcedureGetsInitDialogThenCommandsAndTheCallerWaits) {
    HWND w = MakeWindow();
    // Lets the window's first paint finish, so the single WM_PAINT counted below is the one
    // requested at tick 3.
    Drain();
    PostMessageA(w, WM_USER, 0, 0);  // the owner's own posted work runs inside the modal loop
    headless::OnDialog([](const headless::DialogRecord&) {
        EXPECT_FALSE(headless::InjectMenuCommand(105));  // the owner takes no input meanwhile
        headless::After(3, headless::PaintRequest());    // but it is still painted
        headless::After(10, headless::DialogButton(IDOK));
    });
    int paintsBefore = headless::Window(w)->presentCount;
    recorder.messages.clear();
    EXPECT_EQ(RunAbout(w, 1234), IDOK);
    EXPECT_EQ(log.initParam, 1234);
    ASSERT_GE(log.messages.size(), 2u);
    EXPECT_EQ(log.messages.front(), WM_INITDIALOG);
    EXPECT_EQ(std::count(log.messages.begin(), log.messages.end(), WM_COMMAND), 1);
    EXPECT_EQ(recorder.Count(WM_USER), 1);
    EXPECT_EQ(recorder.Count(WM_PAINT), 1);
    // The refused menu command was not queued, and the OK press went to the dialog procedure
    // alone.
    EXPECT_EQ(recorder.Count(WM_COMMAND), 0);
    EXPECT_EQ(headless::Window(w)->presentCount, paintsBefore + 1);
    EXPECT_TRUE(headless::InjectMenuCommand(105));  // input again once it is closed
}

TEST_F(DialogsTest, EndDialogOutsideADialogAndMissingTemplatesAreRefused) {
    HWND w = MakeWindow();
    EXPECT_FALSE(EndDialog(w, IDOK));
    EXPECT_FALSE(EndDialog(nullptr, IDOK));
    // A missing template or procedure gives −1, while a dead owner gives 0.
    EXPECT_EQ(DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(999), w, AboutProc, 0), -1);
    EXPECT_EQ(DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(kDialogId), w, nullptr, 0),
              -1);
    HWND dead = MakeWindow();
    DestroyWindow(dead);
    EXPECT_EQ(RunAbout(dead), 0);  // an owner that is gone
    // None of the refused calls got as far as AboutProc.
    EXPECT_TRUE(log.messages.empty());
    // A dialog that is over is a dead window.
    HWND dialog = nullptr;
    headless::OnDialog([&](const headless::DialogRecord& d) {
        dialog = d.dialog;
        headless::After(1, headless::DialogButton(IDOK));
    });
    RunAbout(w);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(EndDialog(dialog, IDOK));
}

TEST_F(DialogsTest, TheUnicodeCallRunsTheSameTemplateByNumberOrByName) {
    HWND w = MakeWindow();
    std::vector<std::string> captions;
    headless::OnDialog([&](const headless::DialogRecord& d) {
        captions.push_back(d.caption);
        EXPECT_EQ(d.templateId, kDialogId);
        headless::After(1, headless::DialogButton(IDOK));
    });
    EXPECT_EQ(DialogBoxParamW(headless::Instance(), MAKEINTRESOURCEW(kDialogId), w, AboutProc, 7),
              IDOK);
    // Read at once, as the next run overwrites it with 0.
    EXPECT_EQ(log.initParam, 7);
    std::u16string name = u"#";  // the "#number" spelling of the same template
    for (char digit : std::to_string(kDialogId)) {
        name.push_back(static_cast<char16_t>(digit));
    }
    EXPECT_EQ(DialogBoxParamW(headless::Instance(), name.c_str(), w, AboutProc, 0), IDOK);
    RunAbout(w);
    // Captions come from two wide calls and one ANSI call; the two refused calls below must not
    // add a fourth.
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[0], captions[2]);  // the same box as through the ANSI call
    EXPECT_EQ(captions[1], captions[2]);
    // No template has a name that is not a number, let alone one outside ASCII.
    EXPECT_EQ(DialogBoxParamW(headless::Instance(), u"#\u30D0", w, AboutProc, 0), -1);
    EXPECT_EQ(DialogBoxParamW(headless::Instance(), MAKEINTRESOURCEW(999), w, AboutProc, 0), -1);
    EXPECT_EQ(captions.size(), 3u);
}

// The posted WM_CLOSE reaches the owner through the modal loop; default handling destroys the
// window, and WM_DESTROY posts the quit. No EndDialog ran, so the result is 0.
TEST_F(DialogsTest, DestroyingTheOwnerEndsTheDialogAndQuitEndsTheLoop) {
    HWND w = MakeWindow();
    headless::OnDialog([&](const headless::DialogRecord&) {
        headless::After(2, [w] { PostMessageA(w, WM_CLOSE, 0, 0); });
    });
    recorder.handle = [](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_DESTROY) {
            PostQuitMessage(0);
        }
        // False passes the message on to default handling, which WM_CLOSE needs to destroy the
        // window.
        return false;
    };
    EXPECT_EQ(RunAbout(w), 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(headless::OpenDialog(), nullptr);
    // The quit that ended the box is still there for the caller's loop.
    Drain();
    EXPECT_TRUE(quitSeen);
    EXPECT_EQ(quitCode, 0);
}

TEST_F(DialogsTest, QuitPostedWhileOpenEndsTheBoxAndReachesTheCallersNextPeek) {
    HWND w = MakeWindow();
    Drain();
    headless::OnDialog(
        [](const headless::DialogRecord&) { headless::After(5, [] { PostQuitMessage(7); }); });
    // The modal loop ends on the quit but must leave it for the caller, otherwise the program's
    // own loop would run on.
    EXPECT_EQ(RunAbout(w), 0);
    EXPECT_EQ(headless::OpenDialog(), nullptr);
    ASSERT_EQ(headless::Dialogs().size(), 1u);
    EXPECT_FALSE(headless::Dialogs()[0].open);
    EXPECT_TRUE(IsWindow(w));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(DialogsTest, MessageBoxShowsDecodedTextAndReturnsTheAnswer) {
    HWND w = MakeWindow();
    // "失敗" in CP932, a line feed, then ASCII.
    int answer = MessageBoxA(w, "\x8e\xb8\x94\x73\nok", "\x83\x4c", MB_ICONERROR);
    // No handler is set yet, so the box is answered with IDOK.
    EXPECT_EQ(answer, IDOK);
    headless::OnMessageBox([](const headless::MessageBoxRecord& box) {
        // The type packs the button set and the icon together; the masks pick out one part each.
        EXPECT_EQ(box.type & MB_TYPEMASK, MB_YESNO);
        return IDNO;
    });
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_YESNO), IDNO);
    ASSERT_EQ(headless::MessageBoxes().size(), 2u);
    const headless::MessageBoxRecord& box = headless::MessageBoxes()[0];
    EXPECT_EQ(box.owner, w);
    EXPECT_EQ(box.text, "\xE5\xA4\xB1\xE6\x95\x97\nok");
    EXPECT_EQ(box.caption, "\xE3\x82\xAD");  // キ
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
    // A null caption shows as "Error", the Win32 default.
    EXPECT_EQ(headless::MessageBoxes()[1].caption, "Error");
    DestroyWindow(w);
    EXPECT_EQ(MessageBoxA(w, "x", "y", MB_OK), 0);  // no box for a dead owner
    EXPECT_EQ(headless::MessageBoxes().size(), 2u);
}

TEST_F(DialogsTest, UnicodeMessageBoxShowsTheSameTexts) {
    HWND w = MakeWindow();
    EXPECT_EQ(MessageBoxW(w, u"\u5931\u6557\nok", u"\u30AD", MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDOK);
    ASSERT_EQ(headless::MessageBoxes().size(), 2u);
    const headless::MessageBoxRecord& box = headless::MessageBoxes()[0];
    EXPECT_EQ(box.owner, w);
    // UTF-16 input lands in the record as the same UTF-8 bytes the CP932 call gives, and a null
    // text becomes empty.
    EXPECT_EQ(box.text, "\xE5\xA4\xB1\xE6\x95\x97\nok");
    EXPECT_EQ(box.caption, "\xE3\x82\xAD");
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(headless::MessageBoxes()[1].text, "");
    EXPECT_EQ(headless::MessageBoxes()[1].caption, "Error");
    DestroyWindow(w);
    EXPECT_EQ(MessageBoxW(w, u"x", u"y", MB_OK), 0);
    // The count stays at two, so the dead-owner call made no record.
    EXPECT_EQ(headless::MessageBoxes().size(), 2u);
}

}  // namespace
}  // namespace kestrin::testing
