// Handle values once the serials wrap, as they do on 32-bit builds after 2^28 handles: the tests
// narrow the range to a few serials. A value still live in any table is never given again, a dead
// one may come back, and when every value of a kind is live the call fails cleanly.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_fixture.h"

namespace kestrin::testing {
namespace {

using platform::core::LimitHandleSerials;

std::uintptr_t Value(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

HFONT MakeFont() {
    LOGFONTA lf{};
    lf.lfHeight = 12;
    return CreateFontIndirectA(&lf);
}

int OutOfHandleDiagnostics() {
    std::vector<std::string> log = headless::Diagnostics();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& m) {
        return m.find("out of handles") != std::string::npos;
    }));
}

INT_PTR CALLBACK EndsAtOnce(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        EndDialog(dialog, 5);
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

using HandlesTest = PlatformTest;

TEST_F(HandlesTest, AfterTheWrapLiveValuesAreSkippedAndDeadOnesComeBack) {
    LimitHandleSerials(4);
    HFONT a = MakeFont();
    HFONT b = MakeFont();
    HFONT c = MakeFont();
    HFONT d = MakeFont();  // the last serial: the next handle wraps
    ASSERT_TRUE(a && b && c && d);
    ASSERT_TRUE(DeleteObject(b));
    ASSERT_TRUE(DeleteObject(d));

    HFONT e = MakeFont();  // a is live, b is dead
    HFONT f = MakeFont();  // c is live, d is dead
    EXPECT_EQ(e, b);
    EXPECT_EQ(f, d);
    EXPECT_EQ(MakeFont(), nullptr);  // a, e, c, f: all four values live
    EXPECT_EQ(OutOfHandleDiagnostics(), 1);
    ASSERT_TRUE(DeleteObject(a));
    EXPECT_EQ(MakeFont(), a);
    EXPECT_EQ(headless::LiveGdiObjects().fonts, 4);

    // Reset ends the narrow range; serials go on after every one it gave out.
    headless::Reset();
    std::uintptr_t highest = std::max({Value(a), Value(b), Value(c), Value(d)});
    HFONT fresh = MakeFont();
    EXPECT_GT(Value(fresh), highest);
}

TEST_F(HandlesTest, AReusedWindowValueIsANewWindowStillPaintedInCreationOrder) {
    LimitHandleSerials(2);
    HWND first = MakeWindow();
    HWND second = MakeWindow();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(DestroyWindow(first));
    HWND third = MakeWindow();
    ASSERT_EQ(third, first);  // the dead value came back, below `second`'s
    EXPECT_TRUE(IsWindow(third));
    ASSERT_NE(headless::Window(third), nullptr);
    EXPECT_TRUE(headless::Window(third)->alive);
    EXPECT_EQ(headless::Windows(), (std::vector<HWND>{second, third}));

    // Both need painting: the one made first is painted first, whatever the values say.
    InvalidateRect(second, nullptr, FALSE);
    InvalidateRect(third, nullptr, FALSE);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    EXPECT_EQ(msg.hwnd, second);
}

TEST_F(HandlesTest, SharedResourcesSkipValuesOfTheirKindStillInUse) {
    struct Case {
        const char* kind;
        void (*add)(unsigned id);
        void* (*load)(unsigned id);
        unsigned ids[3];
    };
    const Case cases[] = {
        {"icons",
         [](unsigned id) {
             platform::IconImage image{1, 1, 32, 0, {0xFF00FF00}};
             platform::ModuleResources().AddIconGroup(id, platform::IconGroup{{image}});
         },
         [](unsigned id) -> void* { return LoadIconA(headless::Instance(), MAKEINTRESOURCEA(id)); },
         {kIconId, 71, 72}},
        {"accelerator tables",
         [](unsigned id) {
             platform::ModuleResources().AddAccelerators(id, {{{'x', true, 9}}});
         },
         [](unsigned id) -> void* {
             return LoadAcceleratorsA(headless::Instance(), MAKEINTRESOURCEA(id));
         },
         {kAcceleratorsId, 51, 52}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        headless::Reset();
        AddTestResources();
        c.add(c.ids[1]);
        c.add(c.ids[2]);
        LimitHandleSerials(2);
        void* first = c.load(c.ids[0]);
        HFONT filler = MakeFont();  // takes the second serial: the next handle wraps
        ASSERT_TRUE(first && filler);
        void* second = c.load(c.ids[1]);  // not the first's value, which is in use
        EXPECT_NE(second, nullptr);
        EXPECT_NE(second, first);
        EXPECT_EQ(c.load(c.ids[0]), first);    // still the same shared handle
        EXPECT_EQ(c.load(c.ids[2]), nullptr);  // both values of the kind are in use
        EXPECT_EQ(c.load(c.ids[1]), second);   // the failure cost nothing already given
        EXPECT_EQ(OutOfHandleDiagnostics(), 1);
    }
}

TEST_F(HandlesTest, WhenEveryValueIsLiveEachCallFailsAsOutOfResources) {
    // The stock objects exist before the range narrows to one serial: one handle of each kind.
    ReleaseDC(nullptr, GetDC(nullptr));
    platform::ModuleResources().AddIconGroup(kIconId + 1,
                                             platform::IconGroup{{{1, 1, 32, 0, {0}}}});
    platform::ModuleResources().AddAccelerators(kAcceleratorsId + 1, {{{'x', true, 9}}});
    LimitHandleSerials(1);
    HWND window = MakeWindow();
    HFONT font = MakeFont();
    ASSERT_TRUE(window && font);
    ASSERT_NE(LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIconId)), nullptr);
    ASSERT_NE(LoadAcceleratorsA(headless::Instance(), MAKEINTRESOURCEA(kAcceleratorsId)), nullptr);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    recorder.messages.clear();

    EXPECT_EQ(MakeWindow(), nullptr);
    EXPECT_EQ(recorder.Count(WM_CREATE), 0);
    EXPECT_EQ(headless::Windows().size(), 1u);
    EXPECT_EQ(
        DialogBoxParamA(headless::Instance(), MAKEINTRESOURCEA(kDialogId), window, EndsAtOnce, 0),
        -1);
    EXPECT_TRUE(headless::Dialogs().empty());

    EXPECT_EQ(MakeFont(), nullptr);
    EXPECT_EQ(GetDC(nullptr), nullptr);
    EXPECT_EQ(GetDC(window), nullptr);
    EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = -4;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = reinterpret_cast<void*>(std::uintptr_t{1});
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIconId + 1)), nullptr);
    EXPECT_EQ(LoadAcceleratorsA(headless::Instance(), MAKEINTRESOURCEA(kAcceleratorsId + 1)),
              nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);  // already made: no new handle needed
    EXPECT_EQ(headless::LiveGdiObjects().Total(), 1);
    // One diagnostic per kind: windows, GDI objects, icons, accelerator tables.
    EXPECT_EQ(OutOfHandleDiagnostics(), 4);

    // A paint that gets no DC keeps its update region, and happens once a value is free.
    InvalidateRect(window, nullptr, FALSE);
    PAINTSTRUCT paint;
    EXPECT_EQ(BeginPaint(window, &paint), nullptr);
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    ASSERT_TRUE(DeleteObject(font));
    HDC dc = BeginPaint(window, &paint);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(paint.rcPaint.right, 320);
    EXPECT_TRUE(EndPaint(window, &paint));
    EXPECT_FALSE(PeekMessageA(&msg, window, WM_PAINT, WM_PAINT, PM_NOREMOVE));

    // And a window's value is free again once it is destroyed.
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(MakeWindow(), window);
}

}  // namespace
}  // namespace kestrin::testing
