// Soak: the whole program (WinMain on the headless backend, virtual clock) for 100,000 frames with
// the About box opened and closed along the way, and the start-up surface failure run over and
// over. Live GDI objects, the heap and timer requests must stay flat and every run must end with
// exit code 0. Under sanitizers the long run is scaled down (KESTRIN_SOAK_FRAMES overrides).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/heap_counter.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIN_SANITIZED 1
#endif
#endif

namespace apptest {
namespace {

#ifdef KESTRIN_SANITIZED
constexpr int kDefaultFrames = 20000;
#else
constexpr int kDefaultFrames = 100000;
#endif

int SoakFrames() {
    if (const char* text = std::getenv("KESTRIN_SOAK_FRAMES")) {
        const int frames = std::atoi(text);
        if (frames >= 2000) {
            return frames;
        }
        ADD_FAILURE() << "KESTRIN_SOAK_FRAMES must be at least 2000, not '" << text << "'";
    }
    return kDefaultFrames;
}

// What is sampled every so many frames, while no About box is open or scheduled.
struct Sample {
    int frame = 0;
    int cycle = 0;               // About boxes opened (and closed) so far
    std::size_t recordRoom = 0;  // what the backend's list of dialog records has room for
    heapcount::Heap heap;
    headless::GdiCounts gdi;
    headless::TimerCounts timers;
    int windows = 0;  // the layer's live windows, dialogs included
};

bool SameGdi(const headless::GdiCounts& a, const headless::GdiCounts& b) {
    return a.memoryDcs == b.memoryDcs && a.windowDcs == b.windowDcs && a.paintDcs == b.paintDcs &&
           a.bitmaps == b.bitmaps && a.fonts == b.fonts;
}

class SoakTest : public AppTest {
protected:
    // Runs the program until `frames` frames have been presented, opening the About box every
    // `aboutEvery` frames and closing it 40 ms later in one of its four ways in turn. Samples land
    // in samples_, which the caller reserves before its baseline so that the test's own storage
    // does not move the heap.
    int RunFrames(int frames, int aboutEvery, int sampleEvery) {
        frames_ = 0;
        samples_.clear();
        if (samples_.capacity() < static_cast<std::size_t>(frames / sampleEvery) + 1) {
            ADD_FAILURE() << "reserve room for the samples before the baseline";
        }
        static const headless::Action kCloses[] = {
            headless::DialogButton(IDOK), headless::DialogKey(VK_RETURN),
            headless::DialogKey(VK_ESCAPE), headless::DialogClose()};
        headless::OnDialog([](const headless::DialogRecord&) {
            headless::After(40, kCloses[headless::Dialogs().size() % 4]);
        });
        headless::OnPresent([=, this](HWND window) {
            if (window != headless::MainWindow() || presentsSeen_++ == 0) {
                return;  // the first present is start-up's paint, before any frame
            }
            ++frames_;
            if (frames_ == frames) {
                headless::After(0, headless::CloseRequest());
            } else if (frames_ % aboutEvery == aboutEvery / 2) {
                headless::After(1, headless::MenuCommand(IDM_ABOUT));
            }
            if (frames_ % sampleEvery == 0 && headless::PendingActions() == 0 &&
                headless::OpenDialog() == nullptr) {
                const int cycle = static_cast<int>(headless::Dialogs().size());
                samples_.push_back({frames_, cycle, headless::Dialogs().capacity(),
                                    heapcount::Live(), headless::LiveGdiObjects(),
                                    headless::TimerRequests(),
                                    kestrin::platform::core::LiveWindowCount()});
            }
        });
        headless::OnMessageBox(nullptr);
        presentsSeen_ = 0;
        return RunProgram();
    }

    // The live heap once the headless world has forgotten everything the run left in it (its
    // records of pictures, dialogs and boxes included).
    heapcount::Heap HeapAfterReset() {
        headless::OnPresent(nullptr);
        headless::OnDialog(nullptr);
        headless::Reset();
        return heapcount::Live();
    }

    // One start-up whose offscreen surface cannot be made: the error box, the close, exit 0.
    void RunWithFailingSurface(int run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        headless::Reset();
        g_angle = 0.0f;
        headless::FailDibSections(1);
        ASSERT_EQ(RunProgram(), 0);
        ASSERT_EQ(headless::MessageBoxes().size(), 1u);
        ASSERT_EQ(g_renderer, nullptr);
        ASSERT_EQ(g_angle, 0.0f);
        ASSERT_EQ(headless::LiveGdiObjects().Total(), 0);
        const auto timers = headless::TimerRequests();
        ASSERT_EQ(timers.outstanding, 0);
        ASSERT_EQ(timers.begins, 1);
        ASSERT_EQ(timers.ends, 1);
        ASSERT_TRUE(headless::Windows().empty());
    }

