// Shared helpers of the app suites: a clean headless world per test and a way to run the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/headless/headless.h"
#include "res/resource.h"

namespace apptest {

namespace headless = kestrin::headless;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::uint32_t kBackground = 0x0078C8FF;  // red 120, green 200, blue 255

// One presented picture, with the clock and the animation angle at that moment.
struct Present {
    HWND window;
    DWORD time;
    float angle;
    std::string title;
    std::vector<std::uint32_t> picture;
};

// Every test starts from an empty headless world on the virtual clock and a fresh animation.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override { Start(0); }

    void Start(DWORD clockStart) {
        headless::Reset(clockStart);
        g_angle = 0.0f;
        ASSERT_EQ(g_renderer, nullptr);
        gdiBefore_ = headless::LiveGdiObjects().Total();
    }

    // Records every present of the main window; `keepPictures` also copies each picture.
    void RecordPresents(bool keepPictures = false) {
        headless::OnPresent([this, keepPictures](HWND window) {
            const headless::WindowInfo* info = headless::Window(window);
            Present p{window, headless::Now(), g_angle, info->title, {}};
            if (keepPictures) {
                p.picture = info->picture;
            }
            presents_.push_back(std::move(p));
        });
    }

    // Runs the program as the layer's main would, on the headless backend.
    int RunProgram() {
        char commandLine[] = "";
        return WinMain(headless::Instance(), nullptr, commandLine, SW_SHOWNORMAL);
    }

    // What every ending of the program leaves: exit code 0, the 1 ms request released, no window,
    // no scene and every GDI object back.
    void ExpectCleanExit(int exitCode) {
        EXPECT_EQ(exitCode, 0);
        const auto timers = headless::TimerRequests();
        EXPECT_EQ(timers.outstanding, 0);
        EXPECT_EQ(timers.begins, timers.ends);
        EXPECT_EQ(timers.refused, 0);
        EXPECT_TRUE(headless::Windows().empty());
        EXPECT_EQ(g_renderer, nullptr);
        EXPECT_EQ(g_cube, nullptr);
        EXPECT_EQ(g_torus, nullptr);
        EXPECT_EQ(headless::LiveGdiObjects().Total(), gdiBefore_);
        EXPECT_EQ(headless::UnattendedDialogs(), 0);
        EXPECT_EQ(headless::MissedActions(), 0);
    }

    std::vector<Present> presents_;
    int gdiBefore_ = 0;
};

}  // namespace apptest
