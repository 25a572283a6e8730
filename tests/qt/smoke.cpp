// A small program on the Qt backend: one fixed window with a menu, an icon, an accelerator, a
// dialog and message boxes, checked from the inside through the backend's test controls.
//
// With no arguments it runs its checks and exits 0 when all hold (1 otherwise). "hold FILE"
// shows the window for an outside driver (tests/qt/xvfb_session.sh): it writes the picture it
// paints to FILE (PPM), prints what it receives on stdout, and exits 0 when it is closed.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/resources.h"
#include "qt/qt_probe.h"

namespace probe = kestrin::qt::probe;
using kestrin::platform::Accelerator;
using kestrin::platform::AcceleratorTable;
using kestrin::platform::DialogControl;
using kestrin::platform::DialogTemplate;
using kestrin::platform::IconGroup;
using kestrin::platform::IconImage;
using kestrin::platform::MenuEntry;
using kestrin::platform::MenuResource;
using kestrin::platform::ResourceTable;

namespace {

constexpr unsigned kTitleString = 1;
constexpr unsigned kClassString = 2;
constexpr unsigned kMenu = 10;
// The number 10 is also the menu's id. The two do not clash because ProvideResources adds them
// through separate calls, AddMenu and AddAccelerators, and WinMain loads each by its own kind.
constexpr unsigned kAccelerators = 10;
constexpr unsigned kDialog = 20;
constexpr unsigned kIcon = 30;
// Both the menu items and the accelerators carry these command ids, so either route ends in the
// same WM_COMMAND branch of WindowProc.
constexpr std::uint16_t kAboutCommand = 104;
constexpr std::uint16_t kExitCommand = 105;
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 240;

// Qt::Key values of the keys the checks press (letters and punctuation are their ASCII codes).
constexpr int kQtKeyEscape = 0x01000000;
constexpr int kQtKeyReturn = 0x01000004;
constexpr int kQtKeyF4 = 0x01000033;

// The literal is split before "C" because a hex escape takes in as many hex digits as follow it:
// "\x83C" would be read as one oversized escape. Adjacent literals are joined only after their
// escapes have been converted, so the bytes still come out as one string.
const char kFileMenu[] =
    "\x83t\x83@\x83"
    "C\x83\x8B(&F)";                                // ファイル(&F)
const char kExitItem[] = "\x8FI\x97\xB9(&X)";       // 終了(&X)
const char kHelpMenu[] = "\x83w\x83\x8B\x83v(&H)";  // ヘルプ(&H)
const char kAboutItem[] =
    "\x83o\x81[\x83W\x83\x87\x83\x93\x8F\xEE\x95\xF1 ...(&A)";  // バージョン情報 ...(&A)
const char kAboutCaption[] = "\x83o\x81[\x83W\x83\x87\x83\x93\x8F\xEE\x95\xF1";  // バージョン情報
// Split twice for the same reason as kFileMenu: "C" and "e" are both hex digits and would be
// swallowed by the escape before them.
const char kJapaneseTitle[] =
    "\x83^\x83"
    "C\x83g\x83\x8B [*] \x83"
    "e\x83X\x83g";  // タイトル [*] テスト
const char kErrorCaption[] = "\x83G\x83\x89\x81[\x82\xCC\x8C\xA9\x8Fo\x82\xB5";  // エラーの見出し
// Here it is "B" that would be read as part of the preceding escape, hence the break in the middle
// of a two-byte character.
const char kErrorText[] =  // 一行目。\n二行目（ｊ－ｊ
    "\x88\xEA\x8Ds\x96\xDA\x81"
    "B\n\x93\xF1\x8Ds\x96\xDA\x81i\x82\x8A\x81|\x82\x8A";

// Draws the icon in code, row by row from the top, as 0xAARRGGBB with full alpha. The frame test
// wins over the title test, so at size 16 (title rows y < 4) row 0 is frame and only rows 1 to 3
// show blue.
IconImage MakeIconImage(int size) {
    IconImage image;
    image.width = size;
    image.height = size;
    image.bitDepth = 32;
    image.pixels.resize(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // A window: a blue title bar over a white client area, in a dark frame.
            const bool frame = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            const bool title = y < size / 4;
            image.pixels[static_cast<size_t>(y) * size + x] =
                frame ? 0xFF202020u : (title ? 0xFF2050C0u : 0xFFFFFFFFu);
        }
    }
    return image;
}

