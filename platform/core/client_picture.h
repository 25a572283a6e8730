// A window's client picture: clientWidth × clientHeight pixels, 0x00RRGGBB, rows top-down and
// clientWidth apart, which GDI and painting draw into and the backend shows. client_picture.cpp
// alone makes it, tells the backend before it changes, and presents it; gdi.cpp and paint.cpp call
// down into it and never into each other for it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kestrin::platform::core {

struct WindowRecord;

// Gives a window whose native window the backend has just made its picture: the memory the
// backend offers (Backend::ClientPictureMemory), else the core's own, zeroed. Made once and never
// moved, since the backend may read it between presents. None for an empty client area.
void AllocateClientPicture(WindowRecord& window);

// The window's pixels where they are, for reading or for a caller that calls
// BeginClientPictureChange before it writes: null for no such window or an empty picture.
std::uint32_t* ClientPicturePixels(HWND window);

// The window's pixels, about to be changed: the backend has finished any read of them it still
// had under way. Null for no such window or an empty picture.
std::uint32_t* BeginClientPictureChange(HWND window);

// Shows the picture as it is now (dialogs have none of their own to show).
void PresentClientPicture(HWND window);

}  // namespace kestrin::platform::core
