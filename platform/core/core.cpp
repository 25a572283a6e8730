// The core's state and window lookup, handle tokens, diagnostics, the backend in use, the clock
// and timer requests.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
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

namespace {

// Tokens are serial << 4 | kind. Serials start high enough that no token looks like a resource
// number or a system colour brush, and end at the largest one that still fits once shifted.
constexpr std::uintptr_t kFirstSerial = 0x1001;
constexpr std::uintptr_t kLastSerial = std::numeric_limits<std::uintptr_t>::max() >> 4;

struct SerialRange {
    std::uintptr_t next = kFirstSerial;
    std::uintptr_t first = kFirstSerial;  // where the serials start again after `last`
    std::uintptr_t last = kLastSerial;
    bool wrapped = false;  // every serial of the range has been given out once
    bool limited = false;  // LimitHandleSerials narrowed the range
};

constinit SerialRange serials;

bool HandleInUse(std::uintptr_t value) {
    State& s = Core();
    switch (KindOf(value)) {
        case HandleKind::Window:
            return s.windows.contains(value);
        case HandleKind::Instance:
            return IsLiveInstance(value);
        case HandleKind::Gdi:
            return IsLiveGdiObject(value);
        case HandleKind::Icon:
            return s.icons.contains(value);
        case HandleKind::Cursor:
            return value == s.arrowCursor;
        case HandleKind::Accelerators:
            return s.accelerators.contains(value);
    }
    return false;
}

const char* KindName(HandleKind kind) {
    switch (kind) {
        case HandleKind::Window:
            return "window";
        case HandleKind::Instance:
            return "instance";
        case HandleKind::Gdi:
            return "GDI object";
        case HandleKind::Icon:
            return "icon";
        case HandleKind::Cursor:
            return "cursor";
        case HandleKind::Accelerators:
            return "accelerator table";
    }
    return "handle";
}

// After the wrap: the next serial whose token of this kind is not live, trying each serial of the
// range at most once; 0 with a diagnostic when all of them are taken.
std::uintptr_t ReusedHandle(HandleKind kind) {
    SerialRange& r = serials;
    for (std::uintptr_t tries = r.last - r.first + 1; tries > 0; --tries) {
        std::uintptr_t serial = r.next;
        r.next = serial == r.last ? r.first : serial + 1;
        std::uintptr_t value = (serial << 4) | static_cast<std::uintptr_t>(kind);
        if (!HandleInUse(value)) {
            return value;
        }
    }
    LogOnce(std::string("handles:") + KindName(kind),
            std::string("out of handles: every ") + KindName(kind) +
                " handle value is in use; the call that needed one fails");
    return 0;
}

}  // namespace

std::uintptr_t NewHandle(HandleKind kind) {
    // Until the serials run out each handle takes the next one, so no value is ever given twice.
    // On 64-bit builds they never run out and this is all there is. On 32-bit ones (the web
    // build's wasm32) they do after 2^28 handles; from then on a value comes back only once it
    // is dead, and only this branch pays for the check.
    SerialRange& r = serials;
    if (r.wrapped) [[unlikely]] {
        return ReusedHandle(kind);
    }
    std::uintptr_t serial = r.next;
    if (serial == r.last) {
        r.wrapped = true;
        r.next = r.first;
    } else {
        r.next = serial + 1;
    }
    return (serial << 4) | static_cast<std::uintptr_t>(kind);
}

void LimitHandleSerials(std::uintptr_t count) {
    SerialRange& r = serials;
    EndHandleSerialLimit();
    if (r.wrapped) {
        return;  // the full range is spent already; it cannot be narrowed
    }
    r.first = r.next;
    r.last = r.next + std::min(std::max<std::uintptr_t>(count, 1) - 1, kLastSerial - r.next);
    r.limited = true;
}

void EndHandleSerialLimit() {
    SerialRange& r = serials;
    if (!r.limited) {
        return;
    }
    // Every serial up to `last` may have been given; the full range goes on after them.
    if (r.wrapped) {
        r.wrapped = r.last == kLastSerial;
        r.next = r.wrapped ? kFirstSerial : r.last + 1;
    }
    r.first = kFirstSerial;
    r.last = kLastSerial;
    r.limited = false;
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
    EndHandleSerialLimit();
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
