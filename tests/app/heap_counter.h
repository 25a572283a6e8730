// Counts the live heap of a test program: every operator new and delete goes through here to
// malloc and free, adding and taking away the block and the bytes asked for. Include it in exactly
// one source file of a test program; the replacements below are that program's operator new.
//
// Each block carries its requested size in a header in front of it, so the byte count is exact
// and does not depend on how the allocator happened to round a block. The replacements are never
// inlined or cloned, so a tool that replaces operator new and delete itself (valgrind) replaces
// every call alike; the counts then stay at zero and the tool does the checking. The counts cover
// everything C++ allocates in the process: the program, the platform layer and the test's own
// containers, so compare them at moments when the test's own state is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace heapcount {

struct Heap {
    std::int64_t blocks = 0;
    std::int64_t bytes = 0;
    bool operator==(const Heap&) const = default;
};

inline Heap g_live;

inline Heap Live() {
    return g_live;
}

// In front of every block: where malloc's block starts and how much was asked for.
struct Header {
    void* base;
    std::size_t size;
};
constexpr std::size_t kHeaderRoom = 16;  // keeps the default new alignment
static_assert(sizeof(Header) <= kHeaderRoom);

inline void* Take(std::size_t size, std::size_t alignment = kHeaderRoom) {
    const std::size_t room = alignment > kHeaderRoom ? alignment : kHeaderRoom;
    if (size > SIZE_MAX - room - alignment) {
        return nullptr;
    }
    void* base = std::malloc(size + room + (alignment > kHeaderRoom ? alignment : 0));
    if (base == nullptr) {
        return nullptr;
    }
    std::uintptr_t user = reinterpret_cast<std::uintptr_t>(base) + room;
    user = (user + alignment - 1) / alignment * alignment;
    auto* header = reinterpret_cast<Header*>(user - sizeof(Header));
    header->base = base;
    header->size = size;
    g_live.blocks += 1;
    g_live.bytes += static_cast<std::int64_t>(size);
    return reinterpret_cast<void*>(user);
}

inline void Give(void* p) {
    if (p == nullptr) {
        return;
    }
    const auto* header =
        reinterpret_cast<const Header*>(reinterpret_cast<std::uintptr_t>(p) - sizeof(Header));
    g_live.blocks -= 1;
    g_live.bytes -= static_cast<std::int64_t>(header->size);
    std::free(header->base);
}

}  // namespace heapcount

// Neither inlined nor cloned: every call goes to the one exported definition.
#if defined(__clang__)
#define KESTRIN_NOT_INLINED [[gnu::noinline]]
#else
#define KESTRIN_NOT_INLINED [[gnu::noipa]]
#endif

KESTRIN_NOT_INLINED void* operator new(std::size_t size) {
    if (void* p = heapcount::Take(size)) {
        return p;
    }
    throw std::bad_alloc();
}
KESTRIN_NOT_INLINED void* operator new[](std::size_t size) {
    return operator new(size);
}
KESTRIN_NOT_INLINED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heapcount::Take(size);
}
KESTRIN_NOT_INLINED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heapcount::Take(size);
}
KESTRIN_NOT_INLINED void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = heapcount::Take(size, static_cast<std::size_t>(alignment))) {
        return p;
    }
    throw std::bad_alloc();
}
KESTRIN_NOT_INLINED void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
KESTRIN_NOT_INLINED void* operator new(std::size_t size, std::align_val_t alignment,
                                       const std::nothrow_t&) noexcept {
    return heapcount::Take(size, static_cast<std::size_t>(alignment));
}
KESTRIN_NOT_INLINED void* operator new[](std::size_t size, std::align_val_t alignment,
                                         const std::nothrow_t&) noexcept {
    return heapcount::Take(size, static_cast<std::size_t>(alignment));
}
KESTRIN_NOT_INLINED void operator delete(void* p) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete[](void* p) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete(void* p, std::size_t) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete[](void* p, std::size_t) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete(void* p, const std::nothrow_t&) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete[](void* p, const std::nothrow_t&) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete(void* p, std::align_val_t) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete[](void* p, std::align_val_t) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete(void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
    heapcount::Give(p);
}
KESTRIN_NOT_INLINED void operator delete[](void* p, std::align_val_t,
                                           const std::nothrow_t&) noexcept {
    heapcount::Give(p);
}
