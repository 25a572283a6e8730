// A browser test program: one window that prints what the program is given, one line each on
// stdout (the page's console), so the test can check the page's side of input and message boxes:
//   "key 0x74 sys 0"   a WM_KEYDOWN (sys 1: WM_SYSKEYDOWN) with its virtual key;
//   "answer N"         what MessageBoxA returned for the box a typed character asked for:
//                      'o' an OK-only box, 'c' an OK/Cancel box;
//   "ready"            once the window is shown. A typed 'q' ends the program with 0.
#include <cstdio>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/platform.h"

namespace {

void Say(const char* format, unsigned value, unsigned flag = 0) {
    std::printf(format, value, flag);
    std::printf("\n");
    std::fflush(stdout);
}

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            Say("key 0x%02X sys %u", static_cast<unsigned>(wParam),
                message == WM_SYSKEYDOWN ? 1u : 0u);
            return 0;
        case WM_CHAR:
            if (wParam == 'o' || wParam == 'c') {
                const int answer =
                    MessageBoxA(window, "probe", "probe", wParam == 'o' ? MB_OK : MB_OKCANCEL);
                Say("answer %u", static_cast<unsigned>(answer));
            } else if (wParam == 'q') {
                DestroyWindow(window);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

int WINAPI ProbeMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "KESTRIN_INPUT_PROBE";
    if (RegisterClassExA(&windowClass) == 0) {
        return 2;
    }
    HWND window = CreateWindowExA(0, "KESTRIN_INPUT_PROBE", "input probe", WS_CAPTION | WS_SYSMENU,
                                  0, 0, 320, 240, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 3;
    }
    ShowWindow(window, SW_SHOW);
    std::printf("ready\n");
    std::fflush(stdout);
    // The program's own kind of loop: take what is there, else sleep 1 ms.
    for (;;) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                return static_cast<int>(msg.wParam);
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            Sleep(1);
        }
    }
}

}  // namespace

// Started like the program, through the core's start-up; exit() ends the page's program (see
// platform/web/web_main.cpp).
int main() {
    std::exit(kestrin::platform::RunProgram(ProbeMain, "input-probe", ""));
}
