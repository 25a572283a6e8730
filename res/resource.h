// Resource identifiers of the program: strings, menu, accelerators, About dialog, icons, commands.
// Read by the resource compiler for res/kestrin.rc and by the C++ sources alike, so it holds
// nothing but plain defines.
#pragma once

// Strings.
#define IDS_APP_TITLE 103  // the initial window title
#define IDC_KESTRIN 109    // the window class name; also the class menu and the accelerator table

// Dialogs and their controls.
#define IDD_ABOUTBOX 103
#define IDC_ABOUT_ICON 2
#define IDC_STATIC (-1)

// Icon groups: the class icon and the small class icon (same picture, eight images each).
#define IDI_KESTRIN 107
#define IDI_SMALL 108

// Menu commands.
#define IDM_ABOUT 104
#define IDM_EXIT 105