// Fills the table that the rest of the program loads from by id: WinMain takes the strings, icon,
// menu and accelerators, and WindowProc takes the dialog. CheckWindow and CheckDialogLayout repeat
// many of these values as expectations, so a change here needs the matching change there.
void ProvideResources(ResourceTable& table) {
    table.AddString(kTitleString, "kestrin smoke");
    table.AddString(kClassString, "KESTRIN_SMOKE");
    MenuResource menu;
    // Command id 0 goes with the popup entries, which only open a submenu; the child entries carry
    // the real commands. CheckWindow expects this order, read depth-first: File, Exit, Help,
    // About.
    MenuEntry file{kFileMenu, 0, true, {{kExitItem, kExitCommand, false, {}}}};
    MenuEntry help{kHelpMenu, 0, true, {{kAboutItem, kAboutCommand, false, {}}}};
    menu.entries = {file, help};
    table.AddMenu(kMenu, menu);
    AcceleratorTable accelerators;
    // Alt+? and Alt+/ both open the About dialog, so the shortcut works with and without Shift
    // where the two characters share a key. SelfTest presses one in its second round and the other
    // in its third.
    accelerators.entries = {Accelerator{'?', true, kAboutCommand},
                            Accelerator{'/', true, kAboutCommand}};
    table.AddAccelerators(kAccelerators, accelerators);
    IconGroup icon;
    // CheckWindow looks for the 16 and 32 pixel sizes among those the window icon offers, so these
    // two must stay in the group. The 48 pixel image is not checked.
    icon.images = {MakeIconImage(32), MakeIconImage(16), MakeIconImage(48)};
    table.AddIconGroup(kIcon, icon);

    DialogTemplate dialog;
    // WS_SYSMENU without a minimise or maximise box gives the lone close button CheckDialogLayout
    // expects. DS_SETFONT is what makes the font name and point size below count.
    dialog.style = WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    // Positions and sizes in the template are dialog units, not pixels: a quarter of the font's
    // horizontal base unit across and an eighth of the vertical one down. With base units of 6 x
    // 12, x = 22 becomes 33 pixels and the width of 230 becomes 345.
    dialog.x = 22;
    dialog.y = 17;
    dialog.width = 230;
    dialog.height = 75;
    dialog.caption = kAboutCaption;
    dialog.fontName = "System";
    // At 96 dpi this is 9 * 96 / 72 = 12 pixels, the font height CheckDialogLayout asks for.
    dialog.fontPointSize = 9;
    DialogControl icon1;
    icon1.className = "STATIC";
    icon1.style = SS_ICON | WS_CHILD | WS_VISIBLE;
    icon1.id = 2;
    icon1.iconGroup = kIcon;
    icon1.x = 14;
    icon1.y = 9;
    // An SS_ICON control takes its size from the icon and not from the template, so
    // CheckDialogLayout expects 32 pixels here whatever the base units are.
    icon1.width = 16;
    icon1.height = 16;
    DialogControl text;
    text.className = "STATIC";
    text.style = SS_LEFT | SS_NOPREFIX | WS_GROUP | WS_CHILD | WS_VISIBLE;
    // -1 marks a label that sends no commands. CheckDialogLayout still finds the control by it, so
    // no other control in this dialog may use -1.
    text.id = -1;
    text.text = "kestrin Version 1.0";
    text.x = 49;
    text.y = 10;
    text.width = 119;
    text.height = 8;
    DialogControl ok;
    ok.className = "BUTTON";
    // BS_DEFPUSHBUTTON lets Enter choose the button. It is also the one control with WS_TABSTOP,
    // so it receives the first focus, which AnswerNextDialog waits for before it answers.
    ok.style = BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_CHILD | WS_VISIBLE;
    ok.id = IDOK;
    ok.text = "OK";
    ok.x = 195;
    ok.y = 6;
    ok.width = 30;
    ok.height = 11;
    dialog.controls = {icon1, text, ok};
    table.AddDialog(kDialog, dialog);
}

// Constructed during static initialisation, so ProvideResources is handed over before WinMain asks
// for its first string.
const kestrin::platform::ResourceRegistrar g_registrar(ProvideResources);

bool g_hold = false;
int g_failures = 0;
HINSTANCE g_instance = nullptr;
HDC g_memoryDC = nullptr;
// The bitmap the memory DC was created with. It has to go back into the DC before the picture's
// bitmap can be deleted in WM_DESTROY.
HGDIOBJ g_oldBitmap = nullptr;
// Points straight into the memory of the bitmap selected in g_memoryDC, which owns it. It may be
// written only between WM_CREATE and WM_DESTROY.
std::uint32_t* g_pixels = nullptr;
int g_paints = 0;
int g_closes = 0;
bool g_keepOpenOnClose = false;
int g_dialogRuns = 0;
// -100 means that no result has come back yet. It lies outside what the dialog ends with (IDOK,
// IDCANCEL) and outside the -1 of a failed DialogBoxParamA, so SelfTest can wait for it to change.
INT_PTR g_dialogResult = -100;
std::vector<UINT> g_keys;      // WM_KEYDOWN / WM_SYSKEYDOWN virtual keys
std::vector<UINT> g_chars;     // WM_CHAR codes
std::vector<UINT> g_sysChars;  // WM_SYSCHAR codes
std::vector<std::uint16_t> g_commands;
bool g_quit = false;
int g_quitCode = -1;

// Counts a failure and goes on, so one run reports as many problems as it can. Code after a failed
// check therefore still runs and must guard its own pointers. The arguments are evaluated even
// when the check holds, which means a Mismatches call in the message grabs the client area a
// second time.
void Expect(bool ok, const char* format, ...) {
    if (ok) {
        return;
    }
    ++g_failures;
    std::va_list arguments;
    va_start(arguments, format);
    std::fprintf(stderr, "FAIL: ");
    std::vfprintf(stderr, format, arguments);
    std::fprintf(stderr, "\n");
    va_end(arguments);
}

// Silent in a self-test: these lines are what the outside driver reads in hold mode.
void Say(const char* format, ...) {
    if (!g_hold) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    std::printf("\n");
    // Stdout is usually fully buffered when it goes to a pipe or file. Without the flush the
    // driver would wait for lines that are still in this process.
    std::fflush(stdout);
    va_end(arguments);
}

// Colour from position, with a top byte that must not matter to what the window shows.
std::uint32_t Pattern(int x, int y, bool inverted) {
    // Scales the position so that both edges are reached: x = 0 gives 0, x = 160 gives 40800 / 319
    // = 127 and x = 319 gives 255. Red rises to the right and green downwards, so a shifted or
    // flipped picture does not match.
    const std::uint32_t red = static_cast<std::uint32_t>(x * 255 / (kClientWidth - 1));
    const std::uint32_t green = static_cast<std::uint32_t>(y * 255 / (kClientHeight - 1));
    const std::uint32_t blue = static_cast<std::uint32_t>((x ^ y) & 0xFF);
    const std::uint32_t pixel = 0xAB000000u | (red << 16) | (green << 8) | blue;
    // The mask leaves the top byte at 0xAB, so only the colours are inverted. Red, green and blue
    // all change at every position, which makes an outdated picture count as wrong nearly
    // everywhere.
    return inverted ? pixel ^ 0x00FFFFFFu : pixel;
}

// Changes the bitmap behind g_memoryDC only. The window keeps its old picture until a WM_PAINT
// copies the new one, and SelfTest uses that gap to tell a timely repaint from a late one.
void FillPicture(bool inverted) {
    for (int y = 0; y < kClientHeight; ++y) {
        for (int x = 0; x < kClientWidth; ++x) {
            g_pixels[y * kClientWidth + x] = Pattern(x, y, inverted);
        }
    }
}

