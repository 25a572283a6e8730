// Fuzz target: the platform core on the headless backend, driven by a fuzzer-chosen sequence of
// the calls the program makes (classes, windows, posted and sent messages, peeking and
// dispatching, painting, DCs, bitmaps and fonts, BitBlt, dialogs, message boxes, the program's own
// resources through the Load... calls, timer requests and the clock, input from the backend),
// with dead handles, handles of the wrong kind and other misuse mixed in. Window and dialog
// procedures run more calls from the same input while they are inside a message, so every call is
// also made re-entrantly, from WM_CREATE, WM_PAINT, WM_DESTROY and inside modal loops.
//
// A model of what the sequence holds predicts every call's result, and after every call the
// layer must agree with it:
//  - live GDI objects by kind equal the model's (memory, window and paint DCs, bitmaps, fonts);
//    every selection, deletion and release is answered as the model says; a blit between two
//    bitmaps leaves exactly the clipped copy;
//  - live windows are the model's: alive from WM_CREATE (WM_INITDIALOG) until WM_DESTROY returns,
//    which comes once; a destroyed window's owned windows are gone too; no procedure is entered
//    for a window that is not alive, before its first message or after WM_DESTROY, or while a
//    message box is up; DialogBoxParamA gives EndDialog's value (0 when the dialog was destroyed
//    or quit) and leaves no dialog behind; the owner of a box takes no input meanwhile;
//  - posted messages come out in the order they were posted, each once, none lost while its
//    window lives: a peek gives the first matching one, and WM_QUIT and WM_PAINT only when no
//    posted message matches; a modal loop dispatches them in order too; sent messages arrive at
//    once and their result comes back;
//  - titles, client sizes (the adjusted rectangle gives exactly the client area asked for),
//    strings (never more than the buffer, never half a double-byte character), icon, cursor and
//    accelerator handles (the same each time), timer request counts and the clock agree;
//  - at the end everything can be released and nothing is left.
//
// Bounds that keep each input fast: at most kMaxOperations calls, procedures nest kMaxDepth deep,
// bitmaps and windows stay small unless a size is meant to be refused. Messages posted to no
// window are not tracked: a modal loop takes them without dispatching them anywhere.
// KESTRIN_FUZZ_TRACE=1 prints the calls and messages of an input as it runs.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

namespace headless = kestrin::headless;
using kestrin::fuzz::FuzzInput;

// Model::operations counts calls at every depth, and both the outer loop and RunNested test it
// before making another one. Nested calls therefore draw on the same 600 as the outer sequence.
constexpr int kMaxOperations = 600;
// Each procedure raises Model::depth before it calls RunNested, which returns at once when the
// depth is 4 or more. Calls from the input are therefore made at depths 0 to 3, and a procedure
// entered at depth 4 still answers its message but starts no further calls.
constexpr int kMaxDepth = 4;
constexpr int kMaxNestedPerMessage = 2;
// The bits under kTagMask tell where a message came from and the low 24 bits tell which one it is.
// The fifth tag, if posted, is 0x5A000005: masked with kTagMask it gives kPostTag, and masked with
// kSerialMask it gives 5. Messages that carry a tag are the sequence's own, while the layer's real
// WM_CREATE or WM_DESTROY carries none.
constexpr LPARAM kPostTag = 0x5A000000;  // lParam of a posted message: tag | serial
constexpr LPARAM kSendTag = 0x5B000000;  // lParam of a sent message
constexpr LPARAM kTagMask = 0x7F000000;
constexpr LPARAM kSerialMask = 0x00FFFFFF;
// This is 262144 pixels. OpCreateDibSection shrinks accepted bitmaps of more than 65536 pixels to
// 64 × 64, so the bitmaps it records lie well under this bound.
constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 18;  // blit checks up to this size

// The program's resources, by number.
constexpr unsigned kTitleString = 103;
constexpr unsigned kClassString = 109;
constexpr unsigned kMenu = 109;
constexpr unsigned kAccelerators = 109;
constexpr unsigned kAboutDialog = 103;
constexpr unsigned kIcon = 107;
constexpr unsigned kSmallIcon = 108;

// The format attribute lets the compiler check the arguments of every CHECK against its format
// string, which a plain variadic function would not get.
[[noreturn]] void Failf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// vsnprintf cuts a message that does not fit in 512 bytes and still terminates it. Fail then
// aborts, so no caller continues after a failed check.
void Failf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    kestrin::fuzz::Fail(text);
}

// The message arguments are evaluated only when the condition is false. Some callers rely on that:
// OpPeek checks first == nullptr and reads first->tag in the message, which is valid exactly when
// the check fails. The condition itself runs once in every build, so calls with side effects may
// stand in it.
#define CHECK(condition, ...)   \
    do {                        \
        if (!(condition)) {     \
            Failf(__VA_ARGS__); \
        }                       \
    } while (false)

// Handles of windows, DCs, bitmaps and fonts are all kept as integers, so that one map can hold
// every GDI kind and a handle can be passed where another kind is expected. As turns the number
// back into the type a call wants.
std::uintptr_t Value(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}
template <typename H>
H As(std::uintptr_t v) {
    return reinterpret_cast<H>(v);
}

// What a successful RegisterClassExA is remembered by. The procedure number is checked when
// WM_CREATE arrives, and the menu flag changes the client size OpCreateWindow predicts.
struct ClassModel {
    ATOM atom = 0;
    int procedure = 0;  // 0 or 1: which of the two window procedures
    bool menu = false;  // the window gets the program's menu bar
};

// The record stays in the list after the window has died. PickWindow can then hand out its dead
// handle, Enter can recognise a message that comes too late, and CheckWindows keeps asking
// IsWindow about it.
struct WindowModel {
    HWND handle = nullptr;
    bool dialog = false;
    bool alive = true;
    // Set when the layer's own WM_DESTROY enters the procedure, while alive stays true until that
    // message has been handled. Between the two, nested calls still meet a live window, but one on
    // its way out, which some predictions have to allow for.
    bool destroyEntered = false;
    bool visible = false;  // non-dialogs only
    HWND owner = nullptr;
    int procedure = 0;
    // A count and not a flag, because a procedure running inside one dialog can open another with
    // the same owner. The owner takes input again only at zero. Message boxes are not counted
    // here; they use Model::inMessageBox.
    int boxes = 0;  // modal boxes it owns that are running
    std::string title;
    int clientWidth = 0;
    int clientHeight = 0;
    // Dialogs.
    bool ended = false;
    // The latest value given to EndDialog before WM_DESTROY was entered. Calls made after that
    // point do not change it, because DialogBoxParamA has its result by then.
    INT_PTR endResult = 0;
    // A dialog may ignore two WM_COMMAND messages. The next one it handles calls EndDialog
    // whatever the input says, so ignored commands cannot keep a modal loop running without end.
    int ignoredCommands = 0;
};

enum class ObjectKind { MemoryDc, WindowDc, ScreenDc, PaintDc, Bitmap, Font };

// One record serves every GDI kind, and the fields that do not apply to a kind keep their
// defaults. Like windows, dead objects stay in the map, so their handles can still be tried and a
// handle issued a second time is noticed.
struct ObjectModel {
    ObjectKind kind = ObjectKind::Bitmap;
    bool alive = true;
    HWND window = nullptr;      // window and paint DCs
    std::uintptr_t bitmap = 0;  // memory DCs
    std::uintptr_t font = 0;    // DCs
    // How many tracked DCs hold this object now. DeleteObject is expected to refuse while it is
    // above zero, and a bitmap with a selection is expected to be refused by a second DC. Fonts
    // may be held by several DCs at once.
    int selections = 0;         // bitmaps and fonts
    int width = 0;
    int height = 0;
    bool topDown = true;
    // The pixel memory CreateDIBSection handed out. Checks read and write it directly, and it may
    // be used only while the bitmap is alive.
    std::uint32_t* bits = nullptr;
    // A copy of the record BeginPaint filled in. EndPaint may come from a much later operation,
    // when the caller's own record is long gone.
    PAINTSTRUCT paint{};
};

struct Posted {
    HWND window;
    UINT message;
    LPARAM tag;
};

// One CreateWindowExA call in progress. OpCreateWindow fills in what WM_CREATE must bring, and
// Enter and WindowProc write back what really came.
struct Creation {
    void* marker = nullptr;
    int procedure = 0;
    const char* title = "";  // as given, "" for null
    // The window whose WM_CREATE arrived for this call. Null means no such message came, which is
    // what a refused creation must leave behind. Enter also requires it to be null, so one call
    // cannot produce two first messages.
    HWND seen = nullptr;
    bool refused = false;  // WM_CREATE answered −1
};

struct Sending {
    HWND window;
    UINT message;
    LPARAM tag;
    bool delivered = false;
    LRESULT answer = 0;
    // Becomes false when a dialog procedure returns FALSE. The result of SendMessageA then comes
    // from the layer's default handling and OpSend does not compare it.
    bool answerKnown = true;
};

// A BeginPaint (or default WM_PAINT handling) in progress: the DC it sends with WM_ERASEBKGND
// before it returns.
struct PaintFrame {
    // While dc is 0 no WM_ERASEBKGND has shown the new DC yet. NoteErase fills it in at most once
    // for each frame.
    HWND window;
    std::uintptr_t dc;
};

struct DialogCall {
    LPARAM marker = 0;
    HWND owner = nullptr;
    HWND seen = nullptr;
};

// The creating, sending, dialogCalls, paintFrames and dispatching lists are used as stacks: a call
// pushes its entry before it enters the layer and pops it on return. Since calls nest strictly,
// back() is the innermost call, the one an arriving message belongs to.
struct Model {
    std::map<std::string, ClassModel> classes;  // by lowercased name
    // A deque, because push_back on it leaves references to existing elements valid. Procedures
    // and operations hold a WindowModel pointer across calls that can create more windows, and a
    // vector could move the records under them.
    std::deque<WindowModel> windows;            // every window seen, in creation order; never moves
    std::map<std::uintptr_t, ObjectModel> objects;
    std::uintptr_t stockBitmap = 0;
    std::uintptr_t stockFont = 0;
    std::deque<Posted> posted;
    // OpPeek takes a posted message out of the queue model before it dispatches it. Its tag is
    // kept here meanwhile, so that EnterTagged does not mistake it for one delivered by a modal
    // loop and look for it at the front of the queue.
    std::vector<LPARAM> dispatching;  // tags of posted messages our own calls are dispatching
    std::vector<Creation> creating;
    std::vector<Sending> sending;
    std::vector<DialogCall> dialogCalls;
    std::vector<PaintFrame> paintFrames;
    // A pending quit is one flag with one code and not a queue entry: a second PostQuitMessage
    // replaces the code, and removing WM_QUIT clears the flag.
    bool quitPosted = false;
    int quitCode = 0;
    std::map<UINT, int> timerRequests;
    headless::TimerCounts timers;
    // Mirrors the failure armed with FailWindowCreation. It is used up only by a creation that
    // would otherwise succeed, so the model must lower it at exactly the same calls as the layer.
    // failDibs works the same way for bitmaps.
    int failWindows = 0;
    int failDibs = 0;
    std::map<unsigned, std::uintptr_t> icons;  // id → handle (0: the group is missing)
    std::map<unsigned, std::uintptr_t> accelerators;
    std::uintptr_t cursor = 0;
    std::uint32_t serial = 0;
    int depth = 0;
    int operations = 0;
    DWORD advanced = 0;  // by AdvanceClock
    bool inMessageBox = false;
    // SetWindowTextA passes its pointer on as the lParam of WM_SETTEXT. Keeping the strings here
    // means that pointer stays valid while nested calls set other titles.
    std::deque<std::string> texts;  // the strings passed as window titles; never move
};

// Window and dialog procedures have a fixed signature, so the model and the input reach them
// through these two pointers. Both must be set before the first call that can send a message.
Model* g_model = nullptr;
FuzzInput* g_in = nullptr;

Model& M() {
    return *g_model;
}
std::uint8_t Byte() {
    return g_in->Byte();
}

// The serial is raised first, so tags start at 1. It would repeat after 2^24 tags, far more than
// one input can ask for, so a tag identifies one message within a run. The same counter numbers
// dialog markers and untracked thread messages.
LPARAM NextTag(LPARAM kind) {
    return kind | static_cast<LPARAM>(++M().serial & kSerialMask);
}

// Finds dead windows as well as live ones, so callers that need a live one must test alive too. A
// null handle gives null.
WindowModel* FindWindow(HWND h) {
    for (WindowModel& w : M().windows) {
        if (w.handle == h && h != nullptr) {
            return &w;
        }
    }
    return nullptr;
}

bool Alive(HWND h) {
    const WindowModel* w = FindWindow(h);
    return w != nullptr && w->alive;
}

// A dead object gives null just like an unknown handle or a stock object, since all three are
// nothing the sequence can release. Code that needs to know whether a handle was ever issued asks
// the map itself.
ObjectModel* FindObject(std::uintptr_t h) {
    auto it = M().objects.find(h);
    return it == M().objects.end() || !it->second.alive ? nullptr : &it->second;
}

bool IsDcKind(ObjectKind k) {
    return k != ObjectKind::Bitmap && k != ObjectKind::Font;
}

// A zero slot and the stock objects have no record in the map, so for them this does nothing.
void Deselect(std::uintptr_t held) {
    if (ObjectModel* o = FindObject(held); o != nullptr && o->selections > 0) {
        --o->selections;
    }
}

// The selections are dropped first, while the DC still knows what it holds. Without that, a bitmap
// or font would count as held by a dead DC, and the model would wrongly expect DeleteObject to
// refuse it.
void ReleaseDcModel(ObjectModel& dc) {
    Deselect(dc.bitmap);
    Deselect(dc.font);
    dc.bitmap = 0;
    dc.font = 0;
    dc.alive = false;
}

