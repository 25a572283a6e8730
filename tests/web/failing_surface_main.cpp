// The browser program with its offscreen surface failing: the renderer's error box appears during
// start-up, and once it is answered the program closes its window and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/backend.h"
#include "platform/core/core.h"
#include "platform/core/state.h"

int main() {
    std::string error;
    if (!kestrin::platform::StartBackend(&error)) {
        std::fprintf(stderr, "failing-surface: cannot start: %s\n", error.c_str());
        std::exit(1);
    }
    kestrin::platform::core::FailDibSections(1);
    char commandLine[] = "";
    std::exit(
        WinMain(kestrin::platform::core::ModuleInstance(), nullptr, commandLine, SW_SHOWDEFAULT));
}