// The desktop scale the run asks Qt for (QT_SCALE_FACTOR), 1 when it asks for none.
double AskedScale() {
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    // An empty variable counts as unset. Text that is not a number makes atof return 0, so the
    // factor has to be a plain decimal such as 1.5.
    return factor != nullptr && *factor != '\0' ? std::atof(factor) : 1.0;
}

// How many screen pixels of the client area differ from the pattern shown as `block` × `block`
// squares centred in it, the margin white (top byte ignored); -1 when the size is wrong.
int Mismatches(HWND window, bool inverted) {
    const double ratio = AskedScale();
    // The picture is enlarged by whole blocks only. At a ratio of 1.5 the block is 1 and the area
    // 480 x 360, so the 320 x 240 picture sits at left 80 and top 60 with white around it. The
    // small addition keeps a ratio a hair below 2 from being floored to 1.
    const int block = std::max(1, static_cast<int>(std::floor(ratio + 1e-6)));
    const int expectedWidth = static_cast<int>(std::lround(kClientWidth * ratio));
    const int expectedHeight = static_cast<int>(std::lround(kClientHeight * ratio));
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> shown = probe::GrabClient(window, &width, &height);
    if (width != expectedWidth || height != expectedHeight) {
        // Callers compare with 0, so a wrong size fails the check just as wrong pixels do, and the
        // -1 in the message tells the two apart.
        return -1;
    }
    const int left = (width - kClientWidth * block) / 2;
    const int top = (height - kClientHeight * block) / 2;
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int px = x - left;
            const int py = y - top;
            const bool inside =
                px >= 0 && py >= 0 && px < kClientWidth * block && py < kClientHeight * block;
            // Dividing by the block maps each screen pixel back to its source pixel: at a block of
            // 2, px 6 and 7 both belong to x = 3. Pattern's top byte is masked off because the
            // grabbed pixels have 0 there.
            const std::uint32_t expected =
                inside ? Pattern(px / block, py / block, inverted) & 0x00FFFFFFu : 0x00FFFFFFu;
            if (shown[static_cast<size_t>(y) * width + x] != expected) {
                ++wrong;
            }
        }
    }
    return wrong;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            Say("dialog-init");
            if (g_hold) {
                // The dialog has no final place on the screen yet during WM_INITDIALOG. The report
                // is delayed by 150 ms and runs inside the modal loop, when the driver can use the
                // numbers to aim its clicks.
                probe::RunSoon(150, [dialog] {
                    const probe::DialogFacts facts = probe::Dialog(dialog);
                    Say("dialog-shown %d %d %d %d", facts.x, facts.y, facts.width, facts.height);
                });
            }
            // TRUE asks the dialog manager to set the focus itself, and it picks the OK button.
            // FALSE would claim that this procedure had already set it.
            return TRUE;
        case WM_COMMAND:
            // The template has no Cancel button, yet IDCANCEL arrives here: Esc and the title
            // bar's close button are both turned into that command. The id passed to EndDialog
            // becomes the return value of DialogBoxParamA.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// Records what arrives in the globals that SelfTest reads, and paints from the bitmap made in
// WM_CREATE. A case that ends in break goes on to DefWindowProcA, and several depend on that:
// Alt+F4 becomes a close there, and an accepted WM_CLOSE destroys the window.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            HDC screen = GetDC(nullptr);
            g_memoryDC = CreateCompatibleDC(screen);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = kClientWidth;
            // A negative height asks for a top-down bitmap, so g_pixels starts with the top row as
            // Pattern assumes. At 32 bits per pixel the rows need no padding, which is why y *
            // kClientWidth + x is the right index.
            info.bmiHeader.biHeight = -kClientHeight;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            ReleaseDC(nullptr, screen);
            if (bitmap == nullptr) {
                // -1 from WM_CREATE makes CreateWindowExA return null, and WinMain then exits with
                // 1.
                return -1;
            }
            g_pixels = static_cast<std::uint32_t*>(bits);
            g_oldBitmap = SelectObject(g_memoryDC, bitmap);
            FillPicture(false);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint also marks the area as painted. Without the BeginPaint and EndPaint pair
            // the window would stay invalid and WM_PAINT would keep coming.
            HDC dc = BeginPaint(window, &paint);
            BitBlt(dc, 0, 0, kClientWidth, kClientHeight, g_memoryDC, 0, 0, SRCCOPY);
            EndPaint(window, &paint);
            ++g_paints;
            return 0;
        }
        case WM_COMMAND:
            g_commands.push_back(LOWORD(wParam));
            Say("command %u", LOWORD(wParam));
            if (LOWORD(wParam) == kAboutCommand) {
                ++g_dialogRuns;
                // Does not return until the dialog has ended, and runs its own message loop
                // meanwhile. g_dialogRuns goes up before the call and g_dialogResult is set after
                // it, so SelfTest needs both to know that a dialog opened and also closed.
                g_dialogResult =
                    DialogBoxParamA(g_instance, MAKEINTRESOURCEA(kDialog), window, DialogProc, 0);
                Say("dialog %d", static_cast<int>(g_dialogResult));
                return 0;
            }
            if (LOWORD(wParam) == kExitCommand) {
                // Sends WM_DESTROY before it returns, which posts the quit message that ends the
                // loop.
                DestroyWindow(window);
                return 0;
            }
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            g_keys.push_back(static_cast<UINT>(wParam));
            Say("key %u", static_cast<unsigned>(wParam));
            // The key must still reach DefWindowProcA: default handling of WM_SYSKEYDOWN turns
            // Alt+F4 into WM_CLOSE.
            break;
        case WM_CHAR:
            g_chars.push_back(static_cast<UINT>(wParam));
            break;
        case WM_SYSCHAR:
            g_sysChars.push_back(static_cast<UINT>(wParam));
            Say("syschar %u", static_cast<unsigned>(wParam));
            break;
        case WM_CLOSE:
            ++g_closes;
            Say("close");
            // The toolkit must not have taken the window away by itself.
            Expect(IsWindow(window) && probe::Window(window).exists,
                   "the window is still there when WM_CLOSE arrives");
            // Returning 0 refuses the close, since the window is destroyed only by the default
            // handling below.
            if (g_keepOpenOnClose) {
                return 0;
            }
            break;
        case WM_DESTROY:
            if (g_memoryDC != nullptr) {
                // SelectObject puts the original bitmap back and returns the picture's bitmap,
                // which is then deleted. The order matters: a bitmap still selected into a DC
                // cannot be deleted, and the DC itself has to go last.
                DeleteObject(SelectObject(g_memoryDC, g_oldBitmap));
                DeleteDC(g_memoryDC);
                g_memoryDC = nullptr;
            }
            // Ends the message loop with code 0, which Pass stores in g_quitCode. Any window using
            // this procedure would end the program when destroyed, which is why SelfTest registers
            // a separate class for its second window.
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// One pass of a frame loop: at most one message, else a 1 ms sleep.
void Pass(HWND window, HACCEL accelerators) {
    MSG msg;
    // The null window takes messages for all windows of the thread, and WM_QUIT too. Unlike
    // GetMessageA, PeekMessageA reports WM_QUIT as an ordinary message, so it has to be recognised
    // by hand.
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            g_quit = true;
            g_quitCode = static_cast<int>(msg.wParam);
            return;
        }
        // Accelerators come first. A key that matches is sent on as WM_COMMAND from inside this
        // call and must not be translated as well, or it would also arrive as a character. For the
        // About command the call lasts as long as the dialog is open.
        if (!TranslateAcceleratorA(window, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return;
    }
    Sleep(1);
}

