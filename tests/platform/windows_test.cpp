// Windows and the message queue: creation, order, paint, close, accelerators, dead handles.
#include <algorithm>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

using WindowsTest = PlatformTest;

TEST_F(WindowsTest, CreationDeliversCreateInsideTheCallAndGivesExactClientArea) {
    HWND seenInCreate = nullptr;
    // A hook that returns false leaves the message to the normal handling; one that returns true
    // has answered it, with the result in the last argument.
    recorder.handle = [&](HWND w, UINT m, WPARAM, LPARAM l, LRESULT*) {
        if (m == WM_CREATE) {
            seenInCreate = w;
            // For WM_CREATE the LPARAM points at the creation arguments, which may be read only
            // while the message is being handled.
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(l);
            EXPECT_STREQ(cs->lpszName, "title");
            EXPECT_TRUE(IsWindow(w));  // usable already, as the renderer needs it
        }
        return false;
    };
    HWND w = MakeWindow(false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(seenInCreate, w);
    EXPECT_EQ(recorder.Messages().front(), WM_CREATE);

    RECT client;
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right - client.left, 320);
    EXPECT_EQ(client.bottom - client.top, 240);
    const headless::WindowInfo* info = headless::Window(w);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->clientWidth, 320);
    EXPECT_EQ(info->clientHeight, 240);
    EXPECT_EQ(info->className, "TestWindow");
    EXPECT_EQ(info->style, kStyle);
    EXPECT_EQ(info->title, "title");
    EXPECT_FALSE(info->visible);
    ASSERT_EQ(info->menu.size(), 1u);
    // The recorded menu text is UTF-8, three bytes for each kana, and still has the ampersand that
    // marks the mnemonic.
    EXPECT_EQ(info->menu[0].text, "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB(&F)");
    ASSERT_EQ(info->menu[0].entries.size(), 1u);
    EXPECT_EQ(info->menu[0].entries[0].commandId, 105);

    // ShowWindow returns whether the window was visible before, not whether the call worked, so
    // the same call gives FALSE and then TRUE.
    EXPECT_FALSE(ShowWindow(w, SW_SHOWNORMAL));  // was hidden
    EXPECT_TRUE(headless::Window(w)->visible);
    EXPECT_TRUE(ShowWindow(w, SW_SHOWNORMAL));
}

TEST_F(WindowsTest, CreationFailuresReturnNull) {
    recorder.handle = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m == WM_CREATE) {
            *r = -1;
            return true;
        }
        return false;
    };
    // An answer of -1 to WM_CREATE makes the creation destroy the half-made window again. That is
    // why one WM_DESTROY arrives although the caller never gets a handle.
    EXPECT_EQ(MakeWindow(), nullptr);  // WM_CREATE said no
    EXPECT_EQ(recorder.Count(WM_DESTROY), 1);
    // The hook has to go first: it would refuse the next windows too and hide whether the backend
    // failure below works, and works only once.
    recorder.handle = nullptr;

    headless::FailWindowCreation();
    EXPECT_EQ(MakeWindow(), nullptr);  // the backend could not
    EXPECT_NE(MakeWindow(), nullptr);  // only once

    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", kStyle, 0, 0, 10, 10, nullptr, nullptr,
                              headless::Instance(), nullptr),
              nullptr);
    // Of the four creations tried, only the third left a window in this list.
    EXPECT_EQ(headless::Windows().size(), 1u);
}

TEST_F(WindowsTest, PostedMessagesComeOutOneAtATimeInOrderThenQuitThenPaint) {
    HWND w = MakeWindow();  // shown: it has an update region
    for (UINT m : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) {
        ASSERT_TRUE(PostMessageA(w, m, m, 0));
    }
    PostQuitMessage(7);

    MSG msg;
    std::vector<UINT> order;
    // Five peeks take the three posted messages, the quit and the paint. WM_PAINT comes last
    // although the window was invalid before anything was posted.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        order.push_back(msg.message);
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(msg.wParam, 7u);
        }
        // The paint has to be dispatched. While the update region stays invalid, WM_PAINT is made
        // anew for each peek and the queue would not be found empty below.
        if (msg.message == WM_PAINT) {
            DispatchMessageA(&msg);  // default handling validates
        }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT, WM_PAINT}));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowsTest, PeekWithoutRemoveAndFiltersLeaveTheQueueAlone) {
    HWND w = MakeWindow(false);
    PostMessageA(w, WM_USER, 1, 0);
    PostMessageA(w, WM_USER + 5, 2, 0);
    MSG msg;
    // The first message stays queued after this peek. The filtered peek then takes the second
    // message from behind it, and the peek for the window finds the first one still there.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowsTest, PaintComesOnlyWhenIdleAndUntilValidated) {
    HWND w = MakeWindow();
    int paints = 0;
    bool validate = false;
    recorder.handle = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m != WM_PAINT) {
            return false;
        }
        ++paints;
        // Only BeginPaint clears the update region here, so with validate off the same paint is
        // offered again.
        if (validate) {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
        }
        // Returning true keeps the message from default handling, which would validate the window
        // and end the repeats.
        return true;
    };
    PostMessageA(w, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);  // the posted message before the paint
    // A procedure that does not validate is asked again.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_PAINT);
        DispatchMessageA(&msg);
    }
    validate = true;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&msg);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // Two paints that did not validate and one that did make three.
    EXPECT_EQ(paints, 3);

    // A hidden window is not painted, however invalid.
    ShowWindow(w, SW_HIDE);
    // The region is invalid but the window hidden, so neither the peek nor UpdateWindow may raise
    // the count from 3.
    InvalidateRect(w, nullptr, FALSE);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    UpdateWindow(w);
    EXPECT_EQ(paints, 3);
}