// A window's WM_DESTROY returned: the layer drops its DCs and its queued messages with it.
void WindowGone(WindowModel& w) {
    w.alive = false;
    // Screen DCs are left out because they belong to no window. Objects selected into the window's
    // DCs become free again through ReleaseDcModel.
    for (auto& [h, o] : M().objects) {
        if (o.alive && (o.kind == ObjectKind::WindowDc || o.kind == ObjectKind::PaintDc) &&
            o.window == w.handle) {
            ReleaseDcModel(o);
        }
    }
    std::deque<Posted>& q = M().posted;
    // Messages left in the queue model would be reported as lost by the next peek or modal loop,
    // because the layer drops them together with the window.
    q.erase(
        std::remove_if(q.begin(), q.end(), [&](const Posted& p) { return p.window == w.handle; }),
        q.end());
}

// Counts the live records by kind and compares them with the layer's own totals. A leaked, doubly
// freed or wrongly kept object shows up at the first check after the call that caused it, not only
// at the end.
void CheckGdi() {
    headless::GdiCounts expected;
    for (auto& [h, o] : M().objects) {
        if (!o.alive) {
            continue;
        }
        switch (o.kind) {
            case ObjectKind::MemoryDc:
                ++expected.memoryDcs;
                break;
            case ObjectKind::WindowDc:
            // Screen DCs are counted with window DCs: both come from GetDC and go back through
            // ReleaseDC.
            case ObjectKind::ScreenDc:
                ++expected.windowDcs;
                break;
            case ObjectKind::PaintDc:
                ++expected.paintDcs;
                break;
            case ObjectKind::Bitmap:
                ++expected.bitmaps;
                break;
            case ObjectKind::Font:
                ++expected.fonts;
                break;
        }
    }
    headless::GdiCounts live = headless::LiveGdiObjects();
    CHECK(live.memoryDcs == expected.memoryDcs && live.windowDcs == expected.windowDcs &&
              live.paintDcs == expected.paintDcs && live.bitmaps == expected.bitmaps &&
              live.fonts == expected.fonts,
          "live GDI objects (memory DCs %d, window DCs %d, paint DCs %d, bitmaps %d, fonts %d) "
          "differ from the model's (%d, %d, %d, %d, %d)",
          live.memoryDcs, live.windowDcs, live.paintDcs, live.bitmaps, live.fonts,
          expected.memoryDcs, expected.windowDcs, expected.paintDcs, expected.bitmaps,
          expected.fonts);
}

// Dead records are asked about too, so this also fails if the layer gives a dead window's handle
// to a new window during the same input. The count afterwards catches the opposite case, a live
// window the model was never told about.
void CheckWindows() {
    int alive = 0;
    for (const WindowModel& w : M().windows) {
        CHECK((IsWindow(w.handle) != FALSE) == w.alive, "IsWindow(%#lx) is %d, the model says %d",
              static_cast<unsigned long>(Value(w.handle)), IsWindow(w.handle), w.alive);
        alive += w.alive ? 1 : 0;
    }
    CHECK(kestrin::platform::core::LiveWindowCount() == alive, "%d live windows, the model has %d",
          kestrin::platform::core::LiveWindowCount(), alive);
}

void CheckTimers() {
    headless::TimerCounts t = headless::TimerRequests();
    const headless::TimerCounts& e = M().timers;
    CHECK(t.outstanding == e.outstanding && t.begins == e.begins && t.ends == e.ends &&
              t.refused == e.refused,
          "timer requests (%d outstanding, %d begins, %d ends, %d refused) differ from the "
          "model's (%d, %d, %d, %d)",
          t.outstanding, t.begins, t.ends, t.refused, e.outstanding, e.begins, e.ends, e.refused);
}

// Runs after every operation and inside every procedure, so it can run while an outer API call has
// not returned yet. The model must therefore be brought up to date before or during a call that
// sends messages, not merely after it.
void CheckAll() {
    CheckWindows();
    CheckGdi();
    CheckTimers();
}

// Spends one byte of input. At the end of the data Byte gives 0, so the first entry of a table is
// what an exhausted input gets.
template <typename T, std::size_t N>
const T& Pick(const T (&table)[N]) {
    return table[Byte() % N];
}

// A live window mostly; sometimes null, a dead window, a dialog or a handle of another kind.
HWND PickWindow() {
    // One byte makes both choices: the remainder by 10 picks the sort of handle and the quotient
    // picks one of that sort. With b = 42, 42 % 10 = 2 asks for a dialog, and 42 / 10 = 4 takes
    // entry 4 % n of the n live ones. Remainders 4 to 9 go to ordinary live windows.
    const std::uint8_t b = Byte();
    std::vector<HWND> alive;
    std::vector<HWND> dead;
    std::vector<HWND> dialogs;
    for (const WindowModel& w : M().windows) {
        (w.alive ? (w.dialog ? dialogs : alive) : dead).push_back(w.handle);
    }
    switch (b % 10) {
        case 0:
            return nullptr;
        case 1:
            if (!dead.empty()) {
                return dead[(b / 10) % dead.size()];
            }
            // With no dead window yet, a made-up number stands in for one.
            return As<HWND>(0xDEAD0);
        case 2:
            if (!dialogs.empty()) {
                return dialogs[(b / 10) % dialogs.size()];
            }
            // Without a live dialog the choice falls through to the ordinary live windows below.
            break;
        case 3:
            if (!M().objects.empty()) {  // a GDI handle where a window is wanted
                auto it = M().objects.begin();
                std::advance(it, (b / 10) % M().objects.size());
                return As<HWND>(it->first);
            }
            return As<HWND>(Value(headless::Instance()));
        default:
            break;
    }
    if (!alive.empty()) {
        return alive[(b / 10) % alive.size()];
    }
    // With no ordinary window alive this gives the newest live dialog, or null. Callers must
    // therefore be ready for null and for dialogs on every path.
    return dialogs.empty() ? nullptr : dialogs.back();
}

// Any GDI handle the sequence has seen (alive or not), a stock object, or a non-GDI handle.
std::uintptr_t PickObject(bool wantDc) {
    // Works like PickWindow, with 12 as the divisor. Remainders 6 to 11 take a live object on the
    // wanted side, DC or not; the others give null, stock objects, a window handle, or anything
    // ever issued, dead ones included.
    const std::uint8_t b = Byte();
    std::vector<std::uintptr_t> matching;
    std::vector<std::uintptr_t> any;
    for (auto& [h, o] : M().objects) {
        any.push_back(h);
        if (o.alive && IsDcKind(o.kind) == wantDc) {
            matching.push_back(h);
        }
    }
    switch (b % 12) {
        case 0:
            return 0;
        case 1:
            return M().stockBitmap;
        case 2:
            return M().stockFont;
        case 3:
            return M().windows.empty() ? 0xDEAD0 : Value(M().windows.back().handle);
        case 4:
        case 5:
            return any.empty() ? 0xBEEF0 : any[(b / 12) % any.size()];
        default:
            break;
    }
    if (!matching.empty()) {
        return matching[(b / 12) % matching.size()];
    }
    return any.empty() ? 0 : any.back();
}

// About one byte value in eight, or an empty list, falls back to PickObject. The result may then
// be of another kind, dead or null, so callers look the handle up again and do not rely on the
// kind they asked for.
std::uintptr_t PickObjectOfKind(ObjectKind kind) {
    const std::uint8_t b = Byte();
    std::vector<std::uintptr_t> found;
    for (auto& [h, o] : M().objects) {
        if (o.alive && o.kind == kind) {
            found.push_back(h);
        }
    }
    if (found.empty() || b % 8 == 0) {
        return PickObject(IsDcKind(kind));
    }
    return found[b % found.size()];
}

const char* const kTitles[] = {
    "kestrin",          "",     "FPS: 60",
    "\x93\xfa\x96\x7b", "\x93", "a much longer title than any buffer below holds, on purpose"};

// KESTRIN_FUZZ_TRACE=1 prints each call's number and each message a procedure gets, with the
// depth, to read a failing input.
bool Tracing() {
    // The environment is read once, at the first call, and the answer serves every later input in
    // the same process.
    static const bool trace = std::getenv("KESTRIN_FUZZ_TRACE") != nullptr;
    return trace;
}

void TraceMessage(HWND window, UINT message, LPARAM lParam) {
    if (Tracing()) {
        std::fprintf(stderr, "fuzz: %*smessage %#x to %#lx (%#lx)\n", 2 * M().depth, "", message,
                     static_cast<unsigned long>(Value(window)), static_cast<long>(lParam));
    }
}

void RunOperation();

// Makes zero, one or two more calls from the same input while a message is being handled. These
// can destroy the very window whose procedure is running, so callers must check that it is still
// alive before they go on using it.
void RunNested() {
    if (M().depth >= kMaxDepth) {
        return;
    }
    const int n = Byte() % (kMaxNestedPerMessage + 1);
    for (int i = 0; i < n && M().operations < kMaxOperations; ++i) {
        RunOperation();
    }
}

// The second test rejects values with bits outside the tag and the serial. Where LPARAM has 64
// bits, a pointer such as 0x7F005A000007 has a middle byte that matches kPostTag, but its higher
// bits show that it is no tag, so a CREATESTRUCTA or text pointer is not taken for one.
bool IsTagged(LPARAM lParam, LPARAM kind) {
    return (lParam & kTagMask) == kind && (lParam & ~(kTagMask | kSerialMask)) == 0;
}

// What every procedure checks on entry; returns the window's model (null: not ours to check).
WindowModel* Enter(HWND window, UINT message, LPARAM lParam, bool dialog, int procedure) {
    Model& m = M();
    // MessageBoxA is answered by the handler OpMessageBox installs, so no window has a reason to
    // get a message until it returns.
    CHECK(!m.inMessageBox, "message %#x reached a procedure while a message box was up", message);
    CHECK(IsWindow(window), "message %#x reached the procedure of a window that is not alive",
          message);
    WindowModel* w = FindWindow(window);
    // True for messages the layer itself makes. The sequence also posts and sends WM_CREATE and
    // WM_DESTROY as plain numbers with a tag; those say nothing about a window's life and must not
    // trip the once-only checks below.
    const bool real = lParam == 0 || (!IsTagged(lParam, kPostTag) && !IsTagged(lParam, kSendTag));
    if (w == nullptr) {
        // A window's first message: WM_CREATE from CreateWindowExA, WM_INITDIALOG from
        // DialogBoxParamA, for the call in progress.
        if (dialog) {
            CHECK(message == WM_INITDIALOG && !m.dialogCalls.empty() &&
                      lParam == m.dialogCalls.back().marker && m.dialogCalls.back().seen == nullptr,
                  "a dialog's first message is %#x, not WM_INITDIALOG of the box being opened",
                  message);
            // Recorded at once, before any nested call. A further dialog opened from inside this
            // message pushes its own entry, and this one must already count as started by then.
            m.dialogCalls.back().seen = window;
        } else {
            CHECK(message == WM_CREATE && !m.creating.empty() && m.creating.back().seen == nullptr,
                  "a window's first message is %#x, not WM_CREATE of the window being made",
                  message);
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // The marker is the address of a local in OpCreateWindow, so creations that are
            // running at the same time have different ones, and WM_CREATE can be matched to the
            // innermost call.
            CHECK(create != nullptr && create->lpCreateParams == m.creating.back().marker,
                  "WM_CREATE does not carry the creation parameters of CreateWindowExA");
            CHECK(m.creating.back().procedure == procedure,
                  "WM_CREATE went to the procedure of another class");
            m.creating.back().seen = window;
        }
        WindowModel record;
        record.handle = window;
        record.dialog = dialog;
        record.procedure = procedure;
        record.owner = dialog ? m.dialogCalls.back().owner
                              : reinterpret_cast<const CREATESTRUCTA*>(lParam)->hwndParent;
        // The size is taken from the layer here so that nested calls have something to check
        // against. OpCreateWindow later compares it with the size it worked out from the window's
        // outer size and style.
        RECT client{};
        CHECK(GetClientRect(window, &client), "GetClientRect fails inside the first message");
        record.clientWidth = client.right;
        record.clientHeight = client.bottom;
        char title[512];
        GetWindowTextA(window, title, sizeof title);
        record.title = title;
        // A dialog's title comes from its template and is accepted as found.
        CHECK(dialog || record.title == m.creating.back().title,
              "a new window's title is not the one CreateWindowExA was given");
        m.windows.push_back(record);
        return &m.windows.back();
    }
    CHECK(w->alive, "message %#x for a window after its WM_DESTROY", message);
    // Window procedures are numbered 0 and 1 and the dialog procedure is 2, so a message sent to
    // the wrong one is noticed even when the window itself is alive.
    CHECK(w->procedure == procedure && w->dialog == dialog,
          "message %#x went to another window's procedure", message);
    if (real) {
        CHECK(message != WM_CREATE && message != WM_INITDIALOG,
              "a second WM_CREATE / WM_INITDIALOG for a window");
        CHECK(message != WM_DESTROY || !w->destroyEntered, "WM_DESTROY entered twice");
    }
    return w;
}

// Checks a tagged message on its way into a procedure. A posted one the caller is not
// dispatching itself comes from a modal loop, which must take the oldest one first.
void EnterTagged(HWND window, UINT message, LPARAM lParam) {
    Model& m = M();
    // The sent message must match the innermost SendMessageA in tag, window and number, and must
    // arrive once. The delivered flag also tells OpSend whether a procedure was reached at all.
    if (IsTagged(lParam, kSendTag)) {
        CHECK(!m.sending.empty() && m.sending.back().tag == lParam &&
                  m.sending.back().window == window && m.sending.back().message == message &&
                  !m.sending.back().delivered,
              "sent message %#x arrived out of its SendMessageA call", message);
        m.sending.back().delivered = true;
        return;
    }
    if (!IsTagged(lParam, kPostTag)) {
        return;
    }
    // OpPeek has already checked the order of this message and removed it from the queue model.
    if (std::find(m.dispatching.begin(), m.dispatching.end(), lParam) != m.dispatching.end()) {
        return;
    }
    // Any other posted message was taken by a modal loop, which has no filter, so it has to be the
    // oldest one. If tags 7 and 9 are queued for live windows and 9 arrives first, the front still
    // holds 7 and the check fails; a message delivered twice fails because its entry is gone.
    CHECK(!m.posted.empty() && m.posted.front().tag == lParam &&
              m.posted.front().window == window && m.posted.front().message == message,
          "a modal loop dispatched posted message %#lx out of order (or twice, or lost one)",
          static_cast<long>(lParam & kSerialMask));
    m.posted.pop_front();
}

