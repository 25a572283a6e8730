// The program's start-up: brings the backend up, then runs WinMain and returns its result.
#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/core/state.h"

int main(int argc, char** argv) {
    std::string error;
    if (!kestrin::platform::StartBackend(&error)) {
        std::fprintf(stderr, "%s: cannot start: %s\n", argc > 0 ? argv[0] : "kestrin",
                     error.c_str());
        return 1;
    }
    // The command line as one string of the arguments after the program name.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }
    return WinMain(kestrin::platform::core::ModuleInstance(), nullptr, commandLine.data(),
                   SW_SHOWDEFAULT);
}