TEST_F(WindowsTest, UpdateWindowPaintsInsideTheCallAndPresents) {
    HWND w = MakeWindow();
    Drain();  // first paint: the class background
    const headless::WindowInfo* info = headless::Window(w);
    EXPECT_EQ(info->presentCount, 1);
    // The last pixel of the 320 x 240 area is white, so the background fill reached the far
    // corner.
    EXPECT_EQ(headless::Pixel(w, 319, 239), 0x00FFFFFFu);

    bool inUpdate = false;
    bool paintedInside = false;
    // The hook copies inUpdate at the moment the paint arrives. The copy is true only when
    // WM_PAINT is delivered between the two assignments around UpdateWindow, and a paint taken
    // from the queue later would leave it false.
    recorder.handle = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_PAINT) {
            paintedInside = inUpdate;
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EXPECT_EQ(ps.rcPaint.right, 320);
            EndPaint(hwnd, &ps);
            return true;
        }
        return false;
    };
    UpdateWindow(w);
    EXPECT_FALSE(paintedInside);  // nothing invalid: nothing to do
    InvalidateRect(w, nullptr, FALSE);
    inUpdate = true;
    UpdateWindow(w);
    inUpdate = false;
    EXPECT_TRUE(paintedInside);
    // The pointer was fetched before this paint, so the window's record has to be updated in place
    // for the count to be seen here. The UpdateWindow call with nothing invalid added no present.
    EXPECT_EQ(info->presentCount, 2);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // validated: no paint left
}