// Called at the end of a procedure, after its nested calls have finished. Their SendMessageA
// entries are popped by then, so back() is again the call this answer belongs to.
void NoteSendAnswer(LPARAM lParam, LRESULT answer, bool known) {
    Model& m = M();
    if (IsTagged(lParam, kSendTag) && !m.sending.empty() && m.sending.back().tag == lParam) {
        m.sending.back().answer = answer;
        m.sending.back().answerKnown = known;
    }
}

void Paint(HWND window, WindowModel& w);
LRESULT TrackedDefaultPaint(HWND window, WPARAM wParam, LPARAM lParam);
void NoteErase(HWND window, UINT message, WPARAM wParam);

// The order matters. The arriving message is checked and noted in the model first, then nested
// calls run and everything is compared, and only then is the message answered. A window leaves the
// model last, after its default handling, because the layer keeps it alive for as long as
// WM_DESTROY runs.
LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int procedure) {
    Model& m = M();
    TraceMessage(window, message, lParam);
    WindowModel* w = Enter(window, message, lParam, false, procedure);
    EnterTagged(window, message, lParam);
    const bool tagged = IsTagged(lParam, kPostTag) || IsTagged(lParam, kSendTag);
    // The wParam of a tagged message is a byte of input, not a DC.
    if (!tagged) {
        NoteErase(window, message, wParam);
    }
    const HWND handle = window;
    ++m.depth;
    // One byte decides how the message is answered, and different messages read the same bits
    // differently. It is read before the nested calls, so an outer message's answer does not
    // depend on how much input they use.
    const std::uint8_t choice = Byte();
    // Marked before the nested calls run, so that they already see a window on its way out.
    if (!tagged && message == WM_DESTROY) {
        w->destroyEntered = true;
        w->visible = false;
        // The low four bits are the quit code: 0x13 posts a quit with code 3.
        if (choice & 0x10) {
            PostQuitMessage(choice & 0x0F);
            m.quitPosted = true;
            m.quitCode = choice & 0x0F;
        }
    }
    RunNested();
    CheckAll();
    w = FindWindow(handle);  // the vector may have grown
    LRESULT result = 0;
    bool viaDefault = false;
    if (tagged && IsTagged(lParam, kSendTag) && (choice & 1)) {
        // The answer is made from the tag, so two different sends expect different results and a
        // mixed-up result is noticed. Tag 0x5B000001 is answered with 0x5B001235.
        result = lParam ^ 0x1234;  // answered without default handling
    } else if (!tagged && message == WM_CREATE) {
        // Refuses when the top three bits are all set, as in 32 of the 256 byte values.
        // OpCreateWindow then expects CreateWindowExA to give null and the window to be gone.
        if ((choice & 0xE0) == 0xE0) {
            m.creating.back().refused = true;
            result = -1;
        }
    } else if (message == WM_PAINT && !tagged && (choice & 0x06) != 0 && IsWindow(handle)) {
        Paint(handle, *w);
    } else if (message == WM_SETTEXT) {
        // The swallowed text changes nothing in the model, because the title is stored by
        // DefWindowProcA and that call is skipped.
        if (tagged || (choice & 0x06) == 0x06) {
            result = (choice & 0x08) ? TRUE : FALSE;  // swallowed: the title stays
        } else {
            viaDefault = true;
        }
    } else if (message == WM_CLOSE && (choice & 0x06) == 0x02) {
        result = 0;  // refuses to close
    } else {
        viaDefault = true;
    }
    if (viaDefault) {
        // The nested calls may have destroyed the window, in which case there is no title left to
        // set. Otherwise the model takes the text just before the default handling does.
        if (message == WM_SETTEXT && IsWindow(handle)) {
            FindWindow(handle)->title = reinterpret_cast<const char*>(lParam);
        }
        // WM_PAINT takes a detour because the default handling makes a paint DC of its own, and
        // the model has to count it while WM_ERASEBKGND is running.
        result = message == WM_PAINT ? TrackedDefaultPaint(handle, wParam, lParam)
                                     : DefWindowProcA(handle, message, wParam, lParam);
    }
    if (!tagged && message == WM_DESTROY) {
        // Only the layer's own WM_DESTROY ends the window. A posted or sent one with a tag goes
        // through the same code and leaves the window alive.
        if (WindowModel* dying = FindWindow(handle)) {
            WindowGone(*dying);
        }
    }
    NoteSendAnswer(lParam, result, true);
    --m.depth;
    return result;
}

// Two procedures with the same behaviour but different numbers, so that a window which reaches the
// procedure of another class can be told apart.
LRESULT CALLBACK ProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(window, message, wParam, lParam, 0);
}
LRESULT CALLBACK ProcB(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(window, message, wParam, lParam, 1);
}
const WNDPROC kProcedures[] = {ProcA, ProcB};

// Follows the same order as WindowProc, but under the dialog convention: a non-zero result means
// handled, and FALSE leaves the message to the layer. It never calls DefWindowProcA for anything
// but painting.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Model& m = M();
    TraceMessage(dialog, message, lParam);
    WindowModel* w = Enter(dialog, message, lParam, true, 2);
    EnterTagged(dialog, message, lParam);
    const bool tagged = IsTagged(lParam, kPostTag) || IsTagged(lParam, kSendTag);
    if (!tagged) {
        NoteErase(dialog, message, wParam);
    }
    ++m.depth;
    const std::uint8_t choice = Byte();
    if (!tagged && message == WM_DESTROY) {
        w->destroyEntered = true;
    }
    if (!tagged && message == WM_INITDIALOG && (choice & 0xC0) == 0xC0) {
        // Ends before it is ever shown.
        CHECK(EndDialog(dialog, choice & 0x3F), "EndDialog refused inside WM_INITDIALOG");
        // The result is the low six bits, so a choice of 0xC5 ends the dialog with 5. The dialog
        // is still alive here, and DialogBoxParamA must return this value unless a later EndDialog
        // replaces it or the dialog is destroyed from outside.
        w->ended = true;
        w->endResult = choice & 0x3F;
    }
    RunNested();
    CheckAll();
    w = FindWindow(dialog);
    INT_PTR result = 0;
    if (IsTagged(lParam, kSendTag) && (choice & 1)) {
        result = lParam ^ 0x1234;
    } else if (message == WM_PAINT && IsWindow(dialog)) {
        // Always handled here: the layer's default would paint out of the model's sight.
        if (!tagged && (choice & 0x06) != 0) {
            Paint(dialog, *w);
        } else {
            TrackedDefaultPaint(dialog, wParam, lParam);
        }
        result = TRUE;
    } else if (message == WM_COMMAND && IsWindow(dialog)) {
        if ((choice & 0x06) == 0x06 && w->ignoredCommands < 2) {
            ++w->ignoredCommands;  // ignores it; the layer's default changes nothing
        } else {
            // The command's number becomes the dialog's result, as a button's identifier would.
            const INT_PTR r = LOWORD(wParam);
            CHECK(EndDialog(dialog, r), "EndDialog refused for a live dialog");
            if (!w->destroyEntered) {  // once destroying, DialogBoxParamA has its result
                w->ended = true;
                w->endResult = r;
            }
            result = TRUE;
        }
    } else if (message == WM_SETTEXT && !tagged && (choice & 0x06) != 0x06 && IsWindow(dialog)) {
        // Not handled here: the default sets the title.
        w->title = reinterpret_cast<const char*>(lParam);
    } else if (message == WM_SETTEXT) {
        result = TRUE;  // handled: the title stays
    }
    if (!tagged && message == WM_DESTROY) {
        if (WindowModel* dying = FindWindow(dialog)) {
            WindowGone(*dying);
        }
    }
    // A dialog procedure's FALSE lets the layer's default answer, which the model does not know.
    NoteSendAnswer(lParam, result, result != 0);
    --m.depth;
    return result;
}

// The value depends on the bitmap's handle and on the position, so pixels copied from the wrong
// place or the wrong bitmap are likely to differ from what is expected. The same arguments give
// the same value, and the top byte is 0.
std::uint32_t PatternPixel(std::uintptr_t handle, std::size_t i) {
    std::uint64_t x = (handle * 0x9E3779B97F4A7C15ull) ^ (i * 0xBF58476D1CE4E5B9ull);
    x ^= x >> 31;
    return static_cast<std::uint32_t>(x) & 0x00FFFFFFu;
}

// Here y counts from the top of the picture. A bottom-up bitmap stores its lowest row first: with
// a height of 3, y = 0 is row 2 in memory. The reference leads straight into the layer's pixel
// memory, even though the record is const.
std::uint32_t& PixelAt(const ObjectModel& bitmap, int x, int y) {
    const int row = bitmap.topDown ? y : bitmap.height - 1 - y;
    return bitmap.bits[static_cast<std::size_t>(row) * bitmap.width + x];
}

// Dead records count as well, so a handle that is reused after its DC was released fails here. A
// new memory DC holds the stock bitmap, other DCs hold none, and each starts with the stock font.
// LearnStockObjects must therefore have run first.
void TrackDc(std::uintptr_t h, ObjectKind kind, HWND window) {
    CHECK(M().objects.count(h) == 0, "a DC handle was issued twice");
    ObjectModel dc;
    dc.kind = kind;
    dc.window = window;
    dc.bitmap = kind == ObjectKind::MemoryDc ? M().stockBitmap : 0;
    dc.font = M().stockFont;
    M().objects[h] = dc;
}

// BeginPaint sends WM_ERASEBKGND with its new DC before it returns; the model learns the DC there
// (NoteErase) or from the result.
HDC TrackedBeginPaint(HWND window, PAINTSTRUCT* paint) {
    // The frame has to be in place before the call. WM_ERASEBKGND enters a procedure that runs
    // CheckAll, and by then the layer already counts the new paint DC.
    M().paintFrames.push_back(PaintFrame{window, 0});
    HDC dc = BeginPaint(window, paint);
    const PaintFrame frame = M().paintFrames.back();
    M().paintFrames.pop_back();
    if (dc == nullptr) {
        CHECK(frame.dc == 0, "BeginPaint failed after erasing with a new DC");
        return nullptr;
    }
    if (frame.dc != 0) {
        CHECK(frame.dc == Value(dc), "BeginPaint erased with another DC than it gave");
    } else {
        // No WM_ERASEBKGND showed the DC, so it is recorded only now.
        TrackDc(Value(dc), ObjectKind::PaintDc, window);
    }
    // The lookup gives null if the window was destroyed while it was being erased, since
    // WindowGone has then already released the DC. There is no record to keep in that case.
    if (ObjectModel* o = FindObject(Value(dc))) {
        o->paint = *paint;
    }
    return dc;
}

// DefWindowProcA's WM_PAINT: BeginPaint and EndPaint inside the call.
LRESULT TrackedDefaultPaint(HWND window, WPARAM wParam, LPARAM lParam) {
    M().paintFrames.push_back(PaintFrame{window, 0});
    const LRESULT result = DefWindowProcA(window, WM_PAINT, wParam, lParam);
    const PaintFrame frame = M().paintFrames.back();
    M().paintFrames.pop_back();
    // The layer has ended the paint inside the call, so the DC leaves the model too. If no erase
    // was seen the frame holds 0, which finds nothing, and model and layer agree without it.
    if (ObjectModel* o = FindObject(frame.dc)) {
        ReleaseDcModel(*o);
    }
    return result;
}

void NoteErase(HWND window, UINT message, WPARAM wParam) {
    Model& m = M();
    // Takes the DC only for the innermost paint in progress, only for that paint's window, and
    // only while the frame has none. A handle the model already knows is not a new paint DC.
    if (message != WM_ERASEBKGND || m.objects.count(wParam) != 0 || m.paintFrames.empty() ||
        m.paintFrames.back().window != window || m.paintFrames.back().dc != 0) {
        return;
    }
    TrackDc(wParam, ObjectKind::PaintDc, window);
    m.paintFrames.back().dc = wParam;
}

void OpGetDc() {
    HWND window = PickWindow();
    HDC dc = GetDC(window);
    // A null window asks for the screen, which is granted.
    const bool expected = window == nullptr || Alive(window);
    CHECK((dc != nullptr) == expected, "GetDC gave %p, the model expected %s",
          static_cast<void*>(dc), expected ? "a DC" : "null");
    if (dc != nullptr) {
        TrackDc(Value(dc), window == nullptr ? ObjectKind::ScreenDc : ObjectKind::WindowDc, window);
    }
}

void OpReleaseDc() {
    std::uintptr_t h = PickObjectOfKind(ObjectKind::WindowDc);
    ObjectModel* o = FindObject(h);
    // Seven byte values in eight name the window the DC belongs to. The rest pick another one,
    // which ReleaseDC must refuse unless it happens to be the same.
    HWND window = (Byte() & 7) == 0 ? PickWindow() : (o != nullptr ? o->window : nullptr);
    const int expected =
        o != nullptr && (o->kind == ObjectKind::WindowDc || o->kind == ObjectKind::ScreenDc) &&
                o->window == window
            ? 1
            : 0;
    const int result = ReleaseDC(window, As<HDC>(h));
    CHECK(result == expected, "ReleaseDC gave %d, the model expected %d", result, expected);
    if (result) {
        // The check above has passed, so a non-zero result means o was found.
        ReleaseDcModel(*o);
    }
}

