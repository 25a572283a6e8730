// RunProgram (backend.h): the start-up every main shares.
#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/core/state.h"

namespace kestrin::platform {

int RunProgram(ProgramEntry entry, const char* programName, const std::string& commandLine) {
    std::string error;
    if (!StartBackend(&error)) {
        std::fprintf(stderr, "%s: cannot start: %s\n", programName, error.c_str());
        return 1;
    }
    // WinMain may write into its command line, as on the desktop: it gets a copy.
    std::string line = commandLine;
    return entry(core::ModuleInstance(), nullptr, line.data(), SW_SHOWDEFAULT);
}

}  // namespace kestrin::platform
