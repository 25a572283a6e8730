// The program as a user meets it on the headless backend: the window, the ways to close it, the
// frame loop's pacing, the About box and its keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_fixture.h"
#include "platform/headless/headless.h"
#include "res/resource.h"

namespace {

using apptest::AppTest;
namespace headless = kestrin::headless;

// The style has neither a sizing border nor a maximize box, which is what fixes the window's size.
// WS_VISIBLE is left out because showing the window adds it later; the test masks it off before
// comparing.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

class MainWindowTest : public AppTest {};

TEST_F(MainWindowTest, OpensAFixedWindowWithClassTitleMenuAndIcons) {
    RecordPresents();
    // The information is copied out at 5 ms, after start-up at 0 and before the first frame at 16,
    // because the window no longer exists once RunProgram returns.
    headless::WindowInfo seen;
    headless::At(5, [&seen] { seen = *headless::Window(headless::MainWindow()); });
    headless::At(40, headless::CloseRequest());
    ExpectCleanExit(RunProgram());

    EXPECT_EQ(seen.className, "KESTRIN");
    EXPECT_EQ(seen.style & ~WS_VISIBLE, kWindowStyle) << std::hex << seen.style;
    EXPECT_EQ(seen.exStyle, 0u);
    EXPECT_EQ(seen.clientWidth, 320);
    EXPECT_EQ(seen.clientHeight, 240);
    EXPECT_TRUE(seen.visible);
    ASSERT_EQ(seen.menu.size(), 2u);
    EXPECT_EQ(seen.menu[0].text, "ファイル(&F)");
    ASSERT_EQ(seen.menu[0].entries.size(), 1u);
    EXPECT_EQ(seen.menu[0].entries[0].commandId, IDM_EXIT);
    EXPECT_EQ(seen.menu[1].text, "ヘルプ(&H)");
    ASSERT_EQ(seen.menu[1].entries.size(), 1u);
    EXPECT_EQ(seen.menu[1].entries[0].commandId, IDM_ABOUT);
    EXPECT_EQ(seen.icon.images.size(), 8u);
    EXPECT_EQ(seen.smallIcon.images.size(), 8u);

    // Shown and painted once inside start-up, before any frame could change the title.
    ASSERT_GE(presents_.size(), 3u);
    // With the close at 40 ms there is room for three presents: start-up's paint at 0 and the
    // frames at 16 and 32.
    EXPECT_EQ(presents_[0].time, 0u);
    EXPECT_EQ(presents_[0].title, "kestrin");
    EXPECT_EQ(headless::TimerRequests().begins, 1);
}

TEST_F(MainWindowTest, EveryWayOfClosingEndsTheLoopWithExitCodeZero) {
    struct Case {
        const char* name;
        headless::Action action;
    };
    // The menu command, the close request and the system key take different routes into the window
    // procedure, yet each must end in the same exit.
    const Case cases[] = {
        {"Exit", headless::MenuCommand(IDM_EXIT)},
        {"close button", headless::CloseRequest()},
        {"Alt+F4", headless::Key(VK_F4, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(0);
        RecordPresents();
        // Presents of the previous case would otherwise stay in the list and satisfy the checks
        // below.
        presents_.clear();
        headless::At(100, c.action);
        ExpectCleanExit(RunProgram());
        EXPECT_EQ(headless::TimerRequests().begins, 1);
        // Frames ran until the request and stopped with it.
        ASSERT_FALSE(presents_.empty());
        // Frames fall on multiples of 16 ms, so the last one before the request at 100 is the
        // sixth, at 96. The next would be at 112, and a clock still below 110 shows that the loop
        // did not stay for it.
        EXPECT_EQ(presents_.back().time, 96u);
        EXPECT_LT(headless::Now(), 110u);
    }
}

TEST_F(MainWindowTest, RendererFailureShowsTheErrorAndClosesWithoutAFrame) {
    RecordPresents();
    headless::FailDibSections(1);
    ExpectCleanExit(RunProgram());

    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    const auto& box = headless::MessageBoxes()[0];
    EXPECT_EQ(box.caption, "レンダラーの初期化に失敗");
    EXPECT_EQ(box.text,
              "オフスクリーン関連の生成に失敗しました。\nこれ以上の続行は無理です。（ｊ－ｊ\n"
              "申し訳ないですが、強制終了します。");
    EXPECT_EQ(box.type & MB_ICONERROR, MB_ICONERROR);
    // Each frame moves the angle on, so a value still at zero means that none was run.
    EXPECT_EQ(g_angle, 0.0f) << "a frame ran";
    EXPECT_LE(presents_.size(), 1u) << "only start-up's paint, which has nothing to copy";
    // The timer request is made even here, unlike when the window cannot be created: the loop is
    // entered and ends on the close that follows the error.
    EXPECT_EQ(headless::TimerRequests().begins, 1);
}

TEST_F(MainWindowTest, FailedWindowCreationReturnsZeroWithoutRunningTheLoop) {
    RecordPresents();
    headless::FailWindowCreation(1);
    // The exit code is the same as that of a good run, so only the counters and empty lists below
    // tell that the loop was never entered.
    EXPECT_EQ(RunProgram(), 0);
    const auto timers = headless::TimerRequests();
    EXPECT_EQ(timers.begins, 0);
    EXPECT_EQ(timers.ends, 0);
    EXPECT_EQ(timers.refused, 0);
    EXPECT_EQ(headless::SleepCalls(), 0);
    EXPECT_TRUE(presents_.empty());
    EXPECT_EQ(g_renderer, nullptr);
    EXPECT_TRUE(headless::MessageBoxes().empty());
    EXPECT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
}

// What the frame function of a test records and how it should behave. The loop calls a plain
// function with no argument for context, so the two share this through g_probe.
struct LoopProbe {
    std::vector<DWORD> frames;   // clock at the start of each frame
    std::vector<int> sleepsAt;   // Sleep calls so far at the start of each frame
    // These tests have no main window to close, so reaching this count is what ends the loop. It
    // must be at least 1, or Run would not return.
    std::size_t quitAfter = 10;  // frames before the test's frame posts the quit
    std::size_t slowFrame = 0;   // 1-based frame that takes `slowBy` ms; 0: none
    DWORD slowBy = 0;
};
LoopProbe* g_probe = nullptr;

void ProbeFrame() {
    LoopProbe& p = *g_probe;
    // The clock and the sleep count are noted before the frame takes any time, so they describe
    // its start even when it is the slow one.
    p.frames.push_back(timeGetTime());
    p.sleepsAt.push_back(headless::SleepCalls());
    // The size already includes this frame, which makes the number 1-based. It is at least 1 here,
    // so a slowFrame of 0 matches nothing.
    if (p.frames.size() == p.slowFrame) {
        headless::AdvanceClock(p.slowBy);
    }
    if (p.frames.size() == p.quitAfter) {
        PostQuitMessage(0);
    }
}

// Drives RunFrameLoop directly with ProbeFrame in place of the program's own frame, so the pacing
// is measured without a scene or a main window.
class FrameLoopTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The pointer stays good when a test assigns a fresh LoopProbe to probe_, since the member
        // keeps its address.
        g_probe = &probe_;
    }
    void TearDown() override { g_probe = nullptr; }

    // Hands back the message the loop ended on, so a test can check that it was the quit and which
    // exit code it carried.
    MSG Run() {
        MSG msg{};
        RunFrameLoop(&msg, nullptr, ProbeFrame);
        return msg;
    }

    LoopProbe probe_;
};

TEST_F(FrameLoopTest, FramesStartEverySixteenMillisecondsWithOneMillisecondSleeps) {
    const MSG msg = Run();
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);
    ASSERT_EQ(probe_.frames.size(), 10u);
    for (std::size_t i = 0; i < probe_.frames.size(); ++i) {
        // The first frame also waits its full 16 ms, so ten frames start at 16, 32 and so on up to
        // 160.
        EXPECT_EQ(probe_.frames[i], 16 * (i + 1)) << "frame " << i + 1;
    }
    // Between polls the loop only ever sleeps 1 ms: 16 sleeps per frame, no wait for messages.
    EXPECT_EQ(headless::SleepCalls(), 160);
    EXPECT_EQ(headless::SleptMilliseconds(), 160u);
}