void OpCreateCompatibleDc() {
    std::uintptr_t from = (Byte() & 1) ? 0 : PickObject(true);
    ObjectModel* o = FindObject(from);
    // Any live DC will do as the model for the new one, and so will null. What the new DC holds
    // does not depend on it.
    const bool expected = from == 0 || (o != nullptr && IsDcKind(o->kind));
    HDC dc = CreateCompatibleDC(As<HDC>(from));
    CHECK((dc != nullptr) == expected, "CreateCompatibleDC gave %p, the model expected %s",
          static_cast<void*>(dc), expected ? "a DC" : "null");
    if (dc != nullptr) {
        TrackDc(Value(dc), ObjectKind::MemoryDc, nullptr);
    }
}

void OpDeleteDc() {
    std::uintptr_t h = PickObjectOfKind(ObjectKind::MemoryDc);
    ObjectModel* o = FindObject(h);
    // Window, screen and paint DCs must be refused here, since they end through ReleaseDC or
    // EndPaint. When a memory DC goes, its bitmap and font become deletable again.
    const bool expected = o != nullptr && o->kind == ObjectKind::MemoryDc;
    const BOOL result = DeleteDC(As<HDC>(h));
    CHECK((result != FALSE) == expected, "DeleteDC gave %d, the model expected %d", result,
          expected);
    if (result) {
        ReleaseDcModel(*o);
    }
}

void OpCreateDibSection() {
    static const LONG kSides[] = {1, 2,  3,   7,       16,      33,      64,      100, 320,
                                  0, -1, -16, INT_MIN, INT_MAX, 1 << 15, 1 << 16, 3000};
    BITMAPINFO info{};
    BITMAPINFOHEADER& h = info.bmiHeader;
    // The middle three bits spoil at most one argument: 0x08 the planes, 0x10 the bit count, 0x18
    // the compression, 0x20 the usage, 0x28 the section, while 0, 0x30 and 0x38 leave all of them
    // good. The low three bits can shorten the header, and both top bits together drop it. A form
    // of 0x11 asks for 24 bits per pixel and must be refused.
    const std::uint8_t form = Byte();
    h.biSize = (form & 0x07) == 0 ? 12 : sizeof(BITMAPINFOHEADER);
    h.biWidth = Pick(kSides);
    const LONG side = Pick(kSides);
    // INT_MIN has no positive counterpart in 32 bits, so it is passed on as it is.
    h.biHeight = (Byte() & 1) && side != INT_MIN ? -side : side;
    h.biPlanes = (form & 0x38) == 0x08 ? 2 : 1;
    h.biBitCount = (form & 0x38) == 0x10 ? 24 : 32;
    h.biCompression = (form & 0x38) == 0x18 ? 3 : BI_RGB;
    const UINT usage = (form & 0x38) == 0x20 ? 1 : DIB_RGB_COLORS;
    const HANDLE section = (form & 0x38) == 0x28 ? As<HANDLE>(0x1230) : nullptr;
    const bool noInfo = (form & 0xC0) == 0xC0;
    const std::uintptr_t dc = (form & 0x40) ? PickObject(true) : 0;

    // With 64 bits even INT_MIN times INT_MAX stays in range, which the size tests below depend
    // on.
    const std::int64_t width = h.biWidth;
    const std::int64_t height =
        h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight) : h.biHeight;
    // Sizes that would be accepted but are big only slow the fuzzer down: shrink them.
    if (width > 0 && height > 0 && width * height > (std::int64_t{1} << 16) &&
        width * height <= (std::int64_t{1} << 28)) {
        // For example 3000 × 320 is 960000 pixels, above 65536 and below 2^28, and becomes 64 ×
        // 64. A request for 65536 × 65536 is left alone, because it is above 2^28 and meant to be
        // refused. The sign of the height survives, since it sets the row order.
        h.biWidth = 64;
        h.biHeight = h.biHeight < 0 ? -64 : 64;
    }
    ObjectModel* dcModel = FindObject(dc);
    bool expected = !noInfo && (dc == 0 || (dcModel != nullptr && IsDcKind(dcModel->kind))) &&
                    h.biSize >= sizeof(BITMAPINFOHEADER) && h.biPlanes == 1 && h.biBitCount == 32 &&
                    h.biCompression == BI_RGB && usage == DIB_RGB_COLORS && section == nullptr &&
                    h.biWidth > 0 && h.biHeight != 0 && h.biHeight != INT_MIN;
    // Worked out again because the size may just have been shrunk. From here on these are the
    // numbers the bitmap is recorded with.
    const std::int64_t w64 = h.biWidth;
    const std::int64_t h64 = h.biHeight < 0 ? -static_cast<std::int64_t>(h.biHeight)
                                            : static_cast<std::int64_t>(h.biHeight);
    if (expected && w64 * h64 > (std::int64_t{1} << 28)) {
        expected = false;
    }
    // This comes after all other reasons to refuse. A call with bad arguments must not use up the
    // armed failure, or model and layer would disagree about the next good one.
    if (expected && M().failDibs > 0) {
        --M().failDibs;
        expected = false;
    }
    // A non-null start value shows whether a refused call really sets the pointer to null.
    void* bits = reinterpret_cast<void*>(0x1);
    HBITMAP bitmap =
        CreateDIBSection(As<HDC>(dc), noInfo ? nullptr : &info, usage, &bits, section, 0);
    CHECK((bitmap != nullptr) == expected, "CreateDIBSection gave %p, the model expected %s",
          static_cast<void*>(bitmap), expected ? "a bitmap" : "null");
    CHECK((bits != nullptr) == expected,
          "CreateDIBSection's bits pointer disagrees with its result");
    if (bitmap == nullptr) {
        return;
    }
    CHECK(M().objects.count(Value(bitmap)) == 0, "a bitmap handle was issued twice");
    ObjectModel o;
    o.kind = ObjectKind::Bitmap;
    o.width = static_cast<int>(w64);
    o.height = static_cast<int>(h64);
    o.topDown = h.biHeight < 0;
    o.bits = static_cast<std::uint32_t*>(bits);
    const std::size_t n = static_cast<std::size_t>(w64 * h64);
    // Reads and then writes every pixel, so memory shorter than width × height is touched past its
    // end, where a sanitizer sees it. The pattern left behind is what later blits are checked
    // with.
    for (std::size_t i = 0; i < n; ++i) {
        CHECK(o.bits[i] == 0, "a new DIB section is not cleared");
        o.bits[i] = PatternPixel(Value(bitmap), i);  // all of it must be writable
    }
    M().objects[Value(bitmap)] = o;
}

void OpCreateFont() {
    LOGFONTA lf{};
    lf.lfHeight = static_cast<LONG>(g_in->I32());
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    const std::uint8_t form = Byte();
    if (form & 1) {
        // The face name fills its field with no terminator, so a layer that reads it as an
        // ordinary string would run past the field.
        std::memset(lf.lfFaceName, 'M', sizeof lf.lfFaceName);  // unterminated
    } else {
        std::strcpy(lf.lfFaceName, "System");
    }
    const bool noRecord = (form & 0x0E) == 0x0E;
    HFONT font = CreateFontIndirectA(noRecord ? nullptr : &lf);
    CHECK((font != nullptr) == !noRecord, "CreateFontIndirectA gave %p", static_cast<void*>(font));
    if (font != nullptr) {
        CHECK(M().objects.count(Value(font)) == 0, "a font handle was issued twice");
        ObjectModel o;
        o.kind = ObjectKind::Font;
        M().objects[Value(font)] = o;
    }
}

void OpDeleteObject() {
    const std::uint8_t b = Byte();
    std::uintptr_t h = PickObjectOfKind((b & 1) ? ObjectKind::Font : ObjectKind::Bitmap);
    ObjectModel* o = FindObject(h);
    // Deleting a stock object reports success but changes nothing, which is why the model is left
    // alone below.
    const bool stock = h != 0 && (h == M().stockBitmap || h == M().stockFont);
    const bool expected = stock || (o != nullptr && !IsDcKind(o->kind) && o->selections == 0);
    const BOOL result = DeleteObject(As<HGDIOBJ>(h));
    CHECK((result != FALSE) == expected, "DeleteObject gave %d, the model expected %d", result,
          expected);
    if (result && !stock) {
        o->alive = false;
    }
}

void OpSelectObject() {
    std::uintptr_t dcHandle = PickObject(true);
    const std::uint8_t b = Byte();
    std::uintptr_t h = PickObjectOfKind((b & 1) ? ObjectKind::Font : ObjectKind::Bitmap);
    ObjectModel* dc = FindObject(dcHandle);
    ObjectModel* o = FindObject(h);
    const bool isStockBitmap = h != 0 && h == M().stockBitmap;
    const bool isStockFont = h != 0 && h == M().stockFont;
    // Zero means SelectObject is refused. It stays that way for a dead or wrong DC, for an object
    // that cannot be selected, for a bitmap offered to anything but a memory DC, and for a bitmap
    // that another DC holds.
    std::uintptr_t expected = 0;
    bool changes = false;
    if (dc != nullptr && IsDcKind(dc->kind) &&
        (isStockBitmap || isStockFont || (o != nullptr && !IsDcKind(o->kind)))) {
        const bool bitmap = isStockBitmap || (o != nullptr && o->kind == ObjectKind::Bitmap);
        if (!bitmap || dc->kind == ObjectKind::MemoryDc) {
            std::uintptr_t& slot = bitmap ? dc->bitmap : dc->font;
            // Selecting what the DC already holds gives the same handle back and moves no count.
            if (slot == h) {
                expected = h;
            } else if (!(bitmap && !isStockBitmap && o->selections > 0)) {
                // On success the call returns what the DC held before, possibly a stock object.
                expected = slot;
                changes = true;
            }
        }
    }
    HGDIOBJ result = SelectObject(As<HDC>(dcHandle), As<HGDIOBJ>(h));
    CHECK(Value(result) == expected, "SelectObject gave %#lx, the model expected %#lx",
          static_cast<unsigned long>(Value(result)), static_cast<unsigned long>(expected));
    if (changes) {
        const bool bitmap = isStockBitmap || (o != nullptr && o->kind == ObjectKind::Bitmap);
        std::uintptr_t& slot = bitmap ? dc->bitmap : dc->font;
        // The old object is let go before the slot is overwritten, as its handle is stored nowhere
        // else in the DC. A stock object has no record, so it gets no count.
        Deselect(slot);
        slot = h;
        if (o != nullptr) {
            ++o->selections;
        }
    }
}

