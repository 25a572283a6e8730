// The headless backend's test controls: records, injected input, the schedule, clock, failures.
#include <algorithm>
#include <chrono>

#include "platform/core/core.h"
#include "platform/headless/headless.h"
#include "platform/headless/state.h"

namespace kestrin::headless {

using detail::Find;
using detail::H;
using detail::HeadlessState;
using detail::ScheduledAction;

namespace {

// Makes sure the backend exists: tests may use these controls before any platform call.
void Ready() {
    platform::ActiveBackend();
}

// A null window means the newest live one, looked up at the moment of injection. With no live
// window the result is still null, and that is what the platform call receives.
HWND Target(HWND window) {
    return window != nullptr ? window : MainWindow();
}

// Wraps an injection for the schedule, counting the ones that found no taker.
Action Counted(std::function<bool()> inject) {
    // The bool result is consumed here because an Action returns nothing. A refusal shows up only
    // later, in MissedActions().
    return [inject = std::move(inject)] {
        if (!inject()) {
            ++H().missed;
        }
    };
}

}  // namespace

// Replacing the whole state also drops the handlers, records, pending actions and miss count, and
// puts the virtual clock back in force. Pointers obtained from Window() must not be used
// afterwards.
void Reset(DWORD clockStart) {
    Ready();
    platform::core::Reset();
    HeadlessState& h = H();
    h = HeadlessState{};
    h.clock = clockStart;
}

HINSTANCE Instance() {
    return GetModuleHandleA(nullptr);
}

// Dead windows keep their records in the state, so they are filtered out here; the result is a
// snapshot in creation order.
std::vector<HWND> Windows() {
    std::vector<HWND> live;
    for (const WindowInfo& w : H().windows) {
        if (w.alive) {
            live.push_back(w.handle);
        }
    }
    return live;
}

HWND MainWindow() {
    for (auto it = H().windows.rbegin(); it != H().windows.rend(); ++it) {
        if (it->alive) {
            return it->handle;
        }
    }
    return nullptr;
}

// Also finds dead windows, so check `alive`. The pointer goes into a vector and may dangle once
// another window is added.
const WindowInfo* Window(HWND window) {
    return Find(window);
}

// An unknown window or a point outside the client area gives 0, which a real pixel may hold too.
std::uint32_t Pixel(HWND window, int x, int y) {
    const WindowInfo* w = Find(window);
    if (w == nullptr || x < 0 || y < 0 || x >= w->clientWidth || y >= w->clientHeight) {
        return 0;
    }
    // Rows lie one after another: with a client width of 640, x = 5 and y = 2 give index 2 × 640 +
    // 5 = 1285.
    return w->picture[static_cast<std::size_t>(y) * w->clientWidth + x];
}

void OnPresent(std::function<void(HWND)> handler) {
    H().presentHandler = std::move(handler);
}

const std::vector<MessageBoxRecord>& MessageBoxes() {
    return H().boxes;
}

void OnMessageBox(std::function<int(const MessageBoxRecord&)> handler) {
    H().boxHandler = std::move(handler);
}

const std::vector<DialogRecord>& Dialogs() {
    return H().dialogs;
}

// With nested dialogs this is the innermost one, so the dialog controls below act on it first.
HWND OpenDialog() {
    return H().openDialogs.empty() ? nullptr : H().openDialogs.back();
}

void OnDialog(std::function<void(const DialogRecord&)> handler) {
    H().dialogHandler = std::move(handler);
}

int UnattendedDialogs() {
    return H().unattended;
}

bool InjectMenuCommand(std::uint16_t commandId, HWND window) {
    Ready();
    return platform::PostCommand(Target(window), commandId);
}

bool InjectAccelerator(char character, HWND window) {
    Ready();
    // Going through unsigned char keeps bytes from 0x80 up positive; where char is signed, 0x83
    // would otherwise widen to a negative value.
    return platform::PostCharacter(Target(window), static_cast<unsigned char>(character), true);
}

bool InjectKey(UINT virtualKey, bool alt, HWND window) {
    Ready();
    return platform::PostKey(Target(window), virtualKey, alt);
}

bool InjectCharacter(char character, HWND window) {
    Ready();
    return platform::PostCharacter(Target(window), static_cast<unsigned char>(character), false);
}

bool InjectCloseRequest(HWND window) {
    Ready();
    return platform::PostCloseRequest(Target(window));
}

bool InjectPaintRequest(HWND window) {
    Ready();
    return platform::RequestRepaint(Target(window));
}

// With no dialog open this returns false without posting, which the scheduled form counts as a
// miss.
bool PressDialogButton(int id) {
    HWND dialog = OpenDialog();
    return dialog != nullptr && platform::PostDialogCommand(dialog, id);
}

bool PressDialogKey(UINT virtualKey) {
    HWND dialog = OpenDialog();
    return dialog != nullptr && platform::PostKey(dialog, virtualKey, false);
}

bool CloseDialogWindow() {
    HWND dialog = OpenDialog();
    return dialog != nullptr && platform::PostCloseRequest(dialog);
}

// The rising order number tells actions set for the same time apart by when they were scheduled.
// The list itself is not sorted here.
void At(DWORD time, Action action) {
    HeadlessState& h = H();
    h.schedule.push_back(ScheduledAction{time, h.nextOrder++, std::move(action)});
}

// The sum may wrap: 0x20 after 0xFFFFFFF0 is 0x10, which Due() still sees as 32 ms ahead. A delay
// above 0x80000000 would look already due.
void After(DWORD delay, Action action) {
    At(Now() + delay, std::move(action));
}

int PendingActions() {
    return static_cast<int>(H().schedule.size());
}

int MissedActions() {
    return H().missed;
}

// The window is captured as given, so a null one is resolved when the action runs and may name a
// window created after scheduling.
Action MenuCommand(std::uint16_t commandId, HWND window) {
    return Counted([=] { return InjectMenuCommand(commandId, window); });
}
Action AcceleratorKey(char character, HWND window) {
    return Counted([=] { return InjectAccelerator(character, window); });
}
Action Key(UINT virtualKey, bool alt, HWND window) {
    return Counted([=] { return InjectKey(virtualKey, alt, window); });
}
Action CloseRequest(HWND window) {
    return Counted([=] { return InjectCloseRequest(window); });
}
Action PaintRequest(HWND window) {
    return Counted([=] { return InjectPaintRequest(window); });
}
Action DialogButton(int id) {
    return Counted([=] { return PressDialogButton(id); });
}
Action DialogKey(UINT virtualKey) {
    return Counted([=] { return PressDialogKey(virtualKey); });
}
Action DialogClose() {
    return Counted([] { return CloseDialogWindow(); });
}

void UseVirtualClock(DWORD start) {
    H().virtualClock = true;
    H().clock = start;
}

// The reading must be taken before the flag and the start point change. If the real clock is
// already running, the elapsed time moves into the offset and is not counted twice.
void UseRealClock() {
    HeadlessState& h = H();
    h.clock = Now();  // the real clock carries on from the current reading
    h.virtualClock = false;
    h.realStart = std::chrono::steady_clock::now();
}

bool VirtualClock() {
    return H().virtualClock;
}

DWORD Now() {
    HeadlessState& h = H();
    if (h.virtualClock) {
        return h.clock;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - h.realStart);
    return h.clock + static_cast<DWORD>(elapsed.count());
}

// Only moves the reading; it runs no scheduled action itself, and does nothing under the real
// clock.
void AdvanceClock(DWORD milliseconds) {
    if (H().virtualClock) {
        H().clock += milliseconds;
    }
}

int SleepCalls() {
    return H().sleepCalls;
}

std::uint64_t SleptMilliseconds() {
    return H().slept;
}

// A new count replaces the old one; zero or a negative number cancels failures still pending.
void FailWindowCreation(int count) {
    H().failWindows = std::max(0, count);
}

void FailDibSections(int count) {
    Ready();
    platform::core::FailDibSections(count);
}

GdiCounts LiveGdiObjects() {
    return platform::core::LiveGdiObjects();
}

TimerCounts TimerRequests() {
    return platform::core::TimerRequests();
}

std::vector<std::string> Diagnostics() {
    return platform::core::Diagnostics();
}

}  // namespace kestrin::headless
