// The headless backend: in-memory windows with real pixels, a virtual or real clock, recorded
// message boxes and dialogs, scripted input, and failures on demand.
//
// What it implements: every Backend call, for real, in memory. What it fakes: there is no screen,
// so nobody sees the pictures but the tests, and a message box is answered by a handler or by its
// first button at once. What it cannot do: show anything to a person.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/core.h"
#include "platform/headless/headless.h"

namespace kestrin::headless {

namespace {

struct ScheduledAction {
    DWORD time = 0;
    std::uint64_t order = 0;
    Action action;
};

struct HeadlessState {
    std::vector<WindowInfo> windows;  // every window made, in creation order
    std::vector<MessageBoxRecord> boxes;
    std::vector<DialogRecord> dialogs;
    std::vector<HWND> openDialogs;  // innermost last
    std::function<int(const MessageBoxRecord&)> boxHandler;
    std::function<void(const DialogRecord&)> dialogHandler;
    std::function<void(HWND)> presentHandler;
    std::vector<ScheduledAction> schedule;
    std::uint64_t nextOrder = 0;
    int missed = 0;
    int unattended = 0;
    bool virtualClock = true;
    DWORD clock = 0;  // virtual clock, or the real clock's offset
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    int sleepCalls = 0;
    std::uint64_t slept = 0;
    int failWindows = 0;
};

HeadlessState& H() {
    static HeadlessState state;
    return state;
}

WindowInfo* Find(HWND window) {
    for (WindowInfo& w : H().windows) {
        if (w.handle == window) {
            return &w;
        }
    }
    return nullptr;
}

DialogRecord* FindDialog(HWND dialog) {
    for (auto it = H().dialogs.rbegin(); it != H().dialogs.rend(); ++it) {
        if (it->dialog == dialog) {
            return &*it;
        }
    }
    return nullptr;
}

bool Due(DWORD time, DWORD now) {
    return static_cast<std::int32_t>(now - time) >= 0;
}

int FirstButton(UINT type) {
    switch (type & MB_TYPEMASK) {
        case 2:  // abort, retry, ignore
            return IDABORT;
        case 3:  // yes, no, cancel
        case MB_YESNO:
            return IDYES;
        case 5:  // retry, cancel
            return IDRETRY;
        default:
            return IDOK;
    }
}

// Runs every action that is due, in order. An action may schedule more; those wait for the next
// pump even when already due, so one pump cannot loop forever.
void RunDueActions() {
    HeadlessState& h = H();
    DWORD now = Now();
    std::vector<ScheduledAction> due;
    auto it = std::stable_partition(h.schedule.begin(), h.schedule.end(),
                                    [now](const ScheduledAction& a) { return !Due(a.time, now); });
    due.assign(std::make_move_iterator(it), std::make_move_iterator(h.schedule.end()));
    h.schedule.erase(it, h.schedule.end());
    std::sort(due.begin(), due.end(), [now](const ScheduledAction& a, const ScheduledAction& b) {
        // Older first: the one further in the past, then the one scheduled first.
        DWORD ageA = now - a.time;
        DWORD ageB = now - b.time;
        return ageA != ageB ? ageA > ageB : a.order < b.order;
    });
    for (ScheduledAction& a : due) {
        a.action();
    }
}

// Milliseconds from now to the earliest scheduled action; false when nothing is scheduled.
bool UntilNextAction(DWORD* wait) {
    HeadlessState& h = H();
    if (h.schedule.empty()) {
        return false;
    }
    DWORD now = Now();
    DWORD best = 0xFFFFFFFF;
    for (const ScheduledAction& a : h.schedule) {
        DWORD d = Due(a.time, now) ? 0 : a.time - now;
        best = std::min(best, d);
    }
    *wait = best;
    return true;
}

class HeadlessBackend final : public platform::Backend {
public:
    bool Start(std::string* error) override {
        (void)error;
        return true;  // needs nothing outside the process
    }

    bool CreateNativeWindow(HWND window,
                            const platform::NativeWindowDescription& description) override {
        HeadlessState& h = H();
        if (h.failWindows > 0) {
            --h.failWindows;
            return false;
        }
        WindowInfo info;
        info.handle = window;
        info.alive = true;
        info.className = description.className;
        info.title = description.title;
        info.style = description.style;
        info.exStyle = description.exStyle;
        info.clientWidth = description.clientWidth;
        info.clientHeight = description.clientHeight;
        info.menu = description.menu;
        info.icon = description.icon;
        info.smallIcon = description.smallIcon;
        info.picture.assign(
            static_cast<std::size_t>(description.clientWidth) * description.clientHeight, 0);
        h.windows.push_back(std::move(info));
        return true;
    }

    void DestroyNativeWindow(HWND window) override {
        if (WindowInfo* w = Find(window)) {
            w->alive = false;
            w->visible = false;
        }
    }