// Runs Pass until the condition holds, the program quits or the time is up. The condition is
// tested before the clock, so a pass that spent longer than the timeout in a modal dialog still
// counts as success if the condition holds afterwards. The unsigned subtraction survives a wrap of
// the timer: from 0xFFFFFFF0 to 0x10 is 32 ms.
template <typename Condition>
bool PumpUntil(HWND window, HACCEL accelerators, Condition done, DWORD timeoutMs = 5000) {
    const DWORD start = timeGetTime();
    while (!g_quit && !done()) {
        if (timeGetTime() - start > timeoutMs) {
            return false;
        }
        Pass(window, accelerators);
    }
    // Asked again because the loop may have ended through g_quit. A wait for the quit itself thus
    // returns true, while a wait for something else that the quit cut short returns false.
    return done();
}

// Pumps for a fixed time, or until the program quits. The timeout lies 10 ms behind the condition,
// so normally the condition ends the wait; the result is of no interest either way.
void Pump(HWND window, HACCEL accelerators, DWORD ms) {
    const DWORD start = timeGetTime();
    PumpUntil(
        window, accelerators, [start, ms] { return timeGetTime() - start >= ms; }, ms + 10);
}

// What the next dialog should meet when it opens, and what it found.
enum class DialogAnswer { EnterKey, EscapeKey, CloseButton, ClickOk };
// Overwritten by each answered dialog, so it has to be read before the next one opens.
probe::DialogFacts g_seenDialog;

// Waits (inside the modal loop) for the dialog to show, records it and answers it. Tries every
// 20 ms for up to 20 s: on a loaded machine the focus has been seen to take more than 5 s.
void AnswerNextDialog(DialogAnswer answer, int triesLeft = 1000) {
    // Must be called before the dialog is opened, because opening it blocks the caller; the
    // callback then runs from the dialog's own loop. Each unsuccessful try queues a new callback
    // with one try fewer, and 1000 tries of 20 ms make the 20 seconds.
    probe::RunSoon(20, [answer, triesLeft] {
        const HWND dialog = probe::OpenDialog();
        const probe::DialogFacts facts =
            dialog != nullptr ? probe::Dialog(dialog) : probe::DialogFacts{};
        // Shown, and the keyboard focus in it: on X the focus arrives a little after the map.
        const bool focused =
            std::any_of(facts.controls.begin(), facts.controls.end(),
                        [](const probe::DialogControlFacts& control) { return control.hasFocus; });
        // Focus is waited for only while tries are left. On the last one a visible dialog is
        // answered even without focus, so the test can go on and CheckDialogLayout can report the
        // missing focus. A dialog that is not visible is not answered.
        if (!facts.visible || (!focused && triesLeft > 0)) {
            if (triesLeft > 0) {
                AnswerNextDialog(answer, triesLeft - 1);
            }
            return;
        }
        // Copied before the answer is given, since the answer ends the dialog and its widgets go
        // with it.
        g_seenDialog = facts;
        switch (answer) {
            case DialogAnswer::EnterKey:
                probe::PressKey(dialog, kQtKeyReturn, false, false, "\r");
                break;
            case DialogAnswer::EscapeKey:
                probe::PressKey(dialog, kQtKeyEscape, false, false, "\x1b");
                break;
            case DialogAnswer::CloseButton:
                probe::RequestClose(dialog);
                break;
            case DialogAnswer::ClickOk:
                probe::ClickDialogButton(dialog, IDOK);
                break;
        }
    });
}