TEST_F(FrameLoopTest, ASlowFrameIsFollowedAtOnceWithoutCatchUpFrames) {
    struct Case {
        DWORD slowBy;
        std::vector<DWORD> frames;
    };
    // The third frame starts at 48. Taking 40 ms it ends at 88, the fourth starts there, and the
    // pace goes on from that point: 104, 120. Frames missed meanwhile are dropped, not made up. A
    // frame of exactly 16 ms leaves the usual times unchanged.
    const Case cases[] = {
        {40, {16, 32, 48, 88, 104, 120}},
        {16, {16, 32, 48, 64, 80, 96}},
        {100, {16, 32, 48, 148, 164, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("third frame takes " + std::to_string(c.slowBy) + " ms");
        Start(0);
        probe_ = LoopProbe{};
        probe_.quitAfter = 6;
        probe_.slowFrame = 3;
        probe_.slowBy = c.slowBy;
        Run();
        EXPECT_EQ(probe_.frames, c.frames);
        // The frame after the slow one runs on the very next pass, without sleeping first.
        ASSERT_EQ(probe_.sleepsAt.size(), 6u);
        // Index 2 is the slow frame and index 3 the one after it; equal counts mean no Sleep came
        // between them.
        EXPECT_EQ(probe_.sleepsAt[3], probe_.sleepsAt[2]);
    }
}

std::vector<DWORD>* g_messageTimes = nullptr;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        g_messageTimes->push_back(timeGetTime());
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(FrameLoopTest, QueuedMessagesAreTakenOnePerPassAndFramesKeepTheirPace) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = headless::Instance();
    wc.lpszClassName = "LoopProbe";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    HWND window = CreateWindowExA(0, "LoopProbe", "probe", WS_CAPTION, 0, 0, 100, 100, nullptr,
                                  nullptr, headless::Instance(), nullptr);
    ASSERT_NE(window, nullptr);
    std::vector<DWORD> times;
    g_messageTimes = &times;
    constexpr int kMessages = 40;
    // The whole queue is filled before the loop starts, so the times below depend only on how fast
    // the loop takes messages.
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
    }
    // The last message is due at 37 ms, so the third frame, at 48, comes after the queue has
    // drained.
    probe_.quitAfter = 3;
    Run();
    g_messageTimes = nullptr;
    DestroyWindow(window);

    // One message per pass, each pass sleeping 1 ms unless it ran a frame, so message i is taken
    // at i ms less one for each frame in an earlier pass (passes 16 and 33); the frames stay at
    // 16, 32 and 48.
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i) {
        // Each comparison counts as 0 or 1. Message 16 is taken at 16 ms, and message 17 also at
        // 16, because the pass between them ran a frame instead of sleeping; likewise messages 33
        // and 34 both come at 32.
        const DWORD expected = static_cast<DWORD>(i - (i > 16) - (i > 33));
        EXPECT_EQ(times[i], expected) << "message " << i;
    }
    EXPECT_EQ(probe_.frames, (std::vector<DWORD>{16, 32, 48}));
}

