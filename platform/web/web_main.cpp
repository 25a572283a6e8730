// The browser's start-up: brings the backend up, runs WinMain and ends the program with its
// result. Unlike platform/core/main.cpp it leaves through exit(): every Sleep returns to the
// browser and resumes later (Asyncify), so by the time WinMain returns, main's original caller is
// long gone and a plain return would reach nobody. exit() runs the usual clean-up and tells the
// page (Module.onExit) that the program has ended.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/backend.h"
#include "platform/core/state.h"

int main() {
    std::string error;
    if (!kestrin::platform::StartBackend(&error)) {
        std::fprintf(stderr, "kestrin: cannot start: %s\n", error.c_str());
        std::exit(1);
    }
    char commandLine[] = "";
    std::exit(
        WinMain(kestrin::platform::core::ModuleInstance(), nullptr, commandLine, SW_SHOWDEFAULT));
}
