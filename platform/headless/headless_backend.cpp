// The headless backend: in-memory windows with real pixels, a virtual or real clock, recorded
// message boxes and dialogs, scripted input, and failures on demand.
//
// What it implements: every Backend call, for real, in memory. What it fakes: there is no screen,
// so nobody sees the pictures but the tests, and a message box is answered by a handler or by its
// first button at once. What it cannot do: show anything to a person.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/core/core.h"
#include "platform/headless/headless.h"
#include "platform/headless/state.h"

namespace kestrin::headless::detail {

HeadlessState& H() {
    static HeadlessState state;
    return state;
}

namespace {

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
                platform::LogOnce("headless:unattended",
                                  "a dialog is open with no input scheduled; it is cancelled");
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

}  // namespace

}  // namespace kestrin::headless::detail

namespace kestrin::platform {

std::unique_ptr<Backend> CreateBackend() {
    return std::make_unique<headless::detail::HeadlessBackend>();
}

}  // namespace kestrin::platform