// The pixels a blit between two bitmaps must leave: each destination pixel whose source lies
// inside the source bitmap takes it, the rest stay.
void OpBitBlt() {
    static const int kCoordinates[] = {0,       1,       -1,          2,          5,   16,
                                       31,      63,      100,         -100,       319, 320,
                                       INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
    std::uintptr_t to = PickObject(true);
    // One byte value in four blits a DC onto itself, where source and destination can overlap and
    // the order of copying matters.
    std::uintptr_t from = (Byte() & 3) == 0 ? to : PickObject(true);
    int c[6];
    for (int& v : c) {
        const std::uint8_t b = Byte();
        // An odd byte gives a small coordinate from −63 to 63, where partly clipped copies are
        // likely: 0x81 is −127 as a signed byte and gives −63. An even byte takes a table entry
        // instead, with the edges of int among them.
        v = (b & 1) ? static_cast<int>(static_cast<std::int8_t>(b)) / 2 : Pick(kCoordinates);
    }
    const DWORD rop = (Byte() & 0x0F) == 0 ? 0x00EE0086 : SRCCOPY;
    ObjectModel* d = FindObject(to);
    ObjectModel* s = FindObject(from);

    // The surfaces, when both are bitmaps we know the pixels of.
    auto bitmapOf = [](ObjectModel* dc) -> ObjectModel* {
        if (dc == nullptr || dc->kind != ObjectKind::MemoryDc) {
            return nullptr;
        }
        // A DC that still holds the stock bitmap gives null here, because stock objects are not in
        // the map, so its pixels are not checked.
        return FindObject(dc->bitmap);
    };
    ObjectModel* db = bitmapOf(d);
    ObjectModel* sb = bitmapOf(s);
    const bool checkPixels = db != nullptr && sb != nullptr && rop == SRCCOPY &&
                             std::int64_t{db->width} * db->height <= kMaxPicturePixels &&
                             std::int64_t{sb->width} * sb->height <= kMaxPicturePixels;
    // The source is copied before the blit. Both DCs may be the same, and the result must look as
    // if the whole source had been read before anything was written.
    std::vector<std::uint32_t> source;
    std::vector<std::uint32_t> expectedPixels;
    if (checkPixels) {
        for (int y = 0; y < sb->height; ++y) {
            for (int x = 0; x < sb->width; ++x) {
                source.push_back(PixelAt(*sb, x, y));
            }
        }
        for (int y = 0; y < db->height; ++y) {
            for (int x = 0; x < db->width; ++x) {
                // The subtraction is done in 64 bits because x − INT_MIN does not fit an int. With
                // a destination x of 2, a width of 3 and a source x of 5, column 4 has i = 2 and
                // takes source column 7, while column 5 has i = 3 and keeps its pixel.
                const std::int64_t i = std::int64_t{x} - c[0];
                const std::int64_t j = std::int64_t{y} - c[1];
                const std::int64_t sx = c[4] + i;
                const std::int64_t sy = c[5] + j;
                if (i >= 0 && i < c[2] && j >= 0 && j < c[3] && sx >= 0 && sx < sb->width &&
                    sy >= 0 && sy < sb->height) {
                    expectedPixels.push_back(source[static_cast<std::size_t>(sy * sb->width + sx)]);
                } else {
                    expectedPixels.push_back(PixelAt(*db, x, y));
                }
            }
        }
    }
    // Tells whether a DC has pixels a blit can use. A memory DC does even with the stock bitmap; a
    // window or paint DC needs a live ordinary window whose client area is not empty.
    auto hasSurface = [](ObjectModel* dc) {
        if (dc == nullptr || !IsDcKind(dc->kind) || dc->kind == ObjectKind::ScreenDc) {
            return false;
        }
        if (dc->kind == ObjectKind::MemoryDc) {
            return true;
        }
        // A dialog's picture belongs to the backend: its DCs have no pixels of the layer's.
        const WindowModel* w = FindWindow(dc->window);
        return w != nullptr && w->alive && !w->dialog && w->clientWidth > 0 && w->clientHeight > 0;
    };
    // The rectangle plays no part in the prediction: a blit that is clipped away completely still
    // succeeds and must leave the destination as it was.
    const bool expected = d != nullptr && s != nullptr && IsDcKind(d->kind) && IsDcKind(s->kind) &&
                          rop == SRCCOPY && hasSurface(d) && hasSurface(s);
    const BOOL result = BitBlt(As<HDC>(to), c[0], c[1], c[2], c[3], As<HDC>(from), c[4], c[5], rop);
    CHECK((result != FALSE) == expected, "BitBlt gave %d, the model expected %d", result, expected);
    if (checkPixels) {
        std::size_t k = 0;
        for (int y = 0; y < db->height; ++y) {
            for (int x = 0; x < db->width; ++x, ++k) {
                CHECK(PixelAt(*db, x, y) == expectedPixels[k],
                      "BitBlt (%d, %d, %d × %d from %d, %d) left pixel (%d, %d) of a %d × %d "
                      "bitmap wrong",
                      c[0], c[1], c[2], c[3], c[4], c[5], x, y, db->width, db->height);
            }
        }
    }
}

void OpBeginPaint() {
    HWND window = PickWindow();
    // The record is freed before any later EndPaint, so the layer must not hold on to its address.
    // OpEndPaint works from the copy in the model.
    auto* paint = new PAINTSTRUCT{};
    const bool noRecord = (Byte() & 0x0F) == 0;
    // Decided before the call, since the nested calls made from WM_ERASEBKGND can destroy the
    // window before BeginPaint returns.
    const bool expected = Alive(window) && !noRecord;
    HDC dc = TrackedBeginPaint(window, noRecord ? nullptr : paint);
    CHECK((dc != nullptr) == expected, "BeginPaint gave %p, the model expected %s",
          static_cast<void*>(dc), expected ? "a DC" : "null");
    CHECK(dc == nullptr || paint->hdc == dc, "BeginPaint's record holds another DC");
    delete paint;
}

void OpEndPaint() {
    std::uintptr_t h = PickObjectOfKind(ObjectKind::PaintDc);
    ObjectModel* o = FindObject(h);
    HWND window = (Byte() & 7) == 0 ? PickWindow() : (o != nullptr ? o->window : nullptr);
    // The saved record gets the picked handle written into it. If that handle is no live paint DC,
    // or the window is another one, EndPaint must refuse it.
    PAINTSTRUCT paint = o != nullptr ? o->paint : PAINTSTRUCT{};
    paint.hdc = As<HDC>(h);
    const bool expected = o != nullptr && o->kind == ObjectKind::PaintDc && o->window == window;
    const BOOL result = EndPaint(window, &paint);
    CHECK((result != FALSE) == expected, "EndPaint gave %d, the model expected %d", result,
          expected);
    if (result) {
        ReleaseDcModel(*o);
    }
}

// A window procedure's own paint: BeginPaint, maybe a blit from a memory DC, EndPaint or not.
void Paint(HWND window, WindowModel& w) {
    const std::uint8_t how = Byte();
    PAINTSTRUCT paint;
    HDC dc = TrackedBeginPaint(window, &paint);
    CHECK(dc != nullptr, "BeginPaint failed inside WM_PAINT");
    // A window's update region may have been asked for with edges far outside it, as OpInvalidate
    // does, yet the rectangle handed to the painter has to be clipped to the client area.
    CHECK(paint.rcPaint.left >= 0 && paint.rcPaint.top >= 0 &&
              paint.rcPaint.right <= w.clientWidth && paint.rcPaint.bottom <= w.clientHeight,
          "the paint rectangle (%d, %d, %d, %d) leaves the %d × %d client area",
          static_cast<int>(paint.rcPaint.left), static_cast<int>(paint.rcPaint.top),
          static_cast<int>(paint.rcPaint.right), static_cast<int>(paint.rcPaint.bottom),
          w.clientWidth, w.clientHeight);
    if (how & 1) {
        std::uintptr_t source = PickObjectOfKind(ObjectKind::MemoryDc);
        // The picker can give something other than a live memory DC, and then the blit is left
        // out.
        if (FindObject(source) != nullptr && FindObject(source)->kind == ObjectKind::MemoryDc) {
            CHECK(BitBlt(dc, 0, 0, 320, 240, As<HDC>(source), 0, 0, SRCCOPY) ==
                      (FindObject(Value(dc)) != nullptr && Alive(window) && !w.dialog &&
                       w.clientWidth > 0 && w.clientHeight > 0),
                  "BitBlt from a memory DC into a paint DC failed");
        }
    }
    RunNested();
    // The nested calls may have ended this paint or destroyed the window, and then there is
    // nothing left to end. If the three tested bits are all set the DC is left open on purpose; a
    // later OpEndPaint, the end of the window or ReleaseEverything closes it.
    if ((how & 0x0E) != 0x0E && FindObject(Value(dc)) != nullptr) {
        CHECK(EndPaint(window, &paint), "EndPaint refused the DC BeginPaint gave");
        ReleaseDcModel(M().objects[Value(dc)]);
    }
}

const char* const kClassNames[] = {"Alpha", "ALPHA", "beta", "Gamma", "KESTRIN"};

std::string Lower(const char* s) {
    std::string out(s);
    for (char& c : out) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

void OpRegisterClass() {
    static const unsigned kMenus[] = {0, kMenu, 999};
    // The low four bits all zero give a wrong structure size, bit 4 picks the procedure, and the
    // top three bits all set leave the procedure null.
    const std::uint8_t form = Byte();
    WNDCLASSEXA wc{};
    wc.cbSize = (form & 0x0F) == 0 ? sizeof wc - 4 : sizeof wc;
    const int procedure = (form >> 4) & 1;
    wc.lpfnWndProc = (form & 0xE0) == 0xE0 ? nullptr : kProcedures[procedure];
    wc.hInstance = (form & 0x40) ? nullptr : headless::Instance();
    const std::uint8_t name = Byte();
    const char* className = (name & 0x38) == 0x38 ? "" : kClassNames[name % 5];
    wc.lpszClassName = className;
    const std::uint8_t menu = Byte();
    const unsigned menuId = kMenus[menu % 3];
    char hashName[16];
    std::snprintf(hashName, sizeof hashName, "#%u", menuId);
    // The menu can be named in four ways: not at all, as "#" and a number, by a plain name, or by
    // number alone.
    wc.lpszMenuName = menuId == 0     ? nullptr
                      : (menu & 0x10) ? hashName
                      : (menu & 0x20) ? "named"
                                      : MAKEINTRESOURCEA(menuId);
    static const std::uintptr_t kBrushes[] = {COLOR_WINDOW + 1, 16, 0, 77};
    wc.hbrBackground = As<HBRUSH>(Pick(kBrushes));
    wc.hIcon = LoadIconA(headless::Instance(), MAKEINTRESOURCEA(kIcon));
    wc.hIconSm = (menu & 0x40) ? As<HICON>(0x4321) : nullptr;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);

    const std::string key = Lower(className);
    // Class names differing only in case count as one class, so "ALPHA" is refused once "Alpha"
    // exists. The instance, icons, brush and menu name take no part in the prediction: odd ones
    // must not stop a registration.
    const bool expected = wc.cbSize == sizeof wc && wc.lpfnWndProc != nullptr && !key.empty() &&
                          M().classes.count(key) == 0;
    const ATOM atom = RegisterClassExA(&wc);
    CHECK((atom != 0) == expected, "RegisterClassExA gave %u, the model expected %s", atom,
          expected ? "an atom" : "0");
    if (atom != 0) {
        for (auto& [k, c] : M().classes) {
            CHECK(c.atom != atom, "RegisterClassExA gave an atom twice");
        }
        ClassModel c;
        c.atom = atom;
        c.procedure = procedure;
        // The program's menu is found by number or by "#109", not by the plain name. A menu byte
        // of 0x10 gives 16 % 3 = 1 and the "#" form, so the class has a menu; 0x22 also gives 1
        // but uses the plain name, so it has none.
        c.menu = menuId == kMenu && ((menu & 0x10) != 0 || (menu & 0x20) == 0);
        M().classes[key] = c;
    }
}

void OpCreateWindow() {
    static const DWORD kStyles[] = {
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE,
        WS_POPUP,
        WS_POPUP | WS_BORDER | WS_VISIBLE,
        WS_THICKFRAME | WS_CAPTION | WS_VISIBLE,
        WS_CHILD | WS_VISIBLE,
        0,
    };
    static const int kSizes[] = {0,    1,       100,         240,     326,   400,          -5,
                                 2000, INT_MAX, INT_MIN + 1, INT_MIN, 70000, CW_USEDEFAULT};
    const std::uint8_t form = Byte();
    const char* className = kClassNames[form % 5];
    const std::string key = Lower(className);
    const auto cls = M().classes.find(key);
    LPCSTR classArgument = className;
    if ((form & 0x18) == 0x18 && cls != M().classes.end()) {
        // The class can also be named by its atom, which must lead to the same class as its name.
        classArgument = MAKEINTRESOURCEA(cls->second.atom);
    }
    const DWORD style = Pick(kStyles);
    const std::uint8_t sizing = Byte();
    int width = 0;
    int height = 0;
    // Stays −1 unless the size is made from a wanted client area. Only then is the exact-area
    // check at the end applied.
    int askedWidth = -1;
    int askedHeight = -1;
    const bool menu = cls != M().classes.end() && cls->second.menu;
    if ((sizing & 3) == 0) {
        // From the adjusted rectangle of the client area wanted: that area exactly.
        askedWidth = Byte();
        askedHeight = Byte();
        RECT r;
        SetRect(&r, 0, 0, askedWidth, askedHeight);
        // The adjusted rectangle usually has a negative left and top, so the outer size is the
        // difference of its edges and not its right and bottom.
        AdjustWindowRect(&r, style, menu ? TRUE : FALSE);
        width = r.right - r.left;
        height = r.bottom - r.top;
    } else if ((sizing & 3) == 1) {
        width = Byte();
        height = Byte();
    } else {
        width = Pick(kSizes);
        height = Pick(kSizes);
    }
    // Sizes that would be accepted but are big only slow the fuzzer down.
    if (width != CW_USEDEFAULT && width > 1024 && width <= 16400) {
        width = 1024;
    }
    if (width != CW_USEDEFAULT && height > 1024 && height <= 16400) {
        height = 1024;
    }
    HWND owner = (sizing & 0x0C) == 0x0C ? PickWindow() : nullptr;
    HMENU menuHandle = (sizing & 0x70) == 0x70 ? As<HMENU>(0x777) : nullptr;
    const char* title = Pick(kTitles);
    const bool nullTitle = (sizing & 0x80) != 0 && (form & 0x80) != 0;
    std::uint8_t markerStorage = 0;

    // The client area: the outer size less what AdjustWindowRect adds; CW_USEDEFAULT is 640 × 480.
    RECT frame{0, 0, 0, 0};
    // Adjusting an empty rectangle leaves just the frame. With a frame of 3 on the left and right
    // it runs from −3 to 3, and 6 comes off the outer width.
    AdjustWindowRect(&frame, style, menu ? TRUE : FALSE);
    const std::int64_t outerWidth = width == CW_USEDEFAULT ? 640 : width;
    // The width alone decides on the default size, and the height given with it is then ignored.
    // The reverse does not hold: the same value as a height with an ordinary width counts as a
    // very negative height and gives a client height of 0.
    const std::int64_t outerHeight = width == CW_USEDEFAULT ? 480 : height;
    const std::int64_t clientWidth =
        std::max<std::int64_t>(0, outerWidth - (std::int64_t{frame.right} - frame.left));
    const std::int64_t clientHeight =
        std::max<std::int64_t>(0, outerHeight - (std::int64_t{frame.bottom} - frame.top));
    const bool tooLarge = clientWidth > 16384 || clientHeight > 16384;

    bool expected = cls != M().classes.end() && (style & WS_CHILD) == 0 && menuHandle == nullptr &&
                    (owner == nullptr || Alive(owner)) && !tooLarge;
    bool failsNatively = false;
    // Used up only when the creation would otherwise succeed, in step with the layer.
    if (expected && M().failWindows > 0) {
        --M().failWindows;
        failsNatively = true;
    }
    // Pushed before the call because WM_CREATE arrives during it. A creation that should be
    // refused gets procedure −1, which no class has, so a WM_CREATE that comes anyway fails at
    // once in Enter.
    M().creating.push_back(
        Creation{&markerStorage, expected ? cls->second.procedure : -1, nullTitle ? "" : title});
    HWND window = CreateWindowExA(0, classArgument, nullTitle ? nullptr : title, style, g_in->I32(),
                                  g_in->I32(), width, height, owner, menuHandle,
                                  headless::Instance(), &markerStorage);
    const Creation created = M().creating.back();
    M().creating.pop_back();
    if (!expected || failsNatively) {
        CHECK(window == nullptr && created.seen == nullptr,
              "CreateWindowExA made a window the model expected it to refuse");
        return;
    }
    if (created.seen == nullptr && owner != nullptr) {
        // Refused for an owner on its way out: only while a WM_DESTROY is running.
        bool destroying = false;
        for (const WindowModel& other : M().windows) {
            destroying = destroying || (other.alive && other.destroyEntered);
        }
        CHECK(window == nullptr && destroying,
              "CreateWindowExA refused a live owner while nothing was being destroyed");
        return;
    }
    CHECK(created.seen != nullptr, "CreateWindowExA made no window (%p) and sent no WM_CREATE",
          static_cast<void*>(window));
    // The nested calls of WM_CREATE may already have destroyed the window. CreateWindowExA must
    // then give null, just as when WM_CREATE was answered with −1.
    const bool survived = Alive(created.seen);
    CHECK(window == (created.refused || !survived ? nullptr : created.seen),
          "CreateWindowExA gave %p; WM_CREATE was for %p (refused %d, alive %d)",
          static_cast<void*>(window), static_cast<void*>(created.seen), created.refused, survived);
    CHECK(!created.refused || !survived, "a window whose WM_CREATE said -1 is still alive");
    if (window == nullptr) {
        return;
    }
    WindowModel* w = FindWindow(window);
    if (style & WS_VISIBLE) {
        w->visible = true;
    }
    RECT client{};
    CHECK(GetClientRect(window, &client), "GetClientRect fails for a new window");
    if (askedWidth >= 0) {
        CHECK(client.right == askedWidth && client.bottom == askedHeight,
              "a window made from its adjusted rectangle has a %d × %d client area, not %d × %d",
              static_cast<int>(client.right), static_cast<int>(client.bottom), askedWidth,
              askedHeight);
    }
    // Three sources must agree: the area worked out from the outer size, the area the window had
    // at its first message, and the area it has now.
    CHECK(client.left == 0 && client.top == 0 && client.right == clientWidth &&
              client.bottom == clientHeight && client.right == w->clientWidth &&
              client.bottom == w->clientHeight,
          "a %d × %d window has a %d × %d client area, not %lld × %lld", width, height,
          static_cast<int>(client.right), static_cast<int>(client.bottom),
          static_cast<long long>(clientWidth), static_cast<long long>(clientHeight));
}

void OpDestroyWindow() {
    HWND window = PickWindow();
    // Asked before the call, because afterwards a window that was just destroyed looks the same as
    // one that was dead all along.
    const bool wasAlive = Alive(window);
    const BOOL result = DestroyWindow(window);
    if (!wasAlive) {
        CHECK(!result, "DestroyWindow succeeded for a window that is not alive");
        return;
    }
    // A failure for a live window is accepted without a check, since the window may already be in
    // the middle of its own WM_DESTROY. Success, however, must mean that WM_DESTROY was delivered
    // and has returned.
    if (result) {
        CHECK(!IsWindow(window), "DestroyWindow succeeded but the window lives on");
        const WindowModel* w = FindWindow(window);
        CHECK(w != nullptr && w->destroyEntered && !w->alive,
              "DestroyWindow succeeded without a WM_DESTROY");
        // A window already on its way out (its WM_DESTROY, or an owned window's, up the stack)
        // is skipped by its owner's DestroyWindow and goes when that returns.
        bool destroying = false;
        for (const WindowModel& other : M().windows) {
            destroying = destroying || (other.alive && other.destroyEntered);
        }
        for (const WindowModel& other : M().windows) {
            CHECK(destroying || !(other.alive && other.owner == window),
                  "window %#lx (a dialog: %d, destroying: %d) outlived its owner %#lx",
                  static_cast<unsigned long>(Value(other.handle)), other.dialog,
                  other.destroyEntered, static_cast<unsigned long>(Value(window)));
        }
    }
}

void OpShowWindow() {
    static const int kCommands[] = {SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_SHOWDEFAULT, 77};
    HWND window = PickWindow();
    const int command = Pick(kCommands);
    WindowModel* w = FindWindow(window);
    const BOOL result = ShowWindow(window, command);
    if (w == nullptr || !w->alive) {
        CHECK(!result, "ShowWindow succeeded for a window that is not alive");
        return;
    }
    w = FindWindow(window);
    if (!w->dialog) {
        // ShowWindow returns whether the window was visible before, so the old state is compared
        // first and then replaced. Of these commands only SW_HIDE hides; the unknown 77 shows the
        // window. Dialogs are left out because the model does not follow their visibility.
        CHECK((result != FALSE) == w->visible, "ShowWindow says it was %s, the model says %s",
              result ? "visible" : "hidden", w->visible ? "visible" : "hidden");
        w->visible = command != SW_HIDE;
        const headless::WindowInfo* info = headless::Window(window);
        CHECK(info != nullptr && info->visible == w->visible,
              "the backend's window is not shown as ShowWindow said");
    }
}

void OpInvalidate() {
    static const LONG kEdges[] = {0, 1, 10, 100, 240, 320, -1, -50, INT_MAX, INT_MIN};
    HWND window = PickWindow();
    const std::uint8_t form = Byte();
    // The edges may be reversed, empty or at the limits of int. None of that may make the call
    // fail; the result depends only on the window.
    RECT r{Pick(kEdges), Pick(kEdges), Pick(kEdges), Pick(kEdges)};
    const BOOL result =
        InvalidateRect(window, (form & 1) ? &r : nullptr, (form & 2) ? TRUE : FALSE);
    const bool expected = window == nullptr || Alive(window);
    CHECK((result != FALSE) == expected, "InvalidateRect gave %d, the model expected %d", result,
          expected);
}

void OpUpdateWindow() {
    HWND window = PickWindow();
    // Asked before the call, as painting runs nested calls that can destroy the window.
    const bool expected = Alive(window);
    const BOOL result = UpdateWindow(window);
    CHECK((result != FALSE) == expected, "UpdateWindow gave %d, the model expected %d", result,
          expected);
}

void OpWindowText() {
    static const int kSizes[] = {0, -1, 1, 2, 3, 5, 16, 300};
    HWND window = PickWindow();
    const std::uint8_t form = Byte();
    if (form & 1) {
        const char* title = Pick(kTitles);
        M().texts.emplace_back(title);
        const bool wasAlive = Alive(window);
        const BOOL result = SetWindowTextA(window, M().texts.back().c_str());
        if (!wasAlive) {
            CHECK(!result, "SetWindowTextA succeeded for a window that is not alive");
        }
        // The model's title is not changed here. The procedure may swallow WM_SETTEXT, so the
        // title is updated there, at the moment the default handling takes the text.
        return;
    }
    const int size = Pick(kSizes);
    // The buffer has exactly the size that is passed on, so a write one byte too far leaves the
    // allocation and a sanitizer reports it.
    std::unique_ptr<char[]> buffer(size > 0 ? new char[static_cast<std::size_t>(size)] : nullptr);
    const bool noBuffer = (form & 0x06) == 0x06;
    const int n = GetWindowTextA(window, noBuffer ? nullptr : buffer.get(), size);
    const WindowModel* w = FindWindow(window);
    if (w == nullptr || !w->alive || noBuffer || size <= 0) {
        CHECK(n == 0, "GetWindowTextA gave %d characters where it has nothing to give", n);
        return;
    }
    // One byte is kept for the terminator: "kestrin" has 7 bytes, and a buffer of 5 gets the first
    // 4 and a zero. The count is in bytes.
    const std::size_t expected = std::min(w->title.size(), static_cast<std::size_t>(size - 1));
    CHECK(n == static_cast<int>(expected) && buffer[static_cast<std::size_t>(n)] == '\0' &&
              std::memcmp(buffer.get(), w->title.data(), expected) == 0,
          "GetWindowTextA gave %d bytes, not the %zu the title holds for a %d-byte buffer", n,
          expected, size);
}

// WM_CREATE, WM_DESTROY and WM_PAINT are here as well. They arrive with a tag as lParam, so the
// procedures treat them as ordinary numbers and must get through them with no lifecycle step
// taking place.
const UINT kPostedMessages[] = {WM_USER,    WM_USER + 1, WM_NULL,   WM_COMMAND, WM_CLOSE,
                                WM_PAINT,   WM_KEYDOWN,  WM_CHAR,   WM_SYSCHAR, WM_SYSCOMMAND,
                                WM_DESTROY, WM_CREATE,   WM_SETTEXT};

void OpPost() {
    HWND window = PickWindow();
    UINT message = Pick(kPostedMessages);
    const WPARAM wParam = Byte();
    if (message == WM_SETTEXT) {
        message = WM_USER + 2;  // its lParam would be read as text
    }
    const LPARAM tag = NextTag(kPostTag);
    WindowModel* w = FindWindow(window);
    const bool expected = window == nullptr || (w != nullptr && w->alive);
    // A dialog's modal loop turns Enter and Esc into commands without dispatching them.
    if (w != nullptr && w->dialog && message == WM_KEYDOWN) {
        message = WM_USER + 3;
    }
    // Thread messages are not tracked: a modal loop takes them without dispatching them anywhere.
    const BOOL result =
        PostMessageA(window, message, wParam, window == nullptr ? NextTag(0x22000000) : tag);
    CHECK((result != FALSE) == expected, "PostMessageA gave %d, the model expected %d", result,
          expected);
    // Entered at the back of the queue model, and only for a real window. A message without a
    // window would never reach a procedure that could take it out again.
    if (result && window != nullptr) {
        M().posted.push_back(Posted{window, message, tag});
    }
}

void OpSend() {
    HWND window = PickWindow();
    UINT message = Pick(kPostedMessages);
    if (message == WM_SETTEXT) {
        message = WM_USER + 2;
    }
    const LPARAM tag = NextTag(kSendTag);
    const bool wasAlive = Alive(window);
    // The entry must exist before the call, because the procedure runs inside SendMessageA and
    // reports its delivery and answer there.
    M().sending.push_back(Sending{window, message, tag});
    const LRESULT result = SendMessageA(window, message, Byte(), tag);
    const Sending sent = M().sending.back();
    M().sending.pop_back();
    CHECK(sent.delivered == wasAlive, "SendMessageA %s a message to a window that is %s",
          sent.delivered ? "delivered" : "did not deliver", wasAlive ? "alive" : "not alive");
    if (!wasAlive) {
        CHECK(result == 0, "SendMessageA to a dead window gave %ld", static_cast<long>(result));
    } else if (sent.answerKnown) {
        CHECK(result == sent.answer, "SendMessageA gave %ld, the procedure answered %ld",
              static_cast<long>(result), static_cast<long>(sent.answer));
    }
}

// A null window lets messages of any window through, and a range of 0 to 0 lets every number
// through. Otherwise both ends of the range count.
bool Matches(const Posted& p, HWND window, UINT low, UINT high) {
    if (window != nullptr && p.window != window) {
        return false;
    }
    return (low == 0 && high == 0) || (p.message >= low && p.message <= high);
}

void OpPeek() {
    static const UINT kFilters[][2] = {{0, 0},
                                       {WM_USER, WM_USER + 3},
                                       {WM_PAINT, WM_PAINT},
                                       {WM_QUIT, WM_QUIT},
                                       {WM_KEYDOWN, WM_SYSCHAR},
                                       {WM_CLOSE, WM_CLOSE}};
    // The low two bits both zero restrict the peek to one window, the bits from 2 up choose the
    // filter, and 0x20 leaves the message in the queue.
    const std::uint8_t form = Byte();
    HWND window = (form & 0x03) == 0 ? PickWindow() : nullptr;
    const auto& filter = kFilters[(form >> 2) % 6];
    const bool remove = (form & 0x20) == 0;
    MSG msg{};
    const bool windowAlive = window == nullptr || Alive(window);
    const BOOL got =
        PeekMessageA(&msg, window, filter[0], filter[1], remove ? PM_REMOVE : PM_NOREMOVE);
    // Scheduled input may have destroyed nothing (it only posts), so the model still holds.
    Model& m = M();
    const Posted* first = nullptr;
    // The queue model is in posting order, so the first match is the message the layer must give.
    for (const Posted& p : m.posted) {
        if (Matches(p, window, filter[0], filter[1])) {
            first = &p;
            break;
        }
    }
    if (!windowAlive) {
        CHECK(!got, "PeekMessageA gave a message for a window that is not alive");
        return;
    }
    if (!got) {
        CHECK(first == nullptr, "PeekMessageA found nothing, but posted message %#lx is queued",
              static_cast<long>(first->tag & kSerialMask));
        return;
    }
    CHECK(msg.hwnd == nullptr || Alive(msg.hwnd),
          "PeekMessageA gave message %#x (%#lx) of window %#lx, which is not alive", msg.message,
          static_cast<long>(msg.lParam), static_cast<unsigned long>(Value(msg.hwnd)));
    if (window != nullptr) {
        CHECK(msg.hwnd == window, "PeekMessageA gave another window's message");
    }
    const bool tagged = IsTagged(msg.lParam, kPostTag);
    if (tagged) {
        CHECK(first != nullptr && first->tag == msg.lParam && first->window == msg.hwnd &&
                  first->message == msg.message,
              "PeekMessageA gave posted message %#lx out of order (the first is %#lx)",
              static_cast<long>(msg.lParam & kSerialMask),
              first == nullptr ? -1L : static_cast<long>(first->tag & kSerialMask));
        if (remove) {
            // The peek may have skipped earlier messages its filter did not match, so the entry is
            // not necessarily at the front.
            m.posted.erase(std::find_if(m.posted.begin(), m.posted.end(),
                                        [&](const Posted& p) { return p.tag == msg.lParam; }));
        }
    } else if (msg.message == WM_QUIT && msg.hwnd == nullptr) {
        CHECK(first == nullptr, "WM_QUIT came before a posted message");
        CHECK(m.quitPosted && msg.wParam == static_cast<WPARAM>(m.quitCode),
              "WM_QUIT (%lu) without PostQuitMessage, or with another code",
              static_cast<unsigned long>(msg.wParam));
        if (remove) {
            m.quitPosted = false;
        }
        return;                                               // a quit is not dispatched
    } else if (msg.message == WM_PAINT && msg.lParam == 0) {  // made from an update region
        CHECK(first == nullptr, "WM_PAINT came before a posted message");
        // A paint message made from an update region has lParam 0, while a posted WM_PAINT carries
        // a tag and was handled above. Only a visible ordinary window may get one.
        const WindowModel* w = FindWindow(msg.hwnd);
        CHECK(w != nullptr && !w->dialog && w->visible,
              "WM_PAINT for a window that is hidden or a dialog");
    }
    // A message that was only looked at is still queued. Dispatching it here would deliver it once
    // now and once more when it is taken out.
    if (!remove) {
        return;
    }
    const std::uint8_t then = Byte();
    if (then & 1) {
        TranslateMessage(&msg);
    }
    if ((then & 0x06) == 0x02 && (msg.message == WM_CHAR || msg.message == WM_SYSCHAR)) {
        HACCEL table = LoadAcceleratorsA(headless::Instance(), MAKEINTRESOURCEA(kAccelerators));
        HWND target = (then & 0x08) ? PickWindow() : msg.hwnd;
        // An accelerator turns the character into a command, so the character itself must not be
        // dispatched as well.
        if (TranslateAcceleratorA(target, table, &msg)) {
            return;
        }
    }
    // When both bits are set the message is thrown away after its removal, which a program may do
    // too. Otherwise its tag is listed while the dispatch runs, because its queue entry is already
    // gone.
    if ((then & 0x30) != 0x30) {
        m.dispatching.push_back(msg.lParam);
        DispatchMessageA(&msg);
        m.dispatching.pop_back();
    }
}

void OpQuit() {
    const int code = static_cast<int>(static_cast<std::int8_t>(Byte()));
    PostQuitMessage(code);
    M().quitPosted = true;
    M().quitCode = code;
}

// Calls the default handling from outside any procedure, also for dead windows and foreign
// handles. No result is predicted; whatever it destroys, paints or leaks must show up in the
// CheckAll that follows the operation.
void OpDefault() {
    static const UINT kMessages[] = {WM_CLOSE, WM_SYSCOMMAND, WM_SYSKEYDOWN,
                                     WM_PAINT, WM_ERASEBKGND, WM_USER};
    HWND window = PickWindow();
    const UINT message = Pick(kMessages);
    const std::uint8_t b = Byte();
    WPARAM wParam = message == WM_SYSCOMMAND ? SC_CLOSE : message == WM_SYSKEYDOWN ? VK_F4 : b;
    if (message == WM_ERASEBKGND) {
        wParam = PickObject(true);
    }
    // The key flags sit in the high half of lParam, hence the shift by 16. With the Alt flag the
    // key is Alt+F4, and without it a bare F4.
    const LPARAM lParam =
        message == WM_SYSKEYDOWN && (b & 1) ? static_cast<LPARAM>(KF_ALTDOWN) << 16 : 0;
    if (message == WM_PAINT) {
        TrackedDefaultPaint(window, wParam, lParam);
    } else {
        DefWindowProcA(window, message, wParam, lParam);
    }
}

void OpInject() {
    HWND window = PickWindow();
    const std::uint8_t form = Byte();
    const HWND target = window != nullptr ? window : headless::MainWindow();
    const WindowModel* w = FindWindow(target);
    // Input needs a live window with no modal dialog over it. Repaint requests are the exception:
    // the last case expects them to be taken even while a dialog is up.
    const bool accepting = w != nullptr && w->alive && w->boxes == 0;
    bool result = false;
    switch (form % 6) {
        case 0:
            result = headless::InjectMenuCommand((form & 0x40) ? 104 : 105, window);
            break;
        case 1:
            result =
                headless::InjectKey((form & 0x40) ? VK_ESCAPE : VK_F4, (form & 0x80) != 0, window);
            break;
        case 2:
            result = headless::InjectCharacter((form & 0x40) ? '?' : 'q', window);
            break;
        case 3:
            result = headless::InjectAccelerator((form & 0x40) ? '?' : '/', window);
            break;
        case 4:
            result = headless::InjectCloseRequest(window);
            break;
        case 5:
            result = headless::InjectPaintRequest(window);
            CHECK(result == (w != nullptr && w->alive),
                  "a repaint request gave %d for a window the model says is %s", result,
                  w != nullptr && w->alive ? "alive" : "not alive");
            return;
    }
    CHECK(result == accepting, "input to a window that %s was %s",
          accepting ? "takes input" : "is gone or under a modal box", result ? "taken" : "refused");
}

void OpSchedule() {
    // Input put off by 0 to 255 ms of the layer's clock. It can come due while a dialog is
    // running, which gives a modal loop something to act on besides the posted messages.
    const std::uint8_t form = Byte();
    const DWORD delay = Byte();
    HWND window = (form & 0x40) ? PickWindow() : nullptr;
    switch (form % 6) {
        case 0:
            headless::After(delay, headless::DialogButton((form & 0x80) ? IDOK : IDCANCEL));
            break;
        case 1:
            headless::After(delay, headless::DialogKey((form & 0x80) ? VK_RETURN : VK_ESCAPE));
            break;
        case 2:
            headless::After(delay, headless::DialogClose());
            break;
        case 3:
            headless::After(delay, headless::CloseRequest(window));
            break;
        case 4:
            headless::After(delay, headless::PaintRequest(window));
            break;
        case 5:
            headless::After(delay, headless::MenuCommand(104, window));
            break;
    }
}

void OpClock() {
    static const UINT kPeriods[] = {1, 1, 2, 0, 16};
    const std::uint8_t form = Byte();
    Model& m = M();
    switch (form % 5) {
        case 0: {
            const UINT period = Pick(kPeriods);
            const MMRESULT r = timeBeginPeriod(period);
            if (period == 0) {
                CHECK(r == TIMERR_NOCANDO, "timeBeginPeriod(0) was granted");
                ++m.timers.refused;
            } else {
                CHECK(r == TIMERR_NOERROR, "timeBeginPeriod(%u) was refused", period);
                ++m.timerRequests[period];
                ++m.timers.begins;
                ++m.timers.outstanding;
            }
            break;
        }
        case 1: {
            const UINT period = Pick(kPeriods);
            const MMRESULT r = timeEndPeriod(period);
            // A period can be ended only as often as the same period was begun. The lookup creates
            // a zero entry for a period never seen, which counts as none.
            const bool expected = m.timerRequests[period] > 0;
            CHECK((r == TIMERR_NOERROR) == expected, "timeEndPeriod(%u) gave %u", period, r);
            if (expected) {
                --m.timerRequests[period];
                ++m.timers.ends;
                --m.timers.outstanding;
            } else {
                ++m.timers.refused;
            }
            break;
        }
        case 2: {
            const DWORD before = timeGetTime();
            const DWORD ms = Byte();
            Sleep(ms);
            const DWORD after = timeGetTime();
            // The subtraction is unsigned, so it is right even across the clock's wrap: from
            // 0xFFFFFFF0 to 0x10 is 0x20, that is 32 ms.
            CHECK(after - before == ms, "Sleep(%u) moved the clock by %u", ms, after - before);
            break;
        }
        case 3: {
            const DWORD before = timeGetTime();
            // Scheduled input compares times within 2^31 ms: the jumps of one input stay below
            // 2^30 in all, so nothing scheduled ever looks as if it lay in the future again.
            DWORD ms = g_in->U32() >> (2 + Byte() % 30);
            // The limit is what is left of the budget of 2^30 ms, so the last jump is shortened
            // and later ones become 0.
            ms = std::min<DWORD>(ms, (DWORD{1} << 30) - m.advanced);
            m.advanced += ms;
            headless::AdvanceClock(ms);
            CHECK(timeGetTime() - before == ms, "AdvanceClock(%u) moved the clock by %u", ms,
                  timeGetTime() - before);
            break;
        }
        case 4:
            if (form & 0x80) {
                headless::FailWindowCreation(form & 1 ? 1 : 0);
                // The count is set, not added to, just as in the call above it. A zero takes back
                // a failure that was armed but not used yet.
                m.failWindows = form & 1 ? 1 : 0;
            } else {
                headless::FailDibSections(form & 1 ? 1 : 0);
                m.failDibs = form & 1 ? 1 : 0;
            }
            break;
    }
}

void OpDialog() {
    const std::uint8_t form = Byte();
    HWND owner = (form & 0x03) == 0 ? nullptr : PickWindow();
    HINSTANCE instance = (form & 0x1C) == 0x1C ? As<HINSTANCE>(0x999)
                         : (form & 0x04)       ? nullptr
                                               : headless::Instance();
    const std::uint8_t name = Byte();
    static const char* const kNames[] = {"#103", "#7", "#", "about", "#0103x"};
    // The low four bits choose the name: 0 to 9 the real template, 10 a number without one, 11
    // null, and 12 to 15 an entry of kNames.
    LPCSTR templateName = (name & 0x0F) < 10   ? MAKEINTRESOURCEA(kAboutDialog)
                          : (name & 0x0F) < 11 ? MAKEINTRESOURCEA(7)
                          : (name & 0x0F) < 12 ? nullptr
                                               : kNames[name % 5];
    // "#103" is the same template as the number 103. A null name counts as a number, so strcmp is
    // not reached with it.
    const bool knownTemplate =
        templateName == MAKEINTRESOURCEA(kAboutDialog) ||
        (!IS_INTRESOURCE(templateName) && std::strcmp(templateName, "#103") == 0);
    const bool noProcedure = (name & 0xF0) == 0xF0;
    Model& m = M();
    const bool ownerDead = owner != nullptr && !Alive(owner);
    const bool argsBad = instance == As<HINSTANCE>(0x999) || noProcedure || !knownTemplate;
    const LPARAM marker = NextTag(0x21000000);
    // Both the marker and the owner's count must be in place before the call. WM_INITDIALOG and
    // the whole modal loop run inside it, and nested input is judged by them.
    m.dialogCalls.push_back(DialogCall{marker, owner});
    if (WindowModel* o = FindWindow(owner); o != nullptr && o->alive) {
        ++o->boxes;
    }
    const INT_PTR result =
        DialogBoxParamA(instance, templateName, owner, noProcedure ? nullptr : DialogProc, marker);
    const DialogCall call = m.dialogCalls.back();
    m.dialogCalls.pop_back();
    if (WindowModel* o = FindWindow(owner); o != nullptr && o->boxes > 0) {
        --o->boxes;
    }
    // A dead owner is tested before bad arguments because it decides the result when both are
    // present: 0 and not −1.
    if (ownerDead) {
        CHECK(result == 0 && call.seen == nullptr, "DialogBoxParamA ran for a dead owner");
        return;
    }
    if (argsBad) {
        CHECK(result == -1 && call.seen == nullptr, "DialogBoxParamA gave %ld for bad arguments",
              static_cast<long>(result));
        return;
    }
    CHECK(call.seen != nullptr, "DialogBoxParamA returned without WM_INITDIALOG");
    const WindowModel* d = FindWindow(call.seen);
    // Whatever ended the loop, the dialog must have had its WM_DESTROY by the time the call
    // returns.
    CHECK(!d->alive && !IsWindow(call.seen), "the dialog outlived DialogBoxParamA");
    // It ends with EndDialog's value, or 0 when it was destroyed (with its owner) or quit.
    CHECK(result == 0 || (d->ended && result == d->endResult),
          "DialogBoxParamA gave %ld; EndDialog said %ld", static_cast<long>(result),
          static_cast<long>(d->endResult));
    CHECK(d->ended || result == 0, "DialogBoxParamA gave %ld without EndDialog",
          static_cast<long>(result));
    // An outer dialog may still be running over the same owner, and then the owner rightly goes on
    // refusing input.
    if (owner != nullptr && Alive(owner) && FindWindow(owner)->boxes == 0) {
        // An untagged key the model does not track.
        CHECK(kestrin::platform::PostKey(owner, 'A', false),
              "the owner takes no input after the box");
    }
}

void OpEndDialog() {
    HWND window = PickWindow();
    WindowModel* w = FindWindow(window);
    // Any live dialog can be ended from here, including one further out whose loop waits for an
    // inner call to return.
    const bool expected = w != nullptr && w->alive && w->dialog;
    const INT_PTR r = Byte();
    const BOOL result = EndDialog(window, r);
    CHECK((result != FALSE) == expected, "EndDialog gave %d, the model expected %d", result,
          expected);
    if (result && !w->destroyEntered) {  // once destroying, DialogBoxParamA has its result
        w->ended = true;
        w->endResult = r;
    }
}

void OpMessageBox() {
    static const UINT kTypes[] = {
        MB_OK, MB_OKCANCEL | MB_ICONQUESTION, MB_YESNO | MB_ICONERROR, 2, 3, 5, 0xFF};
    HWND owner = (Byte() & 1) ? PickWindow() : nullptr;
    const UINT type = Pick(kTypes);
    const int answer = Byte() % 8;
    const bool ownerDead = owner != nullptr && !Alive(owner);
    // The handler is what answers the box, so MessageBoxA returns without waiting for anybody. It
    // holds copies of the owner and the answer, and it is taken out again after the call so that
    // no later box uses them.
    headless::OnMessageBox([owner, answer](const headless::MessageBoxRecord&) {
        // While the box is up its owner takes no input (a backend may still report some).
        if (owner != nullptr) {
            CHECK(!kestrin::platform::PostKey(owner, 'B', false),
                  "the owner of a message box took input");
        }
        return answer;
    });
    M().inMessageBox = true;
    const int result = MessageBoxA(owner, Pick(kTitles), (Byte() & 1) ? nullptr : "caption", type);
    M().inMessageBox = false;
    headless::OnMessageBox(nullptr);
    // For a dead owner the box must not open, and the result is 0 whatever the handler would have
    // said.
    CHECK(result == (ownerDead ? 0 : answer), "MessageBoxA gave %d, the box answered %d", result,
          answer);
}

// The ranges of the first byte of a double-byte character in Shift-JIS. The byte after it can look
// like a plain character, so text has to be walked from the start.
bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

void OpLoadString() {
    static const UINT kIds[] = {kTitleString, kClassString, 0, 1, 104, 65535, 103 + 16};
    static const int kSizes[] = {0, -1, 1, 2, 3, 5, 8, 64};
    const UINT id = Pick(kIds);
    const int size = Pick(kSizes);
    const std::uint8_t form = Byte();
    HINSTANCE instance = (form & 3) == 0 ? As<HINSTANCE>(0x999)
                         : (form & 4)    ? nullptr
                                         : headless::Instance();
    char full[4096];
    // Loaded once into a large buffer, as the reference for the possibly short copy below. It uses
    // the program's own instance even when the tested call gets another.
    const int fullLength = LoadStringA(headless::Instance(), id, full, sizeof full);
    std::unique_ptr<char[]> buffer(size > 0 ? new char[static_cast<std::size_t>(size)] : nullptr);
    const int n = LoadStringA(instance, id, buffer.get(), size);
    if (size <= 0 || instance == As<HINSTANCE>(0x999)) {
        CHECK(n == 0, "LoadStringA gave %d where it has nothing to give", n);
        return;
    }
    CHECK(n >= 0 && n <= size - 1 && n <= fullLength &&
              buffer[static_cast<std::size_t>(n)] == '\0' &&
              std::memcmp(buffer.get(), full, static_cast<std::size_t>(n)) == 0,
          "LoadStringA(%u) into %d bytes gave %d, not a prefix of the %d-byte string", id, size, n,
          fullLength);
    // Steps over a lead byte and its partner together. With three bytes left, lead, trail, lead,
    // the last one moves i to 3, which is not below n, and the check fails. A correct load stops
    // after two bytes.
    for (int i = 0; i < n; ++i) {
        if (IsLeadByte(static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]))) {
            ++i;
            CHECK(i < n, "LoadStringA cut a double-byte character in half");
        }
    }
    // The terminator needs a byte as well: a string of 5 fits a buffer of 6 but not one of 5.
    if (size > fullLength) {
        CHECK(n == fullLength, "LoadStringA shortened a string that fits");
    }
    if (id == kTitleString || id == kClassString) {
        CHECK(fullLength > 0, "the program's string %u is missing", id);
    }
}

