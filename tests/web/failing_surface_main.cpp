// The browser program with its offscreen surface failing: the renderer's error box appears during
// start-up, and once it is answered the program closes its window and ends.
#include <cstdlib>

#include "platform/backend.h"
#include "platform/core/core.h"

int main() {
    kestrin::platform::core::FailDibSections(1);
    std::exit(kestrin::platform::RunProgram(WinMain, "failing-surface", ""));
}