// The pointer leads into the caller's facts and lives only as long as they do. It is null when no
// control has the id; callers test for that before they use it.
const probe::DialogControlFacts* ControlById(const probe::DialogFacts& facts, int id) {
    for (const probe::DialogControlFacts& control : facts.controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

// Rounds halves upwards, as the conversion from dialog units to pixels does: 22 units at a base of
// 7 are 38.5 pixels, and (154 + 2) / 4 gives 39. Meant for values of zero or more, because integer
// division cuts towards zero.
int Rounded(int units, int base, int divisor) {
    return (units * base + divisor / 2) / divisor;
}

// Compares the freshly shown window with what WinMain asked for and ProvideResources supplied. It
// has to run before SelfTest changes the title or closes the window.
void CheckWindow(HWND window) {
    const probe::WindowFacts facts = probe::Window(window);
    Expect(facts.exists && facts.visible, "the window is shown");
    Expect(facts.clientWidth == kClientWidth && facts.clientHeight == kClientHeight,
           "client area is 320 x 240, found %d x %d", facts.clientWidth, facts.clientHeight);
    Expect(facts.menuBarInside && facts.menuBarHeight > 0, "the menu bar is inside the window");
    Expect(facts.width == kClientWidth && facts.height == facts.menuBarHeight + kClientHeight,
           "the window is the menu bar over the client area, found %d x %d (bar %d)", facts.width,
           facts.height, facts.menuBarHeight);
    // A fixed window is recognised by its minimum and maximum size both being equal to its present
    // size.
    Expect(facts.minimumWidth == facts.width && facts.maximumWidth == facts.width &&
               facts.minimumHeight == facts.height && facts.maximumHeight == facts.height,
           "the window cannot be resized: min %d x %d, max %d x %d, size %d x %d",
           facts.minimumWidth, facts.minimumHeight, facts.maximumWidth, facts.maximumHeight,
           facts.width, facts.height);
    Expect(facts.hasMinimiseButton && !facts.hasMaximiseButton && facts.hasCloseButton,
           "minimise and close buttons, no maximise button");
    // Sizes stay in the desktop's logical units; only the ratio to screen pixels follows the scale.
    Expect(facts.devicePixelRatio == AskedScale(), "device-pixel ratio %g, found %g", AskedScale(),
           facts.devicePixelRatio);
    // On X11 at a ratio of 1 the X server shows the picture from shared memory, unless asked not
    // to; elsewhere, and for the blocks of a higher ratio, Qt paints it.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* direct = std::getenv("KESTRIN_DIRECT_PRESENT");
    // Compares the first three characters only, because the platform name may be followed by
    // options after a colon. An unset variable counts as not X11.
    const bool x11 = platform != nullptr && std::strncmp(platform, "xcb", 3) == 0;
    // A run on a server without MIT-SHM says so through KESTRIN_SMOKE_EXPECT_DIRECT=0.
    const char* expectation = std::getenv("KESTRIN_SMOKE_EXPECT_DIRECT");
    // An explicit expectation wins over the rule. Otherwise all three conditions are needed: under
    // xcb at scale 1 with KESTRIN_DIRECT_PRESENT=0, for example, painting through Qt is expected.
    const bool expectDirect =
        expectation != nullptr
            ? std::strcmp(expectation, "0") != 0
            : x11 && AskedScale() == 1.0 && (direct == nullptr || std::strcmp(direct, "0") != 0);
    Expect(facts.directPresent == expectDirect, "presents %s, found %s",
           expectDirect ? "straight to the X server" : "through Qt's painting",
           facts.directPresent ? "straight to the X server" : "through Qt's painting");
    bool has16 = false;
    bool has32 = false;
    for (int size : facts.iconSizes) {
        has16 = has16 || size == 16;
        has32 = has32 || size == 32;
    }
    Expect(facts.hasIcon && has16 && has32, "the class icon is the window icon, 16 and 32 px");
    Expect(facts.title == "kestrin smoke", "title \"kestrin smoke\", found \"%s\"",
           facts.title.c_str());

    RECT client{};
    GetClientRect(window, &client);
    Expect(
        client.right - client.left == kClientWidth && client.bottom - client.top == kClientHeight,
        "GetClientRect gives 320 x 240");

    struct Item {
        const char* text;
        std::uint16_t id;
        int depth;
        bool popup;
    };
    // Written in UTF-8 while the resources hold code page 932 bytes, so a match also shows that
    // the menu texts were decoded properly.
    const Item expected[] = {{"ファイル(&F)", 0, 0, true},
                             {"終了(&X)", kExitCommand, 1, false},
                             {"ヘルプ(&H)", 0, 0, true},
                             {"バージョン情報 ...(&A)", kAboutCommand, 1, false}};
    Expect(facts.menu.size() == std::size(expected), "four menu entries, found %zu",
           facts.menu.size());
    // Bounded by both lengths: a wrong count has been reported above, but it did not stop the
    // function.
    for (size_t i = 0; i < std::size(expected) && i < facts.menu.size(); ++i) {
        const probe::MenuItemFacts& item = facts.menu[i];
        Expect(item.text == expected[i].text && item.commandId == expected[i].id &&
                   item.depth == expected[i].depth && item.popup == expected[i].popup,
               "menu entry %zu is \"%s\" (%u), found \"%s\" (%u)", i, expected[i].text,
               expected[i].id, item.text.c_str(), item.commandId);
    }
}

void CheckDialogLayout(const probe::DialogFacts& facts) {
    Expect(facts.exists && facts.visible && facts.modal, "the dialog is shown, modal");
    Expect(facts.caption == "バージョン情報", "dialog caption, found \"%s\"",
           facts.caption.c_str());
    Expect(facts.hasCloseButton && !facts.hasMinimiseButton && !facts.hasMaximiseButton,
           "the dialog has a close button only");
    Expect(facts.fontPixelSize == 12, "9 points at 96 dpi is 12 px, found %d", facts.fontPixelSize);
    // The vertical base unit is the height of a text line, which cannot be smaller than the font's
    // pixel size here. The exact values depend on the font found, so the checks below calculate
    // from the reported units.
    Expect(facts.baseUnitX > 0 && facts.baseUnitY >= facts.fontPixelSize,
           "base units from the font, found %d x %d", facts.baseUnitX, facts.baseUnitY);
    // The template's 230 x 75 dialog units at (22, 17) from the owner's client area.
    Expect(facts.width == Rounded(230, facts.baseUnitX, 4) &&
               facts.height == Rounded(75, facts.baseUnitY, 8),
           "dialog size from 230 x 75 units, found %d x %d", facts.width, facts.height);
    Expect(facts.x == Rounded(22, facts.baseUnitX, 4) && facts.y == Rounded(17, facts.baseUnitY, 8),
           "dialog placed at (22, 17) units from the owner's client area, found (%d, %d)", facts.x,
           facts.y);
    Expect(facts.controls.size() == 3, "three controls, found %zu", facts.controls.size());
    for (const probe::DialogControlFacts& control : facts.controls) {
        Expect(control.visible && control.x >= 0 && control.y >= 0 &&
                   control.x + control.width <= facts.width &&
                   control.y + control.height <= facts.height,
               "control %d lies inside the dialog", control.id);
        Expect(control.textFits, "control %d shows all of \"%s\"", control.id,
               control.text.c_str());
    }
    const probe::DialogControlFacts* icon = ControlById(facts, 2);
    Expect(icon != nullptr && icon->kind == "icon" && icon->hasPicture && icon->width == 32,
           "the icon control shows the icon at 32 px");
    const probe::DialogControlFacts* text = ControlById(facts, -1);
    Expect(text != nullptr && text->kind == "text" && text->text == "kestrin Version 1.0",
           "the text control");
    const probe::DialogControlFacts* ok = ControlById(facts, IDOK);
    Expect(
        ok != nullptr && ok->kind == "button" && ok->text == "OK" && ok->isDefault && ok->hasFocus,
        "OK is the default button and has the focus");
    // The checks above only report a missing control, so the pointers are tested again before they
    // are used.
    if (ok != nullptr && text != nullptr) {
        Expect(ok->x == Rounded(195, facts.baseUnitX, 4) &&
                   ok->width == Rounded(30, facts.baseUnitX, 4),
               "OK at 195 units, 30 wide");
        Expect(text->x + text->width <= ok->x, "the text ends left of the button");
    }
}

// The steps build on each other. The repaint rounds leave the inverted picture that the uncover
// check expects, g_closes is counted across the two closes at the end, and the last step destroys
// the window, so nothing that needs it may follow.
int SelfTest(HWND window, HACCEL accelerators) {
    // Gives the window system time to show the window and deliver the first paint before anything
    // is measured.
    Pump(window, accelerators, 150);
    CheckWindow(window);

    // The client area shows what WM_PAINT copied, pixel for pixel, the top byte ignored.
    Expect(g_paints > 0, "the window was painted");
    Expect(Mismatches(window, false) == 0, "the client shows the painted picture (%d wrong)",
           Mismatches(window, false));

    // A synchronous repaint reaches the screen before UpdateWindow returns, every time. Several
    // rounds, the pictures alternating and ending on the inverted one: a present that only sent
    // its picture was seen late now and then, not every time.
    constexpr int kRounds = 9;
    // Nine rounds start and end with the inverted picture, as even rounds invert. An even count
    // would end on the plain one and make the uncover check below compare with the wrong picture.
    int paintsOutside = 0;
    int late = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool inverted = round % 2 == 0;
        FillPicture(inverted);
        // UpdateWindow sends WM_PAINT only if part of the window is invalid, so without this line
        // the call would do nothing.
        InvalidateRect(window, nullptr, FALSE);
        const int paintsBefore = g_paints;
        UpdateWindow(window);
        // Exactly one more paint is accepted, so a round with no paint counts as wrong and so does
        // one with two.
        paintsOutside += g_paints == paintsBefore + 1 ? 0 : 1;
        late += Mismatches(window, inverted) == 0 ? 0 : 1;
    }
    Expect(paintsOutside == 0, "UpdateWindow painted once, inside the call (%d of %d rounds not)",
           paintsOutside, kRounds);
    Expect(late == 0, "the new picture shows when UpdateWindow returns (%d of %d rounds not)", late,
           kRounds);
    // What Qt hands the window system is opaque, whatever top byte the core's pixels carry: a
    // Wayland compositor blends by it. The shared-memory path has no alpha at all (depth 24).
    const int translucent = probe::ClientPixelsNotOpaque(window);
    // With direct presents the backing store does not hold the client area, and -1 is the right
    // answer there; otherwise the count has to be 0.
    Expect(probe::Window(window).directPresent ? translucent == -1 : translucent == 0,
           "every pixel handed to the window system is opaque (%d are not)", translucent);

    // Uncovered by the window system, the area shows that picture again by itself, not an older
    // one, before the core has painted anew.
    Expect(probe::CoverAndUncover(window), "another window covered the client area");
    // No message is pumped between uncovering and this grab, so WindowProc has had no chance to
    // paint and the picture must come from the backend.
    Expect(Mismatches(window, true) == 0,
           "the uncovered area shows the last picture before the core paints (%d wrong)",
           Mismatches(window, true));

    // An expose comes back as WM_PAINT.
    const int paintsBeforeExpose = g_paints;
    // The expose is only queued. The count was taken before it, and PumpUntil has to run for the
    // paint to arrive.
    probe::Expose(window);
    Expect(PumpUntil(window, accelerators, [&] { return g_paints > paintsBeforeExpose; }),
           "an expose brings WM_PAINT");

    // Titles are decoded from code page 932; Qt's "[*]" placeholder is shown as written.
    SetWindowTextA(window, kJapaneseTitle);
    Expect(probe::Window(window).title == "タイトル [*] テスト", "decoded title, found \"%s\"",
           probe::Window(window).title.c_str());
    // Puts the original title back, so that the steps below run with the window as it was created.
    SetWindowTextA(window, "kestrin smoke");

    // Menu item → WM_COMMAND; the About dialog, answered four ways.
    struct Case {
        const char* how;
        DialogAnswer answer;
        INT_PTR result;
    };
    const Case cases[] = {{"Enter", DialogAnswer::EnterKey, IDOK},
                          {"Esc", DialogAnswer::EscapeKey, IDCANCEL},
                          {"the close button", DialogAnswer::CloseButton, IDCANCEL},
                          {"a click on OK", DialogAnswer::ClickOk, IDOK}};
    int round = 0;
    for (const Case& c : cases) {
        // Queued before the dialog is asked for: once it is open, this function does not continue
        // until the dialog has been answered.
        AnswerNextDialog(c.answer);
        g_dialogResult = -100;
        const int runs = g_dialogRuns;
        // The switch sees the old value and round is already one higher afterwards. That is why
        // the test for 1 further down picks the first dialog, and the layout is checked just once.
        switch (round++) {
            case 0:
                Expect(probe::ChooseMenuItem(window, kAboutCommand), "the About item exists");
                break;
            case 1:
                probe::PressKey(window, '?', true, true, "?");  // Alt+? (Shift+/)
                break;
            case 2:
                probe::PressKey(window, '/', true, false, "/");  // Alt+/
                break;
            default:
                Expect(probe::ChooseMenuItem(window, kAboutCommand), "the About item exists");
                break;
        }
        // Waits for a new run and for its result. The dialog opens and closes inside one of the
        // passes, so the 5 second limit does not cut off a slow dialog.
        Expect(PumpUntil(window, accelerators,
                         [&] { return g_dialogRuns > runs && g_dialogResult != -100; }),
               "the About dialog ran and ended (%s)", c.how);
        Expect(g_dialogResult == c.result, "%s ends the dialog with %d, found %d", c.how,
               static_cast<int>(c.result), static_cast<int>(g_dialogResult));
        if (round == 1) {
            CheckDialogLayout(g_seenDialog);
        }
        Expect(probe::OpenDialog() == nullptr, "the dialog's window is gone (%s)", c.how);
    }

    // Plain keys: WM_KEYDOWN with the virtual key, then WM_CHAR with the character.
    g_keys.clear();
    g_chars.clear();
    probe::PressKey(window, 'A', false, false, "a");
    Expect(PumpUntil(window, accelerators, [] { return !g_chars.empty(); }), "a key gives WM_CHAR");
    Expect(!g_keys.empty() && g_keys[0] == 'A' && !g_chars.empty() && g_chars[0] == 'a',
           "'a' arrives as WM_KEYDOWN 'A' and WM_CHAR 'a'");
    // Alt with a key that is no accelerator and no menu mnemonic: WM_SYSKEYDOWN, WM_SYSCHAR.
    g_keys.clear();
    // The wait below ends at the first entry in g_sysChars, which is not cleared here. No earlier
    // step may therefore leave a WM_SYSCHAR behind; the Alt+? and Alt+/ presses are used up as
    // accelerators before translation.
    probe::PressKey(window, 'Q', true, false, "q");
    Expect(PumpUntil(window, accelerators, [] { return !g_sysChars.empty(); }),
           "Alt+q gives WM_SYSCHAR");
    // The keyboard sends Alt itself first (WM_SYSKEYDOWN VK_MENU), then the letter.
    const bool sawQ = std::find(g_keys.begin(), g_keys.end(), UINT{'Q'}) != g_keys.end();
    Expect(sawQ && !g_sysChars.empty() && g_sysChars[0] == 'q',
           "Alt+q arrives as WM_SYSKEYDOWN 'Q' and WM_SYSCHAR 'q'");

    // Message boxes: with the error icon, on the owner, or centred when the owner is hidden.
    probe::MessageBoxFacts seen;
    // Capturing by reference works because the callback runs inside MessageBoxA, while this
    // function is still waiting in it. The facts are read first, as the answer takes the box away.
    probe::RunSoon(50, [&seen] {
        seen = probe::ActiveMessageBox();
        probe::AnswerMessageBox(IDOK);
    });
    const int answer = MessageBoxA(window, kErrorText, kErrorCaption, MB_OK | MB_ICONERROR);
    Expect(answer == IDOK, "the message box answers IDOK, found %d", answer);
    Expect(seen.exists && seen.visible && seen.modal && seen.errorIcon && seen.anchoredToOwner,
           "a modal error box over its owner");
    Expect(seen.text == "一行目。\n二行目（ｊ－ｊ" && seen.caption == "エラーの見出し",
           "the box's decoded texts, found \"%s\" / \"%s\"", seen.text.c_str(),
           seen.caption.c_str());

    // Esc and the window manager's close answer what the box's Cancel would, OK where it has none.
    struct Dismissal {
        const char* how;
        bool escapeKey;
        UINT type;
        int answer;
    };
    const Dismissal dismissals[] = {{"Esc", true, MB_OK, IDOK},
                                    {"the close button", false, MB_OK, IDOK},
                                    {"Esc", true, MB_OKCANCEL, IDCANCEL},
                                    {"the close button", false, MB_OKCANCEL, IDCANCEL}};
    for (const Dismissal& d : dismissals) {
        bool dismissed = false;
        // Both references belong to this round of the loop. They are still valid when the callback
        // runs, since the MessageBoxA below returns only once the box has been answered.
        probe::RunSoon(50, [&dismissed, &d] { dismissed = probe::DismissMessageBox(d.escapeKey); });
        const int got = MessageBoxA(window, "dismissed", "box", d.type);
        Expect(dismissed && got == d.answer, "%s on a box of type %u answers %d, found %d", d.how,
               d.type, d.answer, got);
    }

    WNDCLASSEXA plainClass{};
    plainClass.cbSize = sizeof plainClass;
    // The default procedure does not post a quit message, so destroying this window leaves the
    // main loop running for the close checks that follow.
    plainClass.lpfnWndProc = DefWindowProcA;
    plainClass.hInstance = g_instance;
    plainClass.lpszClassName = "KESTRIN_SMOKE_PLAIN";
    RegisterClassExA(&plainClass);
    // Created without WS_VISIBLE and never shown, which makes it the hidden owner the next message
    // box needs.
    HWND hidden = CreateWindowExA(0, "KESTRIN_SMOKE_PLAIN", "hidden", WS_CAPTION | WS_SYSMENU, 0, 0,
                                  200, 100, nullptr, nullptr, g_instance, nullptr);
    Expect(hidden != nullptr, "a second, hidden window");
    probe::MessageBoxFacts centred;
    probe::RunSoon(50, [&centred] {
        centred = probe::ActiveMessageBox();
        probe::AnswerMessageBox(IDOK);
    });
    MessageBoxA(hidden, "hidden owner", "box", MB_OK | MB_ICONERROR);
    Expect(centred.exists && !centred.anchoredToOwner && centred.centredOnScreen,
           "a box for a hidden owner is centred on the screen (shown %d, anchored %d, centred %d)",
           centred.exists, centred.anchoredToOwner, centred.centredOnScreen);
    if (hidden != nullptr) {
        DestroyWindow(hidden);
        Expect(!probe::Window(hidden).exists, "a destroyed window's native window is gone");
    }

    // The window manager's close is only a request: the program may refuse it...
    g_keepOpenOnClose = true;
    probe::RequestClose(window);
    // Counts from the start of the program, so this has to be the first WM_CLOSE the window has
    // received.
    Expect(PumpUntil(window, accelerators, [] { return g_closes == 1; }), "close → WM_CLOSE");
    // Leaves time for a wrongly accepted close to take effect before the window is looked at.
    Pump(window, accelerators, 50);
    Expect(IsWindow(window) && probe::Window(window).visible, "a refused close keeps the window");

    // ...and Alt+F4 (a plain key without a window manager) closes through default handling.
    g_keepOpenOnClose = false;
    probe::PressKey(window, kQtKeyF4, true, false, "");
    Expect(PumpUntil(window, accelerators, [] { return g_quit; }), "Alt+F4 ends the loop");
    // Two closes in all: the refused one and this one. The 0 comes from PostQuitMessage in
    // WM_DESTROY.
    Expect(g_closes == 2 && g_quitCode == 0, "Alt+F4 → WM_CLOSE → quit with 0");
    Expect(!IsWindow(window) && !probe::Window(window).exists, "the window is gone");
    // g_failures also holds what WinMain and WindowProc reported, so a failed class registration
    // makes the whole test fail.
    return g_failures == 0 ? 0 : 1;
}

// Writes the picture calculated from Pattern, not a copy of the screen, which gives the driver an
// independent reference. When the file cannot be opened, the function prints a message and the
// program goes on.
void WritePicture(const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return;
    }
    std::fprintf(file, "P6\n%d %d\n255\n", kClientWidth, kClientHeight);
    for (int y = 0; y < kClientHeight; ++y) {
        for (int x = 0; x < kClientWidth; ++x) {
            const std::uint32_t pixel = Pattern(x, y, false);
            // PPM wants the bytes in the order red, green, blue. The casts keep the low eight
            // bits, so 0xAB7F4020 becomes 7F 40 20 and the top byte is dropped.
            const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                          static_cast<unsigned char>(pixel >> 8),
                                          static_cast<unsigned char>(pixel)};
            std::fwrite(rgb, 1, 3, file);
        }
    }
    std::fclose(file);
}

