// Sleeps 1 ms at a time for the given seconds and does nothing else, the way the platform's
// Sleep does (std::this_thread::sleep_for): the CPU this takes is the floor under any program
// whose loop polls with 1 ms sleeps. bench/running_program.py measures it beside the demo.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    char* end = nullptr;
    errno = 0;
    const double seconds = argc == 2 ? std::strtod(argv[1], &end) : 0.0;
    if (argc != 2 || errno != 0 || end == argv[1] || *end != '\0' || !(seconds > 0.0) ||
        seconds > 3600.0) {
        std::fprintf(stderr, "usage: %s SECONDS   (above 0, at most 3600)\n", argv[0]);
        return 2;
    }
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
