// Preloaded into a test program: pthread_create succeeds for the first N calls
// (KESTRIN_THREADS_ALLOWED, default unlimited) and then fails with EAGAIN, as it does when the
// address space or the thread limit is used up.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long AllowedAtStart() {
    const char* allowed = std::getenv("KESTRIN_THREADS_ALLOWED");
    return allowed != nullptr ? std::atol(allowed) : -1;  // -1: unlimited
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<long> left{AllowedAtStart()};
    if (real == nullptr) {
        return EAGAIN;
    }
    long now = left.load();
    while (now >= 0) {
        if (now == 0) {
            return EAGAIN;
        }
        if (left.compare_exchange_weak(now, now - 1)) {
            break;
        }
    }
    return real(thread, attributes, start, argument);
}
