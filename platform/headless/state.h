// The headless backend's state, shared by the backend itself and its test controls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/headless/headless.h"

namespace kestrin::headless::detail {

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

HeadlessState& H();

// The newest record with that handle: once the core's serials wrap, a dead window's value may
// come back for a new one.
inline WindowInfo* Find(HWND window) {
    auto& windows = H().windows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->handle == window) {
            return &*it;
        }
    }
    return nullptr;
}

inline DialogRecord* FindDialog(HWND dialog) {
    for (auto it = H().dialogs.rbegin(); it != H().dialogs.rend(); ++it) {
        if (it->dialog == dialog) {
            return &*it;
        }
    }
    return nullptr;
}

// Whether an action scheduled for `time` is due at `now`, across the clock's wrap.
inline bool Due(DWORD time, DWORD now) {
    return static_cast<std::int32_t>(now - time) >= 0;
}

}  // namespace kestrin::headless::detail
