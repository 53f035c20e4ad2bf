// Fuzzes the heap with operation scripts: each 5-byte record allocates,
// frees, reallocates, zero-allocates or aligned-allocates one of 64 slots.
// Block contents are checked before a block is freed or moved, and the whole
// heap is checked after every operation; any fault aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/allocator.h"

namespace {

struct Slot {
    unsigned char* mem;
    size_t size;
    unsigned char tag;
};

inline unsigned char pattern(unsigned char tag, size_t i) { return (unsigned char)(tag + i * 31u); }

template <typename F>
void each_checked_byte(size_t size, F f)
{
    if (size <= 2048) {
        for (size_t i = 0; i < size; ++i)
            f(i);
        return;
    }
    for (size_t i = 0; i < 512; ++i)
        f(i);
    for (size_t i = 512; i < size - 512; i += 4093)
        f(i);
    for (size_t i = size - 512; i < size; ++i)
        f(i);
}

void fill(Slot& s)
{
    each_checked_byte(s.size, [&](size_t i) { s.mem[i] = pattern(s.tag, i); });
}

void expect_intact(const Slot& s, size_t limit)
{
    each_checked_byte(s.size, [&](size_t i) {
        if (i < limit && s.mem[i] != pattern(s.tag, i)) {
            fprintf(stderr, "block of %zu bytes damaged at %zu\n", s.size, i);
            abort();
        }
    });
}

void expect_consistent(PageHeap& heap)
{
    char why[256];
    if (!heap.checkHeap(why, sizeof why)) {
        fprintf(stderr, "heap inconsistent: %s\n", why);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PageHeap heap;
    Slot slots[64] = {};
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const uint8_t* r = data + at;
        Slot& s = slots[r[1] & 63];
        // 20 size bits, shifted down by 0-15 so that small sizes dominate.
        const size_t raw = size_t(r[2]) | size_t(r[3]) << 8 | size_t(r[4] & 0x0F) << 16;
        const size_t n = raw >> (r[4] >> 4);
        const unsigned op = r[0] % 5;
        if (op == 1 || (op == 2 && s.mem)) {
            if (!s.mem)
                continue;
            expect_intact(s, s.size);
            if (op == 1) {
                heap.free(s.mem);
                s = Slot{};
            } else {
                void* p = heap.reallocate(s.mem, n);
                if (!p)
                    abort();
                s.mem = static_cast<unsigned char*>(p);
                expect_intact(s, n < s.size ? n : s.size);
                s.size = n;
                fill(s);
            }
        } else if (!s.mem) {
            void* p = op == 3   ? heap.allocateZeroed(1, n)
                      : op == 4 ? heap.allocateAligned(size_t(1) << (r[0] >> 4), n)
                                : heap.allocate(n);
            if (!p || (uintptr_t(p) & 15))
                abort();
            if (op == 4 && (uintptr_t(p) & ((size_t(1) << (r[0] >> 4)) - 1)))
                abort();
            if (op == 3)
                each_checked_byte(n, [&](size_t i) { if (static_cast<unsigned char*>(p)[i]) abort(); });
            s.mem = static_cast<unsigned char*>(p);
            s.size = n;
            s.tag = r[1];
            fill(s);
        }
        expect_consistent(heap);
    }
    for (Slot& s : slots) {
        if (s.mem) {
            expect_intact(s, s.size);
            heap.free(s.mem);
        }
    }
    expect_consistent(heap);
    // Everything freed: no block is left, and what the heap keeps from the
    // system is at most the unused top it may hold on to.
    if (heap.inUseBytes() != 0 || heap.directCount() != 0 ||
        heap.footprint() > PageHeap::TRIM_THRESHOLD + 0x20000)
        abort();
    return 0;
}