TEST_F(FrameLoopTest, TheClockWrappingMidRunNeitherStopsNorRacesTheFrames) {
    // The three starts wrap at different points: after 41 ms, between the second and third frames;
    // after 16 ms, so that the first frame falls exactly on clock value 0; and after the very
    // first millisecond.
    for (DWORD start : {0xFFFFFFFFu - 40, 0xFFFFFFFFu - 15, 0xFFFFFFFFu}) {
        SCOPED_TRACE("clock starts at " + std::to_string(start));
        Start(start);
        probe_ = LoopProbe{};
        Run();
        ASSERT_EQ(probe_.frames.size(), 10u);
        for (std::size_t i = 0; i < probe_.frames.size(); ++i) {
            // Unsigned subtraction gives the elapsed time across the wrap as well: from 0xFFFFFFF0
            // to 0 is 16.
            EXPECT_EQ(static_cast<DWORD>(probe_.frames[i] - start), 16 * (i + 1))
                << "frame " << i + 1;
        }
        EXPECT_EQ(headless::SleepCalls(), 160);
    }
}

class AboutBoxTest : public AppTest {};

TEST_F(AboutBoxTest, StopsTheAnimationUntilClosedAndTheNextFrameRunsAtOnce) {
    struct Case {
        const char* name;
        headless::Action close;
    };
    const Case cases[] = {
        {"OK", headless::DialogButton(IDOK)},
        {"Enter", headless::DialogKey(VK_RETURN)},
        {"Esc", headless::DialogKey(VK_ESCAPE)},
        {"close button", headless::DialogClose()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(0);
        presents_.clear();
        RecordPresents(true);
        headless::At(100, headless::MenuCommand(IDM_ABOUT));
        // The delays count from the opening of the box at 100 ms, so the repaint is asked for at
        // 150 and the box is closed at about 400, leaving some 200 ms of frames before the close
        // at 600.
        headless::OnDialog([&c](const headless::DialogRecord&) {
            headless::After(50, headless::PaintRequest());  // served while the box is open
            headless::After(300, c.close);
        });
        headless::At(600, headless::CloseRequest());
        ExpectCleanExit(RunProgram());

        ASSERT_EQ(headless::Dialogs().size(), 1u);
        const headless::DialogRecord& dialog = headless::Dialogs()[0];
        EXPECT_EQ(dialog.templateId, static_cast<unsigned>(IDD_ABOUTBOX));
        EXPECT_EQ(dialog.caption, "バージョン情報");
        EXPECT_FALSE(dialog.open);
        EXPECT_EQ(dialog.openedAt, 100u);
        EXPECT_GE(dialog.closedAt, 400u);

        // presents_[0] is start-up's paint; after it come frames, and one repaint while open.
        std::vector<apptest::Present> frames;
        std::vector<apptest::Present> whileOpen;
        for (std::size_t i = 1; i < presents_.size(); ++i) {
            const auto& p = presents_[i];
            // Both bounds are strict, because the first frame after the pause carries the same
            // time as the closing and must count as a frame, not as a repaint.
            const bool open = p.time > dialog.openedAt && p.time < dialog.closedAt;
            (open ? whileOpen : frames).push_back(p);
        }
        ASSERT_EQ(whileOpen.size(), 1u) << "a frame ran while the box was open";
        ASSERT_GE(frames.size(), 8u);
        std::size_t before = 0;
        // Finds the first frame after the pause. The two asserts that follow make sure there is
        // one on either side before they are indexed.
        while (before < frames.size() && frames[before].time <= dialog.openedAt) {
            ++before;
        }
        ASSERT_GT(before, 0u);
        ASSERT_LT(before, frames.size());
        EXPECT_EQ(frames[before - 1].time, 96u);
        EXPECT_EQ(whileOpen[0].picture, frames[before - 1].picture)
            << "the repaint did not show the last frame";
        EXPECT_EQ(frames[before].time, dialog.closedAt) << "the first frame after did not wait";
        // No frame skipped and none extra: the angle steps by 4 across the pause.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // The first frame is presented at angle 0. Small multiples of 4 are exact in a float,
            // so plain equality is enough.
            EXPECT_EQ(frames[i].angle, 4.0f * static_cast<float>(i)) << "frame " << i + 1;
        }
    }
}

