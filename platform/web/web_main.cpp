// The browser's start-up: RunProgram (backend.h) with an empty command line, and the program ends
// with its result. It leaves through exit(), not a return: every Sleep returns to the browser and
// resumes later (Asyncify), so by the time WinMain returns, main's original caller is long gone
// and a plain return would reach nobody. exit() runs the usual clean-up and tells the page
// (Module.onExit) that the program has ended.
#include <cstdlib>

#include "platform/backend.h"

int main() {
    std::exit(kestrin::platform::RunProgram(WinMain, "kestrin", ""));
}