TEST_F(WindowsTest, CloseDestroysAndDestroyQuitsWithCodeZero) {
    recorder.handle = [](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        // Destruction alone does not end a message loop. Posting the quit here is what lets the
        // drain below see quitSeen and the code 0.
        if (m == WM_DESTROY) {
            PostQuitMessage(0);
        }
        return false;
    };
    struct Case {
        const char* name;
        std::function<void(HWND)> close;
    };
    std::vector<Case> cases = {
        {"close request", [](HWND w) { EXPECT_TRUE(headless::InjectCloseRequest(w)); }},
        {"posted WM_CLOSE", [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }},
        {"Alt+F4", [](HWND w) { EXPECT_TRUE(headless::InjectKey(VK_F4, true, w)); }},
        {"DestroyWindow", [](HWND w) { DestroyWindow(w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four cases run in one fixture, so the recorded messages and the quit flag are
        // cleared first; otherwise the first case's WM_DESTROY and quit would count for the next
        // ones.
        recorder.messages.clear();
        quitSeen = false;
        HWND w = MakeWindow();
        c.close(w);
        Drain();
        EXPECT_TRUE(quitSeen);
        EXPECT_EQ(quitCode, 0);
        EXPECT_FALSE(IsWindow(w));
        EXPECT_EQ(recorder.Count(WM_DESTROY), 1);
        // The handle is dead for IsWindow, yet the backend keeps the window's record and marks it
        // as not alive.
        EXPECT_FALSE(headless::Window(w)->alive);
    }
    // F4 without Alt, and Alt+other keys, do not close.
    HWND w = MakeWindow();
    headless::InjectKey(VK_F4, false, w);
    headless::InjectKey('X', true, w);
    Drain();
    EXPECT_TRUE(IsWindow(w));
}

TEST_F(WindowsTest, DeadWindowsAreRefusedSafely) {
    HWND w = MakeWindow();
    PostMessageA(w, WM_USER, 0, 0);  // queued before it dies: dropped with it
    ASSERT_TRUE(DestroyWindow(w));
    // Cleared after the destruction, so that an empty list below shows that none of the refused
    // calls reached the window procedure.
    recorder.messages.clear();

    MSG msg{};
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
    EXPECT_FALSE(SetWindowTextA(w, "x"));
    EXPECT_FALSE(InvalidateRect(w, nullptr, FALSE));
    EXPECT_FALSE(UpdateWindow(w));
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_EQ(GetDC(w), nullptr);
    EXPECT_FALSE(headless::InjectMenuCommand(105, w));
    // A message built by hand gets past the checks made when posting, so dispatching has to refuse
    // the dead handle itself.
    msg.hwnd = w;
    msg.message = WM_USER;
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_FALSE(headless::Diagnostics().empty());

    // Destroying from inside WM_DESTROY is refused, not recursed into.
    HWND again = MakeWindow();
    recorder.handle = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_DESTROY) {
            // The inner call fails while the outer one is still destroying the window. The outer
            // call then succeeds, and the procedure sees WM_DESTROY once, not twice.
            EXPECT_FALSE(DestroyWindow(hwnd));
        }
        return false;
    };
    EXPECT_TRUE(DestroyWindow(again));
    EXPECT_EQ(recorder.Count(WM_DESTROY), 1);
}

TEST_F(WindowsTest, TitleIsStateAndShownDecoded) {
    HWND w = MakeWindow();
    ASSERT_TRUE(SetWindowTextA(w, "FPS: 60"));
    // Eight bytes hold the seven characters and the terminator. The returned length leaves the
    // terminator out, so a limit of 4 gives "FPS" and 3.
    char text[8];
    EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 7);
    EXPECT_STREQ(text, "FPS: 60");
    EXPECT_EQ(GetWindowTextA(w, text, 4), 3);
    EXPECT_STREQ(text, "FPS");
    EXPECT_EQ(headless::Window(w)->title, "FPS: 60");
    // Titles go in as code page 932 bytes and are recorded as UTF-8: the two characters take four
    // bytes here and six in the record.
    SetWindowTextA(w, "\x93\xfa\x96\x7b");  // 日本
    EXPECT_EQ(headless::Window(w)->title, "\xE6\x97\xA5\xE6\x9C\xAC");
    // The two SetWindowTextA calls each send WM_SETTEXT; reading the title sends none.
    EXPECT_EQ(recorder.Count(WM_SETTEXT), 2);
}

