// The one header the program includes for the window, graphics and timer operations it calls.
//
// On Windows these are the system's own (USER, GDI and the multimedia timer); everywhere else they
// are our layer of the same names (platform/layer_api.h). The program's sources use only what both
// offer, so they build unchanged for either.
#pragma once

#ifdef _WIN32
// No min/max macros (they break std::min and numeric_limits<>::max), and only the core headers;
// the multimedia timer is then included on its own.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: mmsystem.h builds on its types.
#include <mmsystem.h>
// Left over from 16-bit pointers, the headers define near and far as nothing; both are ordinary
// names in our code (depth limits, test cases), and the headers are done with them by now.
#undef near
#undef far
#else
#include "platform/layer_api.h"
#endif
