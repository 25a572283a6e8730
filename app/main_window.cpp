// The main window, its procedure, the About box and the frame loop that paces the demo at 16 ms.
#include <cstdint>

#include "app/app.h"
#include "demo/demo_frame.h"
#include "res/resource.h"

HINSTANCE g_instance = nullptr;
char g_windowTitle[kTextLength];
char g_windowClass[kTextLength];

namespace {

constexpr DWORD kPollSleep = 1;  // ms slept per pass while no frame is due
constexpr UINT kTimerResolution = 1;
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // fixed size

// True once now has reached deadline. The clock is an unsigned 32-bit count that wraps every
// 2^32 ms, so the two readings are compared through their signed difference: a plain
// "deadline > now" would, just before a wrap, see the deadline (already past zero) as long gone
// and render without pause until the clock wraps too. Valid while the two are less than 2^31 ms
// (about 24 days) apart, which a 16 ms deadline always is.
bool FrameDue(DWORD deadline, DWORD now) {
    return static_cast<std::int32_t>(deadline - now) <= 0;
}

}  // namespace

void RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    // Our layer's own record size; the 32-bit desktop layout this mirrors measured 48 bytes.
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_KESTRIN));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A system colour brush is named by its colour index plus one.
    windowClass.hbrBackground =
        reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = MAKEINTRESOURCEA(IDC_KESTRIN);
    windowClass.lpszClassName = g_windowClass;
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SMALL));
    RegisterClassExA(&windowClass);
}

int CreateMainWindow(HINSTANCE instance, int showCommand) {
    g_instance = instance;

    RECT frame;
    SetRect(&frame, 0, 0, kDemoWidth, kDemoHeight);
    AdjustWindowRect(&frame, kWindowStyle, TRUE);  // the class menu adds a menu bar

    // WM_CREATE, and with it CreateScene, runs inside this call.
    HWND window = CreateWindowExA(0, g_windowClass, g_windowTitle, kWindowStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 0;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    return 1;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            CreateScene(window);
            return 0;

        case WM_DESTROY:
            // Quit first: a frame that falls due before the loop reads WM_QUIT then finds no scene.
            PostQuitMessage(0);
            DestroyScene();
            return 0;

        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            // Always the whole picture, whatever was invalid. Without a surface (no renderer, or
            // its surface failed and the window is closing) there is nothing to copy.
            if (g_renderer != nullptr && g_renderer->memoryDC != nullptr) {
                BitBlt(dc, 0, 0, kDemoWidth, kDemoHeight, g_renderer->memoryDC, 0, 0, SRCCOPY);
            }
            EndPaint(window, &paint);
            return 0;
        }

        case WM_COMMAND:
            // Menu items and accelerators differ only in the high word.
            switch (LOWORD(wParam)) {
                case IDM_ABOUT:
                    // Modal: the frame loop, and with it the animation, waits until it closes.
                    // The Unicode call keeps the template's UTF-16 texts as they are; through
                    // the ANSI one, a system whose code page is not 932 shows the caption as
                    // "???????".
                    DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), window,
                                    AboutDialogProc, 0);
                    return 0;
                case IDM_EXIT:
                    DestroyWindow(window);
                    return 0;
                default:
                    return DefWindowProcA(window, message, wParam, lParam);
            }

        default:
            // Includes WM_CLOSE (close button, Alt+F4, the renderer's failure), which destroys.
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;  // let the system focus the default button
        case WM_COMMAND:
            // IDCANCEL also stands for Esc and the dialog's close button.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void RunFrameLoop(MSG* msg, HACCEL accelerators, void (*renderFrame)()) {
    DWORD deadline = timeGetTime() + kDemoFramePeriodMs;
    for (;;) {
        if (PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg->message == WM_QUIT) {
                return;
            }
            // Alt+"?" and Alt+"/" become the About command; everything else goes on as it is.
            if (!TranslateAcceleratorA(msg->hwnd, accelerators, msg)) {
                TranslateMessage(msg);
                DispatchMessageA(msg);
            }
        }

        if (!FrameDue(deadline, timeGetTime())) {
            Sleep(kPollSleep);
            continue;
        }
        // Re-based on the frame's start: rendering time counts inside the period, and a late
        // frame is never made up by a burst of catch-up frames.
        deadline = timeGetTime() + kDemoFramePeriodMs;
        renderFrame();
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    (void)previous;
    (void)commandLine;

    MSG msg{};
    LoadStringA(instance, IDS_APP_TITLE, g_windowTitle, kTextLength);
    LoadStringA(instance, IDC_KESTRIN, g_windowClass, kTextLength);
    RegisterMainWindowClass(instance);
    if (!CreateMainWindow(instance, showCommand)) {
        return 0;
    }

    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDC_KESTRIN));
    timeBeginPeriod(kTimerResolution);
    RunFrameLoop(&msg, accelerators, RenderFrame);
    timeEndPeriod(kTimerResolution);
    return static_cast<int>(msg.wParam);
}
