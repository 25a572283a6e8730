// The program's start-up: the arguments after the program name as one command line, then
// RunProgram (backend.h), whose result is the exit status.
#include <string>

#include "platform/backend.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += argv[i];
    }
    return kestrin::platform::RunProgram(WinMain, argc > 0 ? argv[0] : "kestrin", commandLine);
}