TEST_F(WindowsTest, AcceleratorsMatchCharacterAndAltAndSendCommandWithHighWordOne) {
    HWND w = MakeWindow();
    HACCEL table = LoadAcceleratorsA(headless::Instance(), MAKEINTRESOURCEA(kAcceleratorsId));
    ASSERT_NE(table, nullptr);
    // "#50" is the text form of the integer resource name 50, and both forms have to find the same
    // table.
    EXPECT_EQ(LoadAcceleratorsA(headless::Instance(), "#50"), table);
    Drain();

    struct Case {
        const char* name;
        std::function<void()> inject;
        int command;  // 0: not translated
    };
    std::vector<Case> cases = {
        {"Alt+?", [&] { headless::InjectAccelerator('?', w); }, 104},
        {"Alt+/", [&] { headless::InjectAccelerator('/', w); }, 104},
        {"? without Alt", [&] { headless::InjectCharacter('?', w); }, 0},
        {"q without Alt", [&] { headless::InjectCharacter('q', w); }, 7},
        {"Alt+q", [&] { headless::InjectAccelerator('q', w); }, 0},
        {"Alt+x", [&] { headless::InjectAccelerator('x', w); }, 0},
        {"key down, not a character", [&] { headless::InjectKey('?', true, w); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.messages.clear();
        c.inject();
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        // The command is sent during this call, not posted, so the recorder holds it at once
        // without another peek. An untranslated message must leave the recorder empty, since
        // nothing is dispatched here.
        int translated = TranslateAcceleratorA(w, table, &msg);
        EXPECT_EQ(translated != 0, c.command != 0);
        if (c.command != 0) {
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].message, WM_COMMAND);
            EXPECT_EQ(LOWORD(recorder.messages[0].wParam), c.command);
            // The high word tells the sources of WM_COMMAND apart: 1 for an accelerator, 0 for a
            // menu item.
            EXPECT_EQ(HIWORD(recorder.messages[0].wParam), 1);
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
    MSG none{};
    none.message = WM_SYSCHAR;
    none.wParam = '?';
    EXPECT_EQ(TranslateAcceleratorA(w, nullptr, &none), 0);
}

TEST_F(WindowsTest, MenuCommandArrivesAsCommandWithHighWordZero) {
    HWND w = MakeWindow();
    Drain();
    // The messages from creation and the first paint are dropped, so entry 0 below is the command.
    recorder.messages.clear();
    ASSERT_TRUE(headless::InjectMenuCommand(105));  // the main window by default
    Drain();
    ASSERT_EQ(recorder.Count(WM_COMMAND), 1);
    EXPECT_EQ(recorder.messages[0].window, w);
    EXPECT_EQ(recorder.messages[0].wParam, MAKEWPARAM(105, 0));
}

TEST_F(WindowsTest, AdjustWindowRectGrowsByTheSameMetricsCreationUses) {
    struct Case {
        DWORD style;
        BOOL menu;
    };
    for (Case c : {Case{kStyle, TRUE}, Case{kStyle, FALSE}, Case{WS_POPUP, FALSE},
                   Case{WS_CAPTION | WS_THICKFRAME, TRUE}, Case{WS_POPUP | WS_BORDER, FALSE}}) {
        SCOPED_TRACE(c.style);
        RECT r;
        SetRect(&r, 0, 0, 320, 240);
        ASSERT_TRUE(AdjustWindowRect(&r, c.style, c.menu));
        // A bare popup has no frame or caption, so its window and client widths are equal. The
        // other styles have to grow.
        if (c.style == WS_POPUP) {
            EXPECT_EQ(r.right - r.left, 320);
        } else {
            EXPECT_GT(r.right - r.left, 320);
        }
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = c.menu ? "WithMenu" : "NoMenu";
        wc.lpszMenuName = c.menu ? MAKEINTRESOURCEA(kMenuId) : nullptr;
        // The five cases share two class names. From the third case on the registration is refused
        // as a duplicate, and the class registered by the first or second case is used.
        RegisterClassExA(&wc);
        // The adjusted rectangle can start at negative coordinates, so the size is taken from
        // differences and not from right and bottom.
        HWND w = CreateWindowExA(0, wc.lpszClassName, "", c.style, 0, 0, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        RECT client;
        GetClientRect(w, &client);
        EXPECT_EQ(client.right, 320);
        EXPECT_EQ(client.bottom, 240);
        DestroyWindow(w);
    }
    EXPECT_FALSE(AdjustWindowRect(nullptr, kStyle, TRUE));
}

TEST_F(WindowsTest, ClassRegistrationRefusesBadRecordsAndDuplicates) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "testwindow";  // names compare without case
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    wc.lpszClassName = "Other";
    // 52 is not the size of the record, and a record with the wrong size is refused before its
    // other fields matter.
    wc.cbSize = 48 + 4;
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = nullptr;
    EXPECT_EQ(RegisterClassExA(&wc), 0);
    EXPECT_EQ(RegisterClassExA(nullptr), 0);
    wc.lpfnWndProc = DefWindowProcA;
    // The refused attempts must not have taken the name "Other", or this now valid record would
    // fail as a duplicate.
    ATOM atom = RegisterClassExA(&wc);
    ASSERT_NE(atom, 0);
    // The atom returned by the registration stands in for the class name, packed into the pointer
    // argument as an integer.
    HWND byAtom = CreateWindowExA(0, MAKEINTRESOURCEA(atom), "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    EXPECT_NE(byAtom, nullptr);
}

TEST_F(WindowsTest, ScriptedInputArrivesWhenSleepBringsTheClockThere) {
    HWND w = MakeWindow();
    Drain();
    recorder.messages.clear();
    headless::At(5, headless::MenuCommand(104));
    headless::At(3, headless::MenuCommand(103));
    headless::At(3, headless::MenuCommand(102));  // same time: in scheduling order
    MSG msg;
    std::vector<std::pair<DWORD, WPARAM>> seen;
    // Each pass peeks once and then sleeps 1 ms, so the peeks fall at times 0 to 7. Commands 103
    // and 102 are both due at 3, but a peek takes one message, so 102 is seen at 4.
    for (int pass = 0; pass < 8; ++pass) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            seen.push_back({timeGetTime(), LOWORD(msg.wParam)});
        }
        Sleep(1);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<DWORD, WPARAM>>{{3, 103}, {4, 102}, {5, 104}}));
    EXPECT_EQ(headless::SleepCalls(), 8);
    EXPECT_EQ(headless::PendingActions(), 0);

    DestroyWindow(w);
    headless::After(0, headless::CloseRequest());  // nobody left to take it
    // The due close request finds no live window, so it is counted as missed instead of being
    // queued.
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(headless::MissedActions(), 1);
}

}  // namespace
}  // namespace kestrin::testing