void OpLoadHandles() {
    static const unsigned kIds[] = {kIcon, kSmallIcon, kAccelerators, kAboutDialog, 0, 7, 65535};
    const std::uint8_t form = Byte();
    const unsigned id = Pick(kIds);
    char hashName[16];
    std::snprintf(hashName, sizeof hashName, "#%u", id);
    const std::uint8_t naming = Byte() % 4;
    LPCSTR name = naming == 0   ? MAKEINTRESOURCEA(id)
                  : naming == 1 ? hashName
                  : naming == 2 ? "name"
                                : nullptr;
    // A plain name or null leads to no resource, and neither does number 0, so all of them count
    // as 0 here.
    const unsigned effective = naming <= 1 ? id : 0;
    HINSTANCE instance = (form & 0x30) == 0x30   ? As<HINSTANCE>(0x999)
                         : (form & 0x30) == 0x20 ? nullptr
                                                 : headless::Instance();
    Model& m = M();
    switch (form % 3) {
        case 0: {
            HICON icon = LoadIconA(instance, name);
            // Icons need the program's own instance, and null is refused. Accelerator tables below
            // are also given for a null instance.
            if (instance != headless::Instance() || effective == 0) {
                CHECK(icon == nullptr, "LoadIconA gave an icon for a bad instance or name");
                return;
            }
            auto it = m.icons.find(id);
            // The first answer for a group is remembered, a null one included, and later loads
            // must repeat it. Different groups that exist must have different handles, or a mix-up
            // between them would go unseen.
            if (it == m.icons.end()) {
                m.icons[id] = Value(icon);
                for (auto& [other, h] : m.icons) {
                    CHECK(other == id || h == 0 || h != Value(icon),
                          "two icon groups share a handle");
                }
            } else {
                CHECK(Value(icon) == it->second,
                      "LoadIconA gave another handle for the same group");
            }
            if (id == kIcon || id == kSmallIcon) {
                CHECK(icon != nullptr, "the program's icon group %u is missing", id);
            }
            break;
        }
        case 1: {
            HACCEL table = LoadAcceleratorsA(instance, name);
            if ((instance != nullptr && instance != headless::Instance()) || effective == 0) {
                CHECK(table == nullptr,
                      "LoadAcceleratorsA gave a table for a bad instance or name");
                return;
            }
            auto it = m.accelerators.find(id);
            if (it == m.accelerators.end()) {
                m.accelerators[id] = Value(table);
            } else {
                CHECK(Value(table) == it->second,
                      "LoadAcceleratorsA gave another handle for the same table");
            }
            if (id == kAccelerators) {
                CHECK(table != nullptr, "the program's accelerator table is missing");
            }
            break;
        }
        case 2: {
            const bool arrow = (form & 0x40) == 0;
            HCURSOR cursor = LoadCursorA(arrow ? nullptr : instance, arrow ? IDC_ARROW : name);
            // Cursors are served for the system arrow alone, and every load must give the same
            // handle.
            if (!arrow) {
                CHECK(cursor == nullptr, "LoadCursorA gave a cursor other than the arrow");
                return;
            }
            CHECK(cursor != nullptr && (m.cursor == 0 || m.cursor == Value(cursor)),
                  "LoadCursorA gave no arrow, or another one");
            m.cursor = Value(cursor);
            break;
        }
    }
}

