// Faults of the platform the whole program must survive: start-up failures (and a good run right
// after them), a burst of 10,000 queued messages, the clock wrapping while frames and the title
// run, paints with no renderer or no surface, input racing the close, and the scene made and
// destroyed over and over. Every run ends with exit code 0 and gives back what it took.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/app_fixture.h"
#include "app/heap_counter.h"

namespace apptest {
namespace {

// A window of the test's own on the program's thread: it counts what reaches it and checks that
// messages arrive in the order they were posted.
struct Sink {
    int received = 0;
    int outOfOrder = 0;
    WPARAM next = 0;
};
Sink* g_sink = nullptr;

LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER && g_sink != nullptr) {
        g_sink->outOfOrder += wParam != g_sink->next ? 1 : 0;
        g_sink->next = wParam + 1;
        ++g_sink->received;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Everything the program's window procedure does, but the scene is never made: WM_CREATE and
// WM_DESTROY stay with default handling, so the window paints with no renderer at all. WM_CLOSE
// (which a failed renderer posts) is ignored, so the test keeps a window to paint.
LRESULT CALLBACK NoSceneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        return 0;
    }
    if (message == WM_CREATE || message == WM_DESTROY) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return MainWindowProc(window, message, wParam, lParam);
}

HWND MakeWindow(const char* className, WNDPROC procedure) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = headless::Instance();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = className;
    RegisterClassExA(&wc);
    return CreateWindowExA(0, className, className, WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                           headless::Instance(), nullptr);
}

// Frames are the presents of the main window after start-up's paint.
std::vector<DWORD> FrameTimes(const std::vector<Present>& presents) {
    std::vector<DWORD> times;
    for (std::size_t i = 1; i < presents.size(); ++i) {
        times.push_back(presents[i].time);
    }
    return times;
}

class FaultsTest : public AppTest {};

