// Our own small layer of the window, graphics and timer operations the program calls, by the
// names it calls them; included through platform/platform.h on every system but Windows.
//
// It is written from what the program expects of each call; it is not the desktop platform the
// program was designed for and offers only what the program uses. One common core
// (platform/core/) owns the semantics: classes and windows, one message queue, painting, GDI
// objects as tracked handles, resources, the clock and timer requests. A backend supplies what is
// native: a real window, its picture, input, the modal dialog, the message box and the clock.
// Tests link the headless backend (platform/headless/), the program links the Qt one
// (platform/qt/).
//
// Texts passed to the ...A calls are code page 932 (Shift-JIS) bytes, as the resources hold them.
// Misuse (dead handles, double deletes, deleting a selected object) is refused with the call's
// failure value, never undefined behaviour.
#pragma once

#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using CHAR = char;
using ATOM = WORD;
using MMRESULT = UINT;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LPSTR = char*;
using LPCSTR = const char*;
using WCHAR = char16_t;  // a UTF-16 code unit
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using HANDLE = void*;

// Handles are opaque tokens issued by the core; none of them points at readable memory.
#define KESTRIN_DECLARE_HANDLE(name) \
    struct name##__;                 \
    using name = name##__*
KESTRIN_DECLARE_HANDLE(HWND);
KESTRIN_DECLARE_HANDLE(HINSTANCE);
KESTRIN_DECLARE_HANDLE(HDC);
KESTRIN_DECLARE_HANDLE(HBITMAP);
KESTRIN_DECLARE_HANDLE(HFONT);
KESTRIN_DECLARE_HANDLE(HBRUSH);
KESTRIN_DECLARE_HANDLE(HICON);
KESTRIN_DECLARE_HANDLE(HMENU);
KESTRIN_DECLARE_HANDLE(HACCEL);
#undef KESTRIN_DECLARE_HANDLE
using HCURSOR = HICON;
using HMODULE = HINSTANCE;
using HGDIOBJ = void*;  // any GDI object: a bitmap, font or brush converts to it

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A resource named by number travels in a name pointer whose value is the number.
inline LPSTR MAKEINTRESOURCEA(unsigned id) {
    return reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline LPWSTR MAKEINTRESOURCEW(unsigned id) {
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(const void* name) {
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
inline WORD LOWORD(std::uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
inline WORD HIWORD(std::uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
inline WPARAM MAKEWPARAM(WORD lo, WORD hi) {
    return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16);
}

// System cursor (LoadCursorA with no module).
#define IDC_ARROW MAKEINTRESOURCEA(32512)

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Virtual keys the layer itself interprets.
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;

// Key messages carry "Alt was held" in HIWORD(lParam) as KF_ALTDOWN, i.e. lParam bit 29.
constexpr WORD KF_ALTDOWN = 0x2000;

// WM_SYSCOMMAND requests DefWindowProcA acts on.
constexpr WPARAM SC_CLOSE = 0xF060;

// Notification code of a pushed button in HIWORD(wParam) of WM_COMMAND.
constexpr WORD BN_CLICKED = 0;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;

constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;

constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
constexpr DWORD SS_TYPEMASK = 0x001F;  // which kind of static control
constexpr DWORD SS_NOPREFIX = 0x0080;

constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWDEFAULT = 10;

constexpr int COLOR_WINDOW = 5;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_TYPEMASK = 0x0000000F;  // which buttons
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONMASK = 0x000000F0;  // which icon

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

constexpr LONG FW_NORMAL = 400;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr int LF_FACESIZE = 32;

constexpr UINT TIMERR_NOERROR = 0;
constexpr UINT TIMERR_NOCANDO = 97;

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// What CreateWindowExA was given, passed to WM_CREATE in lParam.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// cbSize must be sizeof(WNDCLASSEXA).
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

// Defined by the program; the layer's main() starts the backend, calls it and returns its result.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// The program's module instance for a null name (the only module there is); null otherwise.
HMODULE GetModuleHandleA(LPCSTR moduleName);

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// Delivers WM_CREATE to the class's procedure before it returns; null when the class is unknown,
// the backend cannot make the window, or WM_CREATE returned -1.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND window);  // WM_DESTROY, then the handle is dead
BOOL IsWindow(HWND window);
BOOL ShowWindow(HWND window, int showCommand);  // returns whether it was visible before
BOOL UpdateWindow(HWND window);  // paints at once, inside the call, if anything is invalid
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);  // null rect: whole client area
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int size);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
// Grows a client rectangle to the outer window rectangle for the style (title bar, frame, menu).
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);

// Takes at most one message of the thread, never waits. WM_PAINT is produced for an invalid
// window only when nothing else is queued; WM_QUIT comes last, after the posted messages.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Turns a key message that matches the table into WM_COMMAND for window; nonzero when it did.
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// The same box with UTF-16 texts.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Runs the dialog template modally; the caller's loop does not run until EndDialog.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM initParam);
// The same for a template named in UTF-16 (a number, or "#number" text). Template texts are
// UTF-16 in the resources either way, so the dialog shows the same.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);

// Copies at most size − 1 bytes and terminates; returns the bytes copied, 0 when there is none.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);

HDC GetDC(HWND window);  // null window: the screen
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// 32 bits per pixel, BI_RGB only; top-down for a negative biHeight; stride width × 4.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HFONT CreateFontIndirectA(const LOGFONTA* font);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // returns what it displaces, null on failure
BOOL DeleteObject(HGDIOBJ object);             // refused while selected into a DC
// SRCCOPY from a memory DC to a window's DC, clipped to both surfaces.
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, DWORD rop);

constexpr UINT CP_ACP = 0;  // the ANSI code page, which for this layer is 932
constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// Code page 932 (or CP_ACP) bytes to UTF-16. size -1: up to and with the terminating zero.
// outSize 0: returns the count of units needed and writes nothing. Bytes that do not convert
// become U+FFFD, or fail the call with MB_ERR_INVALID_CHARS. Returns the units written, 0 on
// failure: another code page, unknown flags, a null or too small buffer.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int size, LPWSTR out, int outSize);

// printf-style, "%d" (flags - and 0, a width) and "%%" only: another conversion is written as it
// stands with the rest of the format, reads no argument, and is reported. At most 1024 bytes.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);

MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);  // refused (TIMERR_NOCANDO) without a matching begin
DWORD timeGetTime();                  // milliseconds, unsigned 32-bit, wraps
void Sleep(DWORD milliseconds);