void OpAdjust() {
    static const LONG kEdges[] = {0, 10, 320, 240, -10, INT_MAX, INT_MIN, INT_MAX - 3, INT_MIN + 3};
    RECT r{Pick(kEdges), Pick(kEdges), Pick(kEdges), Pick(kEdges)};
    const RECT before = r;
    const DWORD style = (Byte() & 1) ? WS_CAPTION | WS_THICKFRAME : WS_POPUP | WS_BORDER;
    const BOOL menu = (Byte() & 1) ? TRUE : FALSE;
    // Adjusting an empty rectangle gives the distance each edge moves for this style and menu:
    // negative on the left and top, positive on the right and bottom.
    RECT insets{0, 0, 0, 0};
    AdjustWindowRect(&insets, style, menu);
    // Worked out in 64 bits. If the right edge moves out by 4, INT_MAX − 3 becomes INT_MAX + 1,
    // which does not fit, so the call must refuse and leave all four edges as they were.
    const bool fits = std::int64_t{before.left} + insets.left >= INT_MIN &&
                      std::int64_t{before.top} + insets.top >= INT_MIN &&
                      std::int64_t{before.right} + insets.right <= INT_MAX &&
                      std::int64_t{before.bottom} + insets.bottom <= INT_MAX;
    const BOOL result = AdjustWindowRect(&r, style, menu);
    CHECK((result != FALSE) == fits, "AdjustWindowRect gave %d for a rectangle that %s", result,
          fits ? "grows within 32 bits" : "grows beyond 32 bits");
    if (!result) {
        CHECK(std::memcmp(&r, &before, sizeof r) == 0, "a refused AdjustWindowRect changed it");
        return;
    }
    CHECK(r.left <= before.left && r.top <= before.top && r.right >= before.right &&
              r.bottom >= before.bottom,
          "AdjustWindowRect shrank (%d, %d, %d, %d)", static_cast<int>(before.left),
          static_cast<int>(before.top), static_cast<int>(before.right),
          static_cast<int>(before.bottom));
}