TEST_F(FaultsTest, StartUpFailuresEndAtOnceAndTheNextRunWorks) {
    struct Case {
        const char* name;
        int failWindows;
        int failSurfaces;
        int boxAnswer;  // what the error box answers, if one comes
        std::size_t boxes;
    };
    const Case cases[] = {
        {"window creation fails", 1, 0, IDOK, 0},
        {"surface fails", 0, 1, IDOK, 1},
        {"surface fails, box answered Cancel", 0, 1, IDCANCEL, 1},
        {"both fail: no window, so no surface is ever asked for", 1, 1, IDOK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(0);
        headless::FailWindowCreation(c.failWindows);
        headless::FailDibSections(c.failSurfaces);
        headless::OnMessageBox([&c](const headless::MessageBoxRecord&) { return c.boxAnswer; });
        ExpectCleanExit(RunProgram());
        EXPECT_EQ(headless::MessageBoxes().size(), c.boxes);
        EXPECT_EQ(g_angle, 0.0f) << "a frame ran";
        EXPECT_LT(headless::Now(), 16u) << "the loop waited for a frame";

        // The same process then starts normally (a surface failure that was never consumed is
        // dropped first) and draws its frames.
        headless::FailDibSections(0);
        RecordPresents(true);
        presents_.clear();
        headless::After(100, headless::CloseRequest());
        ExpectCleanExit(RunProgram());
        ASSERT_GE(presents_.size(), 5u);
        EXPECT_NE(presents_[1].picture[120 * kWidth + 160] & 0xFFFFFF, kBackground)
            << "the first frame shows no cube";
    }
}

TEST_F(FaultsTest, TenThousandQueuedMessagesAreAllDeliveredWhileFramesKeepTheirPace) {
    constexpr int kBurst = 10000;
    HWND sinkWindow = MakeWindow("Sink", SinkProc);
    ASSERT_NE(sinkWindow, nullptr);
    Sink sink;
    g_sink = &sink;
    presents_.reserve(2000);  // so that recording them does not move the heap
    heapcount::Heap beforeBurst;
    heapcount::Heap drained[2];
    std::vector<DWORD> burstAt;
    burstAt.reserve(2);
    int sent = 0;
    headless::OnPresent([&](HWND window) {
        presents_.push_back({window, headless::Now(), g_angle, "", {}});
        const std::size_t n = presents_.size();
        if (n == 720 || n == 1500) {  // each burst has long drained by then
            drained[n == 1500] = heapcount::Live();
        }
        if (n != 10 && n != 800) {
            return;
        }
        // Half to the sink, half to the main window as keys and characters that the accelerator
        // table does not take, all queued inside one frame.
        if (n == 10) {
            beforeBurst = heapcount::Live();
        }
        burstAt.push_back(headless::Now());
        for (int i = 0; i < kBurst / 2; ++i) {
            PostMessageA(sinkWindow, WM_USER, static_cast<WPARAM>(sent++), 0);
            if (i % 2 == 0) {
                headless::InjectCharacter('k');
            } else {
                headless::InjectAccelerator('x');
            }
        }
    });
    headless::At(25000, headless::CloseRequest());
    const int exitCode = RunProgram();
    g_sink = nullptr;
    EXPECT_TRUE(DestroyWindow(sinkWindow));
    ExpectCleanExit(exitCode);

    EXPECT_EQ(sink.received, kBurst);
    EXPECT_EQ(sink.outOfOrder, 0);
    EXPECT_TRUE(headless::Dialogs().empty()) << "a key of the burst opened the About box";
    EXPECT_EQ(burstAt, (std::vector<DWORD>{144, 12784}));
    // Frames neither stopped nor bunched up while the queue drained: one every 16 ms throughout.
    const std::vector<DWORD> frames = FrameTimes(presents_);
    ASSERT_GE(frames.size(), 1500u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i] - frames[i - 1], 16u) << "frame " << i + 1;
    }
    // The messages' memory is given back. The first burst may leave the queue a larger index of
    // its blocks (a few kilobytes against the burst's 480); the second leaves nothing more.
    EXPECT_LT(drained[0].bytes - beforeBurst.bytes, 32 * 1024);
    EXPECT_EQ(drained[1], drained[0]);
}

TEST_F(FaultsTest, TheClockWrappingKeepsFramesAndTheTitleGoing) {
    constexpr DWORD kStart = 0xFFFFFFFFu - 2500;  // wraps 2.5 s into the run
    Start(kStart);
    // Each present's title is noted and then blanked, so a title that reads "FPS:…" at a present
    // was written by that very frame, even when it repeats the last one.
    std::vector<std::pair<DWORD, std::string>> presents;
    presents.reserve(1000);
    headless::OnPresent([&presents](HWND window) {
        presents.emplace_back(headless::Now(), headless::Window(window)->title);
        SetWindowTextA(window, "");
    });
    headless::At(kStart + 6000, headless::CloseRequest());
    ExpectCleanExit(RunProgram());

    ASSERT_GT(presents.size(), 300u);
    std::vector<DWORD> updates;
    bool wrapped = false;
    for (std::size_t i = 1; i < presents.size(); ++i) {
        if (i > 1) {
            wrapped = wrapped || presents[i].first < presents[i - 1].first;
            ASSERT_EQ(presents[i].first - presents[i - 1].first, 16u) << "frame " << i;
        }
        if (!presents[i].second.empty()) {
            updates.push_back(presents[i].first);
            if (updates.size() > 1) {  // the first window may have been opened by another test
                EXPECT_EQ(presents[i].second, "FPS: 63") << "frame " << i;
            }
        }
    }
    EXPECT_TRUE(wrapped);
    // The title changes at the first frame past each second, 63 frames of 16 ms, on either side
    // of the wrap and across it.
    ASSERT_GE(updates.size(), 5u);
    for (std::size_t k = 1; k < updates.size(); ++k) {
        EXPECT_EQ(updates[k] - updates[k - 1], 1008u) << "update " << k;
    }
}

