// The program's shell: entry point, main window class and procedure, About box and frame loop.
#pragma once

#include "app/scene.h"
#include "platform/platform.h"

constexpr int kTextLength = 100;  // each string buffer: at most 99 bytes of text and a terminator

extern HINSTANCE g_instance;             // saved by CreateMainWindow; loads dialog 103
extern char g_windowTitle[kTextLength];  // string 103, the initial title ("kestrin")
extern char g_windowClass[kTextLength];  // string 109, the class name ("KESTRIN")

// Registers the main window class (procedure, icons, arrow cursor, class menu 109) under
// g_windowClass. A failed registration shows up later as failed window creation.
void RegisterMainWindowClass(HINSTANCE instance);
// Creates the fixed-size main window (client area 320 × 240 under the menu bar; WM_CREATE builds
// the scene inside the call), shows it with showCommand and paints it. 1 on success, 0 when the
// window could not be created.
int CreateMainWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The frame loop: takes at most one message per pass (keystrokes go through accelerators first)
// and calls renderFrame whenever kDemoFramePeriodMs (16 ms) have passed since the previous frame
// began; otherwise it sleeps 1 ms. Returns when it takes WM_QUIT, which is left in *msg. WinMain
// runs it with RenderFrame; it takes the frame as a parameter so that its pacing can be exercised
// on its own.
void RunFrameLoop(MSG* msg, HACCEL accelerators, void (*renderFrame)());