    int frames_ = 0;
    int presentsSeen_ = 0;
    std::vector<Sample> samples_;
};

TEST_F(SoakTest, HundredThousandFramesWithTheAboutBoxKeepEverythingFlat) {
    const int frames = SoakFrames();
    constexpr int kAboutEvery = 1000;
    constexpr int kSampleEvery = 250;

    // A short run first, so one-time set-up (the layer's converters and first diagnostics, the
    // test framework's trace stack) is behind us before the baseline is taken.
    samples_.reserve(static_cast<std::size_t>(frames / kSampleEvery) + 1);
    {
        SCOPED_TRACE("warm-up run");
        ASSERT_EQ(RunFrames(2000, kAboutEvery, kSampleEvery), 0);
    }
    const heapcount::Heap baseline = HeapAfterReset();
    g_angle = 0.0f;

    const int exitCode = RunFrames(frames, kAboutEvery, kSampleEvery);
    ExpectCleanExit(exitCode);
    EXPECT_EQ(frames_, frames);
    EXPECT_EQ(headless::UnattendedDialogs(), 0);
    const int aboutBoxes = static_cast<int>(headless::Dialogs().size());
    EXPECT_EQ(aboutBoxes, frames / kAboutEvery);
    // The angle ran 0, 4, …, 356 and round again once per frame: the count above is of frames.
    EXPECT_EQ(g_angle, static_cast<float>(4 * (frames % 90)));
    const auto timers = headless::TimerRequests();
    EXPECT_EQ(timers.begins, 1);
    EXPECT_EQ(timers.ends, 1);

    // The backend keeps a record of every dialog it ran; this is what one of them holds.
    heapcount::Heap record;
    {
        const heapcount::Heap before = heapcount::Live();
        const headless::DialogRecord copy = headless::Dialogs().back();
        record = {heapcount::Live().blocks - before.blocks, heapcount::Live().bytes - before.bytes};
    }

    ASSERT_GT(samples_.size(), 10u);
    const Sample& first = samples_.front();
    EXPECT_EQ(first.gdi.memoryDcs, 1);
    EXPECT_EQ(first.gdi.bitmaps, 1);
    EXPECT_EQ(first.gdi.fonts, 1);
    EXPECT_EQ(first.gdi.windowDcs + first.gdi.paintDcs, 0);
    std::int64_t aboutGrowth = 0;  // the backend's records of About boxes, summed
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        const Sample& s = samples_[i];
        const Sample& before = samples_[i - 1];
        SCOPED_TRACE(::testing::Message() << "frame " << s.frame);
        ASSERT_TRUE(SameGdi(s.gdi, first.gdi));
        ASSERT_EQ(s.timers.outstanding, 1);
        ASSERT_EQ(s.timers.begins, 1);
        ASSERT_EQ(s.windows, 1);
        const heapcount::Heap growth{s.heap.blocks - before.heap.blocks,
                                     s.heap.bytes - before.heap.bytes};
        if (s.cycle == before.cycle) {
            // No About box in between: not one block more or less.
            ASSERT_EQ(growth, heapcount::Heap{});
        } else if (before.cycle >= 2 && s.recordRoom == before.recordRoom) {
            // An About box in between adds the backend's record of it and nothing else (the
            // first ones may still grow the backend's lists).
            const int boxes = s.cycle - before.cycle;
            ASSERT_EQ(growth, (heapcount::Heap{boxes * record.blocks, boxes * record.bytes}));
        }
        aboutGrowth += growth.bytes;
    }

    // Everything the run held is given back once the layer forgets it.
    EXPECT_EQ(HeapAfterReset(), baseline);

    std::printf(
        "soak: %d frames, %d About boxes, exit code %d; GDI live %d (memory DCs %d, bitmaps %d, "
        "fonts %d); heap at frame %d: %lld blocks / %lld bytes, at frame %d: %lld / %lld "
        "(the backend's records of the About boxes %lld bytes, %lld each); timer requests %d "
        "begun, %d ended; after the run and a "
        "reset: %lld / %lld against a baseline of %lld / %lld\n",
        frames_, aboutBoxes, exitCode, first.gdi.Total(), first.gdi.memoryDcs, first.gdi.bitmaps,
        first.gdi.fonts, first.frame, static_cast<long long>(first.heap.blocks),
        static_cast<long long>(first.heap.bytes), samples_.back().frame,
        static_cast<long long>(samples_.back().heap.blocks),
        static_cast<long long>(samples_.back().heap.bytes), static_cast<long long>(aboutGrowth),
        static_cast<long long>(record.bytes), timers.begins, timers.ends,
        static_cast<long long>(heapcount::Live().blocks),
        static_cast<long long>(heapcount::Live().bytes), static_cast<long long>(baseline.blocks),
        static_cast<long long>(baseline.bytes));
}

TEST_F(SoakTest, TheSurfaceFailingAtStartUpLeavesNothingBehindRunAfterRun) {
    constexpr int kRuns = 200;
    std::vector<heapcount::Heap> after;
    after.reserve(kRuns);
    for (int run = 0; run < kRuns; ++run) {
        RunWithFailingSurface(run);
        if (HasFatalFailure()) {
            return;
        }
        headless::Reset();
        after.push_back(heapcount::Live());  // outside any trace, whose text is on the heap
    }
    // The first runs may still meet one-time set-up; from then on not one block more.
    for (int run = 2; run < kRuns; ++run) {
        ASSERT_EQ(after[run], after[1]) << "run " << run;
    }
    std::printf(
        "soak: %d runs with the surface failing, each exit code 0 and no GDI object left; "
        "heap after each run and a reset: %lld blocks / %lld bytes\n",
        kRuns, static_cast<long long>(after.back().blocks),
        static_cast<long long>(after.back().bytes));
}

}  // namespace
}  // namespace apptest
