// The clock and timer requests: balanced and counted requests, Sleep on the virtual clock, wrap.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

namespace headless = kestrin::headless;

class TimeTest : public ::testing::Test {
protected:
    // Each test starts from a fresh headless state. The exact counts of timer requests and sleeps
    // expected below would include another test's calls without this.
    void SetUp() override { headless::Reset(); }
    void TearDown() override { headless::Reset(); }
};

TEST_F(TimeTest, TimerRequestsAreCountedAndAnUnbalancedEndIsRefused) {
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(headless::TimerRequests().outstanding, 3);
    EXPECT_EQ(timeEndPeriod(2), TIMERR_NOCANDO);  // no begin of 2 ms
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOCANDO);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    // The four refusals are the first end of 1, the end of 2, the second end of 5 and the begin of
    // 0. They leave begins and ends at 3 each.
    headless::TimerCounts counts = headless::TimerRequests();
    EXPECT_EQ(counts.outstanding, 0);
    EXPECT_EQ(counts.begins, 3);
    EXPECT_EQ(counts.ends, 3);
    EXPECT_EQ(counts.refused, 4);
}

TEST_F(TimeTest, VirtualClockMovesOnlyWithSleepAndWrapsAt32Bits) {
    headless::Reset(0xFFFFFFFFu - 499);  // 500 ms before the wrap
    DWORD start = timeGetTime();
    EXPECT_EQ(start, 0xFFFFFE0Cu);
    EXPECT_EQ(timeGetTime(), start);  // stands still
    // The first 500 sleeps bring the clock from 0xFFFFFE0C round to 0, and the other 100 bring it
    // to 100.
    for (int i = 0; i < 600; ++i) {
        Sleep(1);
    }
    DWORD now = timeGetTime();
    EXPECT_EQ(now, 100u);          // wrapped round
    EXPECT_EQ(now - start, 600u);  // and the unsigned difference still measures it
    EXPECT_EQ(headless::SleepCalls(), 600);
    EXPECT_EQ(headless::SleptMilliseconds(), 600u);
    headless::AdvanceClock(5);
    EXPECT_EQ(timeGetTime(), 105u);
}

TEST_F(TimeTest, ScriptedActionsAcrossTheWrapFireInTimeOrder) {
    // The clock starts at 0xFFFFFFFE, so time 0xFFFFFFFF is 1 ms away and time 1 is 3 ms away.
    // Comparing the two as plain numbers would fire them in the wrong order.
    headless::Reset(0xFFFFFFFFu - 1);
    std::vector<DWORD> fired;
    headless::At(1, [&] { fired.push_back(timeGetTime()); });            // after the wrap
    headless::At(0xFFFFFFFFu, [&] { fired.push_back(timeGetTime()); });  // before it
    MSG msg;
    // The four peeks happen at 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1, so the last pass is the first to
    // reach the later action.
    for (int i = 0; i < 4; ++i) {
        PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        Sleep(1);
    }
    EXPECT_EQ(fired, (std::vector<DWORD>{0xFFFFFFFFu, 1u}));
}

TEST_F(TimeTest, RealClockAdvancesOnItsOwnAndSleepWaits) {
    headless::UseRealClock();
    DWORD start = timeGetTime();
    Sleep(20);
    DWORD elapsed = timeGetTime() - start;
    EXPECT_GE(elapsed, 20u);
    // The upper limit is wide because a real sleep may overrun on a busy machine.
    EXPECT_LT(elapsed, 5000u);
}

}  // namespace
