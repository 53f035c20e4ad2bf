// Random-operation stress of the page-backed heap: mixed allocate, zero-filled
// and aligned allocate, free and reallocate with sizes from 1 byte to 1 MiB,
// every block's contents checked before it is freed or moved, and a full
// consistency walk of the heap after every thousand operations.
//
// The number of operations is OSTRELUND_HEAP_STRESS_OPS (default 2 000 000);
// the run under Valgrind uses fewer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/allocator.h"

namespace {

struct Slot {
    unsigned char* mem = nullptr;
    size_t size = 0;
    uint8_t tag = 0; // seed of the slot's byte pattern
};

// Sizes spread evenly over the orders of magnitude from 1 byte to 1 MiB.
size_t random_size(uint64_t& state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double u = double(state >> 11) * (1.0 / 9007199254740992.0);
    const size_t s = size_t(std::exp2(u * 20.0));
    return s < 1 ? 1 : (s > (size_t(1) << 20) ? (size_t(1) << 20) : s);
}

uint64_t next_random(uint64_t& state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

inline unsigned char pattern(uint8_t tag, size_t i)
{
    return static_cast<unsigned char>(tag + i * 131u + (i >> 9));
}

// The bytes that carry a pattern: all of a block up to 4 KiB, else its first
// and last KiB and one byte every 12 KiB in between (sparse, so that large
// blocks do not fault in every page).
template <typename F>
void for_pattern_bytes(size_t size, F&& f)
{
    if (size <= 4096) {
        for (size_t i = 0; i < size; ++i)
            f(i);
        return;
    }
    for (size_t i = 0; i < 1024; ++i)
        f(i);
    for (size_t i = 1024; i < size - 1024; i += 12289)
        f(i);
    for (size_t i = size - 1024; i < size; ++i)
        f(i);
}

void fill(Slot& s)
{
    for_pattern_bytes(s.size, [&](size_t i) { s.mem[i] = pattern(s.tag, i); });
}

// Index of the first byte (below limit) that lost its pattern, or SIZE_MAX.
size_t first_damaged(const Slot& s, size_t limit)
{
    size_t bad = SIZE_MAX;
    for_pattern_bytes(s.size, [&](size_t i) {
        if (i < limit && bad == SIZE_MAX && s.mem[i] != pattern(s.tag, i))
            bad = i;
    });
    return bad;
}

long stress_operations()
{
    const char* v = getenv("OSTRELUND_HEAP_STRESS_OPS");
    const long n = v ? strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : 2000000;
}

// Run with segments that grow in place (the usual shape) and with every
// segment a separate mapping.
class HeapStress : public ::testing::TestWithParam<bool> {};

TEST_P(HeapStress, RandomOperationsKeepContentsAndConsistency)
{
    PageHeap heap;
    heap.setSegmentAppending(GetParam());
    std::vector<Slot> slots(384);
    uint64_t rng = 0x2545F4914F6CDD1Dull;
    const long ops = stress_operations();
    char why[256];
    long allocs = 0, frees = 0, reallocs = 0, moved = 0;

    for (long op = 1; op <= ops; ++op) {
        Slot& s = slots[next_random(rng) % slots.size()];
        const uint64_t choice = next_random(rng) % 100;
        if (!s.mem) {
            const size_t size = random_size(rng);
            void* p;
            if (choice < 80) {
                p = heap.allocate(size);
            } else if (choice < 90) {
                p = heap.allocateZeroed(1, size);
                ASSERT_NE(p, nullptr);
                const unsigned char* z = static_cast<unsigned char*>(p);
                for (size_t i = 0; i < size; i += (size < 4096 ? 1 : 509))
                    ASSERT_EQ(z[i], 0) << "zero-filled block of " << size << " at " << i;
            } else {
                const size_t alignment = size_t(32) << (next_random(rng) % 9);
                p = heap.allocateAligned(alignment, size);
                ASSERT_EQ(uintptr_t(p) % alignment, 0u);
            }
            ASSERT_NE(p, nullptr) << "op " << op << ": allocation of " << size;
            ASSERT_EQ(uintptr_t(p) % 16, 0u);
            ASSERT_GE(heap.usableSize(p), size);
            s.mem = static_cast<unsigned char*>(p);
            s.size = size;
            s.tag = uint8_t(next_random(rng));
            fill(s);
            ++allocs;
        } else if (choice < 55) {
            ASSERT_EQ(first_damaged(s, s.size), SIZE_MAX) << "op " << op << ": block of " << s.size;
            heap.free(s.mem);
            s = Slot{};
            ++frees;
        } else {
            ASSERT_EQ(first_damaged(s, s.size), SIZE_MAX) << "op " << op << ": block of " << s.size;
            const size_t size = random_size(rng);
            void* p = heap.reallocate(s.mem, size);
            ASSERT_NE(p, nullptr) << "op " << op << ": reallocation to " << size;
            ASSERT_EQ(uintptr_t(p) % 16, 0u);
            moved += p != s.mem;
            const size_t kept = size < s.size ? size : s.size;
            s.mem = static_cast<unsigned char*>(p);
            ASSERT_EQ(first_damaged(s, kept), SIZE_MAX)
                << "op " << op << ": reallocation from " << s.size << " to " << size;
            s.size = size;
            fill(s);
            ++reallocs;
        }
        if (op % 1000 == 0) {
            ASSERT_TRUE(heap.checkHeap(why, sizeof why)) << "after op " << op << ": " << why;
        }
    }

    for (Slot& s : slots) {
        if (s.mem) {
            ASSERT_EQ(first_damaged(s, s.size), SIZE_MAX);
            heap.free(s.mem);
        }
    }
    ASSERT_TRUE(heap.checkHeap(why, sizeof why)) << why;
    EXPECT_EQ(heap.directCount(), 0);
    EXPECT_EQ(heap.inUseBytes(), 0u);
    EXPECT_LE(heap.footprint(), PageHeap::TRIM_THRESHOLD + 0x10000);
    EXPECT_GT(allocs, ops / 4);
    EXPECT_GT(frees, ops / 8);
    EXPECT_GT(reallocs, ops / 8);
    EXPECT_GT(moved, 0);
    heap.releaseAll();
}

INSTANTIATE_TEST_SUITE_P(Segments, HeapStress, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Appended" : "Separate");
                         });

} // namespace
