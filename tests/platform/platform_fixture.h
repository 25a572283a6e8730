// Shared by the platform suites: a clean layer per test, a window class whose procedure records
// what it receives, and a small resource set.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/resources.h"

namespace kestrin::testing {

constexpr unsigned kMenuId = 50;
constexpr unsigned kAcceleratorsId = 50;
constexpr unsigned kDialogId = 60;
constexpr unsigned kIconId = 70;

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the test window's procedure saw, and what it should do on top of default handling.
struct Recorder {
    std::vector<Received> messages;
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handle;  // true: handled
    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const Received& r : messages) {
            out.push_back(r.message);
        }
        return out;
    }
    int Count(UINT message) const {
        int n = 0;
        for (const Received& r : messages) {
            n += r.message == message ? 1 : 0;
        }
        return n;
    }
};

inline Recorder* g_recorder = nullptr;

inline LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_recorder != nullptr) {
        g_recorder->messages.push_back({window, message, wParam, lParam});
        LRESULT result = 0;
        if (g_recorder->handle && g_recorder->handle(window, message, wParam, lParam, &result)) {
            return result;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

inline void AddTestResources() {
    platform::ResourceTable& table = platform::ModuleResources();
    table.AddString(1, "hello");
    // "日本" in CP932 then "!".
    table.AddString(2, "\x93\xfa\x96\x7b!");
    platform::MenuResource menu;
    platform::MenuEntry file{"\x83\x74\x83\x40\x83\x43\x83\x8b(&F)", 0, true, {}};  // ファイル(&F)
    file.entries.push_back({"E&xit", 105, false, {}});
    menu.entries.push_back(file);
    table.AddMenu(kMenuId, menu);
    table.AddAccelerators(kAcceleratorsId, {{{'?', true, 104}, {'/', true, 104}, {'q', false, 7}}});
    platform::DialogTemplate dialog;
    dialog.style = WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    dialog.width = 100;
    dialog.height = 40;
    dialog.caption = "About";
    dialog.fontName = "System";
    dialog.fontPointSize = 9;
    dialog.controls.push_back(
        {"STATIC", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 2, "", kIconId, 4, 4, 16, 16});
    dialog.controls.push_back(
        {"BUTTON", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, IDOK, "OK", 0, 60, 4, 30, 11});
    table.AddDialog(kDialogId, dialog);
    platform::IconImage image{2, 2, 32, 0, {0xFF0000FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    table.AddIconGroup(kIconId, platform::IconGroup{{image}});
}

// A clean layer, the resources above and one registered class "TestWindow" with menu 50.
class PlatformTest : public ::testing::Test {
protected:
    static constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

    void SetUp() override {
        headless::Reset();
        AddTestResources();
        g_recorder = &recorder;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = headless::Instance();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszMenuName = MAKEINTRESOURCEA(kMenuId);
        wc.lpszClassName = "TestWindow";
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }

    void TearDown() override {
        g_recorder = nullptr;
        headless::Reset();
    }

    // A shown window with a 320 × 240 client area under its menu bar.
    HWND MakeWindow(bool show = true) {
        RECT r;
        SetRect(&r, 0, 0, 320, 240);
        AdjustWindowRect(&r, kStyle, TRUE);
        HWND w =
            CreateWindowExA(0, "TestWindow", "title", kStyle, CW_USEDEFAULT, 0, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, headless::Instance(), nullptr);
        if (w != nullptr && show) {
            ShowWindow(w, SW_SHOWNORMAL);
        }
        return w;
    }

    // Takes every message there is, dispatching each, and returns how many it took.
    int Drain() {
        int n = 0;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quitSeen = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            DispatchMessageA(&msg);
            ++n;
        }
        return n;
    }

    Recorder recorder;
    bool quitSeen = false;
    int quitCode = -1;
};

}  // namespace kestrin::testing