TEST_F(FaultsTest, PaintingWithoutARendererOrWithoutASurfaceOnlyValidates) {
    struct Case {
        const char* name;
        bool renderer;  // the scene's renderer exists, but its surface failed
    };
    for (const Case c : {Case{"no renderer", false}, Case{"renderer without surface", true}}) {
        SCOPED_TRACE(c.name);
        Start(0);
        HWND window = MakeWindow("NoScene", NoSceneProc);
        ASSERT_NE(window, nullptr);
        if (c.renderer) {
            headless::FailDibSections(1);
            CreateScene(window);
            ASSERT_NE(g_renderer, nullptr);
            ASSERT_EQ(g_renderer->memoryDC, nullptr);
        }
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);  // the first paint, synchronous
        const int first = headless::Window(window)->presentCount;
        EXPECT_EQ(first, 1);
        EXPECT_EQ(headless::Pixel(window, 10, 10), 0x00FFFFFFu) << "not the class background";

        headless::InjectPaintRequest(window);
        PostMessageA(window, WM_PAINT, 0, 0);  // a stray paint with nothing invalid
        SendMessageA(window, WM_PAINT, 0, 0);
        MSG msg;
        int taken = 0;
        while (taken < 100 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
            ++taken;
        }
        EXPECT_LT(taken, 100) << "the paint never validated";
        EXPECT_GE(headless::Window(window)->presentCount, first + 1);
        EXPECT_EQ(headless::LiveGdiObjects().paintDcs, 0);
        RenderFrame();  // a frame with no surface presents an empty frame or nothing
        DestroyScene();
        EXPECT_TRUE(DestroyWindow(window));
        EXPECT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
    }
}

TEST_F(FaultsTest, InputRacingTheCloseIsDroppedWithTheWindow) {
    // All of these are queued behind the close in the same pass; the window is gone before any
    // of them is taken, so no About box opens on a dead owner and no command reaches the scene.
    headless::At(50, headless::CloseRequest());
    headless::At(50, headless::MenuCommand(IDM_ABOUT));
    headless::At(50, headless::AcceleratorKey('?'));
    headless::At(50, headless::MenuCommand(IDM_EXIT));
    headless::At(50, headless::PaintRequest());
    HWND main = nullptr;
    headless::OnPresent([&main](HWND window) { main = window; });
    ExpectCleanExit(RunProgram());
    EXPECT_TRUE(headless::Dialogs().empty());

    // The dead window refuses everything, and the scene is gone for good.
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(PostMessageA(main, WM_COMMAND, IDM_ABOUT, 0));
    EXPECT_EQ(SendMessageA(main, WM_PAINT, 0, 0), 0);
    MSG stale{};
    stale.hwnd = main;
    stale.message = WM_COMMAND;
    stale.wParam = IDM_EXIT;
    EXPECT_EQ(DispatchMessageA(&stale), 0);
    EXPECT_EQ(AboutDialogProc(main, WM_COMMAND, IDOK, 0), TRUE);  // EndDialog on no dialog
    DestroyScene();
    DestroyScene();
    EXPECT_EQ(g_renderer, nullptr);
    EXPECT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
}

TEST_F(FaultsTest, TheSceneMadeAndDestroyedAHundredTimesGivesEverythingBack) {
    HWND window = MakeWindow("Host", DefWindowProcA);
    ASSERT_NE(window, nullptr);
    CreateScene(window);  // the first one may meet one-time set-up
    DestroyScene();
    const heapcount::Heap baseline = heapcount::Live();
    for (int i = 0; i < 100; ++i) {
        CreateScene(window);
        ASSERT_NE(g_renderer, nullptr);
        ASSERT_NE(g_renderer->memoryDC, nullptr);
        ASSERT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_ + 3);  // DC, section, font
        RenderFrame();
        DestroyScene();
        DestroyScene();
        ASSERT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
        ASSERT_EQ(heapcount::Live(), baseline) << "cycle " << i;
    }
    EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
}  // namespace apptest
