// The core's state and window lookup, handle tokens, diagnostics, the backend in use, the clock
// and timer requests.
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/core/core.h"
#include "platform/core/state.h"

namespace kestrin::platform::core {

namespace {

constexpr const char* kDiagnosticPrefix = "kestrin platform: ";

struct Diagnostic {
    std::set<std::string> keys;
    std::vector<std::string> messages;
};

Diagnostic& Log() {
    static Diagnostic log;
    return log;
}

struct BackendSlot {
    std::unique_ptr<Backend> backend;
    bool started = false;
};

BackendSlot& Slot() {
    static BackendSlot slot;
    return slot;
}

}  // namespace

State& Core() {
    static State state;
    return state;
}

WindowRecord* FindWindowRecord(HWND window) {
    State& s = Core();
    auto it = s.windows.find(FromHandle(window));
    return it == s.windows.end() ? nullptr : &it->second;
}

std::uintptr_t NewHandle(HandleKind kind) {
    // Starts high enough that no token looks like a resource number or a system colour brush.
    // FIXME: where uintptr_t has 32 bits (the web build's wasm32) the shift wraps after 2^28
    // handles, and old values come back, perhaps while still in use: one paint DC a frame gets
    // there after about 50 days. Reusing only dead values needs a liveness check across every
    // handle table, or the core must refuse clearly once the serials run out.
    static std::uintptr_t serial = 0x1000;
    return (++serial << 4) | static_cast<std::uintptr_t>(kind);
}

std::string HandleText(std::uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    return text;
}

std::vector<std::string> Diagnostics() {
    return Log().messages;
}

TimerCounts TimerRequests() {
    return Core().timerCounts;
}

void Reset() {
    State& s = Core();
    s.classes.clear();
    s.nextAtom = kFirstClassAtom;
    s.windows.clear();
    s.queue.clear();
    s.quitPosted = false;
    s.quitCode = 0;
    s.icons.clear();
    s.iconByGroup.clear();
    s.accelerators.clear();
    s.acceleratorsById.clear();
    s.arrowCursor = 0;
    s.timerRequests.clear();
    s.timerCounts = TimerCounts{};
    ResetGdi();
    Log().keys.clear();
    Log().messages.clear();
    ResetResources();
}

}  // namespace kestrin::platform::core

namespace kestrin::platform {

void LogOnce(const std::string& key, const std::string& message) {
    core::Diagnostic& log = core::Log();
    if (!log.keys.insert(key).second) {
        return;
    }
    log.messages.push_back(message);
    std::fprintf(stderr, "%s%s\n", core::kDiagnosticPrefix, message.c_str());
}

bool StartBackend(std::string* error) {
    core::BackendSlot& slot = core::Slot();
    if (slot.started) {
        return true;
    }
    if (!slot.backend) {
        slot.backend = CreateBackend();
    }
    if (!slot.backend) {
        if (error != nullptr) {
            *error = "no platform backend is linked into this program";
        }
        return false;
    }
    std::string reason;
    if (!slot.backend->Start(&reason)) {
        if (error != nullptr) {
            *error = reason.empty() ? "the platform backend could not start" : reason;
        }
        return false;
    }
    slot.started = true;
    return true;
}

Backend& ActiveBackend() {
    core::BackendSlot& slot = core::Slot();
    if (!slot.started) {
        std::string error;
        if (!StartBackend(&error)) {
            std::fprintf(stderr, "%s%s\n", core::kDiagnosticPrefix, error.c_str());
            std::abort();
        }
    }
    return *slot.backend;
}

}  // namespace kestrin::platform

using namespace kestrin::platform;
using namespace kestrin::platform::core;

MMRESULT timeBeginPeriod(UINT period) {
    State& s = Core();
    if (period == 0) {
        ++s.timerCounts.refused;
        LogOnce("timeBeginPeriod:zero", "timeBeginPeriod: a period of 0 ms is refused");
        return TIMERR_NOCANDO;
    }
    ++s.timerRequests[period];
    ++s.timerCounts.begins;
    ++s.timerCounts.outstanding;
    ActiveBackend().TimerResolutionChanged(s.timerCounts.outstanding);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
    State& s = Core();
    auto it = s.timerRequests.find(period);
    if (it == s.timerRequests.end() || it->second == 0) {
        ++s.timerCounts.refused;
        LogOnce("timeEndPeriod:unbalanced",
                "timeEndPeriod: no timeBeginPeriod of " + std::to_string(period) + " ms to end");
        return TIMERR_NOCANDO;
    }
    if (--it->second == 0) {
        s.timerRequests.erase(it);
    }
    ++s.timerCounts.ends;
    --s.timerCounts.outstanding;
    ActiveBackend().TimerResolutionChanged(s.timerCounts.outstanding);
    return TIMERR_NOERROR;
}

DWORD timeGetTime() {
    return ActiveBackend().Milliseconds();
}

void Sleep(DWORD milliseconds) {
    ActiveBackend().SleepMilliseconds(milliseconds);
}
