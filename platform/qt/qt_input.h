// Keyboard input of the Qt backend in the terms the core's messages use.
#pragma once

#include <QString>
#include <string>

#include "platform/platform.h"

namespace kestrin::qt {

// The desktop virtual-key code of a Qt key (Qt::Key), on a US layout for punctuation; 0 for a
// key the program's messages have no code for.
UINT QtVirtualKey(int qtKey);

// The characters of a key event's text as code page 932 bytes, in order, one WM_CHAR each (a
// double-byte character gives its lead byte, then its trail byte). Characters without a CP932
// form and the DEL that some keyboards report for the Delete key are left out.
std::string QtTypedCharacters(const QString& text);

}  // namespace kestrin::qt
