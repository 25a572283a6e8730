// What the common core shows of itself to backends and their test controls: resetting it,
// reading its counts and diagnostics, and failing surface creation on demand. The program never
// includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrin::platform::core {

// Live GDI objects by kind. Stock objects (a memory DC's default bitmap and font) are not counted.
struct GdiCounts {
    int memoryDcs = 0;  // CreateCompatibleDC, not yet DeleteDC'd
    int windowDcs = 0;  // GetDC (window or screen), not yet ReleaseDC'd
    int paintDcs = 0;   // BeginPaint, not yet EndPaint'd
    int bitmaps = 0;    // CreateDIBSection, not yet DeleteObject'd
    int fonts = 0;      // CreateFontIndirectA, not yet DeleteObject'd
    int Total() const { return memoryDcs + windowDcs + paintDcs + bitmaps + fonts; }
};
GdiCounts LiveGdiObjects();

// Timer resolution requests: what is outstanding, and every call made since the last Reset.
struct TimerCounts {
    int outstanding = 0;  // begins not yet matched by an end
    int begins = 0;       // successful timeBeginPeriod calls
    int ends = 0;         // successful timeEndPeriod calls
    int refused = 0;      // timeBeginPeriod / timeEndPeriod calls answered TIMERR_NOCANDO
};
TimerCounts TimerRequests();

// Forgets every window (without sending it anything), class, queued message, GDI object,
// accelerator, icon and timer request, and the diagnostics; ends LimitHandleSerials; runs
// ResetResources. Handles issued before stay dead: no handle value is issued twice until the
// serials wrap (see LimitHandleSerials), which takes 2^28 handles on a 32-bit build and never
// comes on a 64-bit one. The backend is kept.
void Reset();

// Handle serials run out on 32-bit builds: from then on a handle value comes back once it is
// dead, never while it is live, and a call that needs a handle when all values of its kind are
// live fails as it does when out of memory, with a diagnostic. For tests: the next `count`
// serials (at least 1) become the whole range, so the wrap comes after `count` more handles.
// Reset, or EndHandleSerialLimit, restores the full range after the last serial given out.
void LimitHandleSerials(std::uintptr_t count);
void EndHandleSerialLimit();

// The next `count` CreateDIBSection calls fail (return null) as if memory ran out.
void FailDibSections(int count);

// Every misuse or limitation the core refused since the last Reset, each distinct one once, in
// the order they first happened. Each is also written once to stderr.
std::vector<std::string> Diagnostics();

// The number of live windows (top-level and dialogs).
int LiveWindowCount();

}  // namespace kestrin::platform::core