    void ShowNativeWindow(HWND window, bool visible) override {
        if (WindowInfo* w = Find(window)) {
            w->visible = visible;
        }
    }

    void SetNativeTitle(HWND window, const std::string& utf8Title) override {
        if (WindowInfo* w = Find(window)) {
            w->title = utf8Title;
        }
    }

    void PresentClient(HWND window, const std::uint32_t* pixels, int width, int height,
                       int stride) override {
        WindowInfo* w = Find(window);
        if (w == nullptr) {
            return;
        }
        w->clientWidth = width;
        w->clientHeight = height;
        w->picture.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, width,
                        w->picture.begin() + static_cast<std::ptrdiff_t>(y) * width);
        }
        ++w->presentCount;
        if (H().presentHandler) {
            auto handler = H().presentHandler;  // it may replace itself
            handler(window);
        }
    }

    void PumpEvents() override { RunDueActions(); }

    void WaitEvents(std::uint32_t milliseconds) override {
        HeadlessState& h = H();
        DWORD wait = 0;
        if (!UntilNextAction(&wait)) {
            // Nothing will ever arrive: a modal dialog would wait forever. Cancel it as Esc
            // would, and say so.
            if (!h.openDialogs.empty()) {
                HWND dialog = h.openDialogs.back();
                ++h.unattended;
                std::fprintf(stderr,
                             "kestrin headless: dialog open with no input scheduled; "
                             "cancelling it\n");
                platform::PostDialogCommand(dialog, IDCANCEL);
            }
            return;
        }
        Pass(std::min<DWORD>(wait, milliseconds));
    }

    bool OpenDialog(HWND dialog, HWND owner,
                    const platform::NativeDialogDescription& description) override {
        HeadlessState& h = H();
        DialogRecord record;
        record.dialog = dialog;
        record.owner = owner;
        record.templateId = description.templateId;
        record.caption = description.caption;
        record.description = description;
        record.open = true;
        record.openedAt = Now();
        h.dialogs.push_back(record);
        h.openDialogs.push_back(dialog);
        if (h.dialogHandler) {
            auto handler = h.dialogHandler;
            handler(record);
        }
        return true;
    }

    void CloseDialog(HWND dialog) override {
        HeadlessState& h = H();
        if (DialogRecord* d = FindDialog(dialog)) {
            d->open = false;
            d->closedAt = Now();
        }
        h.openDialogs.erase(std::remove(h.openDialogs.begin(), h.openDialogs.end(), dialog),
                            h.openDialogs.end());
    }

    int ShowMessageBox(HWND owner, const std::string& utf8Text, const std::string& utf8Caption,
                       UINT type) override {
        HeadlessState& h = H();
        MessageBoxRecord record;
        record.owner = owner;
        record.text = utf8Text;
        record.caption = utf8Caption;
        record.type = type;
        record.shownAt = Now();
        record.answer = h.boxHandler ? h.boxHandler(record) : FirstButton(type);
        h.boxes.push_back(record);
        return record.answer;
    }

    std::uint32_t Milliseconds() override { return Now(); }

    void SleepMilliseconds(std::uint32_t milliseconds) override {
        HeadlessState& h = H();
        ++h.sleepCalls;
        h.slept += milliseconds;
        Pass(milliseconds);
    }

private:
    // Lets time pass: the virtual clock moves, the real one is waited for.
    static void Pass(DWORD milliseconds) {
        HeadlessState& h = H();
        if (h.virtualClock) {
            h.clock += milliseconds;
        } else if (milliseconds > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        }
    }
};

// Ensures the backend exists (tests may use these controls before any platform call).
void Ready() {
    platform::ActiveBackend();
}

HWND Target(HWND window) {
    return window != nullptr ? window : MainWindow();
}

// Wraps an injection for the schedule, counting the ones that found no taker.
Action Counted(std::function<bool()> inject) {
    return [inject = std::move(inject)] {
        if (!inject()) {
            ++H().missed;
        }
    };
}

}  // namespace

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

const WindowInfo* Window(HWND window) {
    return Find(window);
}

std::uint32_t Pixel(HWND window, int x, int y) {
    const WindowInfo* w = Find(window);
    if (w == nullptr || x < 0 || y < 0 || x >= w->clientWidth || y >= w->clientHeight) {
        return 0;
    }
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

void At(DWORD time, Action action) {
    HeadlessState& h = H();
    h.schedule.push_back(ScheduledAction{time, h.nextOrder++, std::move(action)});
}

void After(DWORD delay, Action action) {
    At(Now() + delay, std::move(action));
}

int PendingActions() {
    return static_cast<int>(H().schedule.size());
}

int MissedActions() {
    return H().missed;
}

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

namespace kestrin::platform {

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<headless::HeadlessBackend>();
}

}  // namespace kestrin::platform