void RunOperation() {
    Model& m = M();
    // Counted before the call runs, so that nested calls already see this one in the total.
    ++m.operations;
    // Operations with several case labels come up more often. Creating windows has 3 of the 32
    // numbers, because most other calls need a window to work on.
    const int operation = Byte() % 32;
    if (Tracing()) {
        std::fprintf(stderr, "fuzz: %*soperation %d (depth %d)\n", 2 * m.depth, "", operation,
                     m.depth);
    }
    switch (operation) {
        case 0:
        case 1:
            OpRegisterClass();
            break;
        case 2:
        case 3:
        case 4:
            OpCreateWindow();
            break;
        case 5:
            OpDestroyWindow();
            break;
        case 6:
            OpShowWindow();
            break;
        case 7:
            OpInvalidate();
            break;
        case 8:
            OpUpdateWindow();
            break;
        case 9:
            OpWindowText();
            break;
        case 10:
        case 11:
            OpPost();
            break;
        case 12:
            OpSend();
            break;
        case 13:
        case 14:
        case 15:
            OpPeek();
            break;
        case 16:
            OpQuit();
            break;
        case 17:
            OpGetDc();
            break;
        case 18:
            OpReleaseDc();
            break;
        case 19:
            OpCreateCompatibleDc();
            break;
        case 20:
            OpDeleteDc();
            break;
        case 21:
            OpCreateDibSection();
            break;
        case 22:
            OpCreateFont();
            break;
        case 23:
            OpDeleteObject();
            break;
        case 24:
            OpSelectObject();
            break;
        case 25:
            OpBitBlt();
            break;
        case 26:
            (Byte() & 1) ? OpBeginPaint() : OpEndPaint();
            break;
        case 27:
            (Byte() & 3) == 0 ? OpEndDialog() : OpDialog();
            break;
        case 28:
            (Byte() & 1) ? OpMessageBox() : OpDefault();
            break;
        case 29:
            (Byte() & 1) ? OpLoadString() : OpLoadHandles();
            break;
        case 30:
            (Byte() & 1) ? OpInject() : OpSchedule();
            break;
        case 31:
            (Byte() & 3) == 0 ? OpAdjust() : OpClock();
            break;
    }
    CheckAll();
}

// The stock bitmap and font, as a new memory DC holds them.
void LearnStockObjects() {
    // SelectObject returns what the DC held before, so putting a font and a bitmap of our own into
    // a new memory DC reveals the two stock handles. This has to run before the first operation,
    // since TrackDc and the pickers use them.
    Model& m = M();
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf{};
    HFONT font = CreateFontIndirectA(&lf);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    CHECK(dc && font && bitmap, "a memory DC, a font or a 1 × 1 bitmap cannot be made");
    m.stockFont = Value(SelectObject(dc, font));
    m.stockBitmap = Value(SelectObject(dc, bitmap));
    CHECK(m.stockFont != 0 && m.stockBitmap != 0 && m.stockFont != m.stockBitmap,
          "a new memory DC holds no stock bitmap and font");
    // Selecting the stock objects back proves that they were what the DC held, and frees our own
    // objects so that they can be deleted next.
    CHECK(SelectObject(dc, As<HGDIOBJ>(m.stockFont)) == font &&
              SelectObject(dc, As<HGDIOBJ>(m.stockBitmap)) == bitmap,
          "selecting the stock objects back does not give the others back");
    CHECK(DeleteObject(font) && DeleteObject(bitmap) && DeleteDC(dc),
          "objects no DC holds cannot be deleted");
    CHECK(headless::LiveGdiObjects().Total() == 0, "stock objects are counted as live");
}

// Everything the sequence left is released through the API; then nothing may be live.
void ReleaseEverything() {
    Model& m = M();
    // An empty input gives zero for every byte. Procedures then make no nested calls, refuse
    // nothing and post no quit, so the clean-up below runs straight through.
    FuzzInput nothing(nullptr, 0);  // procedures run no more calls from here on
    g_in = &nothing;
    CHECK(m.depth == 0 && m.dialogCalls.empty(), "the sequence ended inside a call");
    for (const WindowModel& w : m.windows) {
        CHECK(!(w.alive && w.dialog), "a dialog is alive outside DialogBoxParamA");
    }
    // DCs go first, because a bitmap or font cannot be deleted while one holds it. Window, screen
    // and paint DCs are given back in this pass, memory DCs in the next, and the objects they held
    // last.
    for (auto& [h, o] : m.objects) {
        if (!o.alive) {
            continue;
        }
        switch (o.kind) {
            case ObjectKind::WindowDc:
            case ObjectKind::ScreenDc:
                CHECK(ReleaseDC(o.window, As<HDC>(h)) == 1, "a window DC cannot be released");
                ReleaseDcModel(o);
                break;
            case ObjectKind::PaintDc: {
                PAINTSTRUCT paint = o.paint;
                paint.hdc = As<HDC>(h);
                CHECK(EndPaint(o.window, &paint), "a paint DC cannot be ended");
                ReleaseDcModel(o);
                break;
            }
            default:
                break;
        }
    }
    for (auto& [h, o] : m.objects) {
        if (o.alive && o.kind == ObjectKind::MemoryDc) {
            CHECK(DeleteDC(As<HDC>(h)), "a memory DC cannot be deleted");
            ReleaseDcModel(o);
        }
    }
    for (auto& [h, o] : m.objects) {
        if (o.alive) {
            // Every DC is gone now, so a count still above zero would mean the model's own
            // bookkeeping is off.
            CHECK(o.selections == 0, "the model still has a selection");
            CHECK(DeleteObject(As<HGDIOBJ>(h)), "a bitmap or font no DC holds cannot be deleted");
            o.alive = false;
        }
    }
    CheckGdi();
    // Destroying an owner takes its owned windows along, and their WM_DESTROY marks them dead in
    // the model. The alive test then skips them when the loop gets there.
    for (std::size_t i = 0; i < m.windows.size(); ++i) {
        if (m.windows[i].alive) {
            const HWND h = m.windows[i].handle;
            CHECK(DestroyWindow(h) || !IsWindow(h), "a live window cannot be destroyed");
        }
    }
    // The count is a reference into the map, so it ends at 0 and each granted request is ended
    // exactly once.
    for (auto& [period, count] : m.timerRequests) {
        for (; count > 0; --count) {
            CHECK(timeEndPeriod(period) == TIMERR_NOERROR, "a timer request cannot be ended");
            ++m.timers.ends;
            --m.timers.outstanding;
        }
    }
    CheckAll();
    CHECK(
        headless::LiveGdiObjects().Total() == 0 && kestrin::platform::core::LiveWindowCount() == 0,
        "objects or windows are left after releasing everything");
    // The empty input is a local of this function, so the pointer must not outlive it.
    g_in = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    // An odd first byte starts the clock shortly before it wraps: 3 gives 0xFFFFFEFD, which is 259
    // ms from zero. An even one starts it at its own value.
    const std::uint8_t start = in.Byte();
    // The clock starts at 0 or just below its wrap.
    headless::Reset((start & 1) ? 0xFFFFFF00u - start : start);
    Model model;
    g_model = &model;
    g_in = &in;
    // Needs the model in place and comes after the reset. An empty input runs no operation but
    // still goes through this and the final release.
    LearnStockObjects();
    while (!in.Exhausted() && model.operations < kMaxOperations) {
        RunOperation();
    }
    ReleaseEverything();
    // The layer is reset while the model still exists, so the pointers are cleared only after the
    // last call that could reach a procedure.
    headless::Reset();
    g_model = nullptr;
    g_in = nullptr;
    return 0;
}