// The template's 230 × 75 dialog units at the core's base units of 8 × 16 pixels: a horizontal
// unit is a quarter of the base width, a vertical one an eighth of the base height.
TEST_F(AboutBoxTest, ClientAreaComesFromTheTemplatesDialogUnits) {
    // Starts from values no client area has, so a call that fills in nothing cannot pass for a
    // zero left or top.
    RECT client{-1, -1, -1, -1};
    headless::At(50, headless::MenuCommand(IDM_ABOUT));
    headless::OnDialog([&client](const headless::DialogRecord&) {
        // The size has to be taken in this callback, while the box is still open.
        GetClientRect(headless::OpenDialog(), &client);
        headless::After(20, headless::DialogKey(VK_ESCAPE));
    });
    headless::At(200, headless::CloseRequest());
    ExpectCleanExit(RunProgram());
    ASSERT_EQ(headless::Dialogs().size(), 1u);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 230 * 8 / 4);
    EXPECT_EQ(client.bottom, 75 * 16 / 8);
}

TEST_F(AboutBoxTest, AltQuestionMarkAndAltSlashOpenItOtherKeysDoNot) {
    struct Case {
        const char* name;
        headless::Action key;
        bool opens;
    };
    const Case cases[] = {
        {"Alt+?", headless::AcceleratorKey('?'), true},
        {"Alt+/", headless::AcceleratorKey('/'), true},
        {"Alt+x", headless::AcceleratorKey('x'), false},
        {"? alone", [] { headless::InjectCharacter('?'); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(0);
        headless::At(50, c.key);
        // Set for the keys that should open nothing too: a box opened by mistake then closes
        // itself, and the case fails on the count.
        headless::OnDialog([](const headless::DialogRecord&) {
            headless::After(20, headless::DialogKey(VK_ESCAPE));
        });
        headless::At(200, headless::CloseRequest());
        ExpectCleanExit(RunProgram());
        ASSERT_EQ(headless::Dialogs().size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(headless::Dialogs()[0].templateId, static_cast<unsigned>(IDD_ABOUTBOX));
        }
    }
}

}  // namespace