// The picture is written before the "client" line is printed, so a driver that waits for that line
// can rely on the file having been closed.
int Hold(HWND window, HACCEL accelerators, const char* picturePath) {
    WritePicture(picturePath);
    Pump(window, accelerators, 300);
    const probe::WindowFacts facts = probe::Window(window);
    Say("client %d %d %d %d", facts.clientX, facts.clientY, facts.clientWidth, facts.clientHeight);
    // The condition never holds, so the loop ends with the quit message or after 60 seconds. In
    // the second case g_quitCode is still -1, "quit -1" is printed and the result is 1.
    PumpUntil(
        window, accelerators, [] { return false; }, 60000);
    Say("quit %d", g_quitCode);
    return g_quit && g_quitCode == 0 ? 0 : 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
    // Set before the window exists, because WindowProc needs it to load the dialog template.
    g_instance = instance;
    std::string arguments = commandLine != nullptr ? commandLine : "";
    std::string picturePath;
    // The prefix includes the space, five characters in all, and whatever follows is the path,
    // spaces included. "hold" alone falls through to the usage message and exit code 2.
    if (arguments.rfind("hold ", 0) == 0) {
        g_hold = true;
        picturePath = arguments.substr(5);
    } else if (!arguments.empty()) {
        std::fprintf(stderr, "usage: qt_smoke [hold PICTURE.ppm]\n");
        return 2;
    }

    char title[100];
    char className[100];
    LoadStringA(instance, kTitleString, title, sizeof title);
    LoadStringA(instance, kClassString, className, sizeof className);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIcon));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Windows accepts a system colour in place of a brush if it is passed as its index plus one,
    // so that index 0 is not taken for no brush.
    windowClass.hbrBackground =
        reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    // CreateWindowExA below is given no menu of its own, so the window gets this one.
    windowClass.lpszMenuName = MAKEINTRESOURCEA(kMenu);
    windowClass.lpszClassName = className;
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(kIcon));
    Expect(RegisterClassExA(&windowClass) != 0, "the class registers");

    // With neither a sizing border nor a maximise box the window has a fixed size, which
    // CheckWindow verifies.
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT rect;
    SetRect(&rect, 0, 0, kClientWidth, kClientHeight);
    // Turns the wanted client size into the outer size CreateWindowExA takes. TRUE adds room for
    // the menu bar; without it the client area would be shorter than 240.
    AdjustWindowRect(&rect, style, TRUE);
    HWND window = CreateWindowExA(0, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "FAIL: the window could not be created\n");
        return 1;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(kAccelerators));
    Expect(accelerators != nullptr, "the accelerator table loads");

    const int result =
        g_hold ? Hold(window, accelerators, picturePath.c_str()) : SelfTest(window, accelerators);
    // Printed only for a self-test, because in hold mode the driver reads stdout and expects
    // nothing but the lines from Say.
    if (!g_hold && result == 0) {
        std::printf("qt smoke: all checks passed\n");
    } else if (!g_hold) {
        std::printf("qt smoke: %d failures\n", g_failures);
    }
    return result;
}
