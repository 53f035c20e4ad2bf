// The page-backed heap: chunk sizes, alignment, mapped blocks, zero-filled
// and aligned allocation, reallocation in place and by moving, merging of
// free neighbours, giving memory back, statistics, and the fatal reports of
// damaged headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/allocator.h"
#include "framework/log.h"
#include "test_util.h"

namespace {

// A heap of its own for each test, checked and returned to the system at
// the end.
class Heap : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override
    {
        expect_consistent();
        heap.releaseAll();
    }
    void expect_consistent()
    {
        char why[256];
        EXPECT_TRUE(heap.checkHeap(why, sizeof why)) << why;
    }
    PageHeap heap;
};

// Whether any mapping of this process covers address (from /proc/self/maps).
bool address_mapped(const void* address)
{
    const std::string maps = read_file("/proc/self/maps");
    const uintptr_t a = uintptr_t(address);
    size_t pos = 0;
    while (pos < maps.size()) {
        unsigned long long lo = 0, hi = 0;
        if (sscanf(maps.c_str() + pos, "%llx-%llx", &lo, &hi) == 2 && a >= lo && a < hi)
            return true;
        pos = maps.find('\n', pos);
        if (pos == std::string::npos)
            break;
        ++pos;
    }
    return false;
}

// ---------------------------------------------------------------- sizes

TEST_F(Heap, ChunkSizesFollowThePaddingRule)
{
    // One 8-byte size word of overhead, 16-byte steps, 32-byte minimum
    // (a free chunk holds two size words and two links).
    struct Case {
        size_t request, chunk;
    } cases[] = {{0, 32},   {1, 32},     {10, 32},    {12, 32},     {13, 32},
                 {24, 32},  {25, 48},    {40, 48},    {41, 64},     {500, 512},
                 {504, 512}, {505, 528}, {1016, 1024}, {4096, 4112}, {100000, 100016}};
    for (const Case& c : cases) {
        EXPECT_EQ(PageHeap::chunkSizeFor(c.request), c.chunk) << c.request;
        void* p = heap.allocate(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.chunkSizeOf(p), c.chunk) << c.request;
        EXPECT_EQ(heap.usableSize(p), c.chunk - PageHeap::CHUNK_OVERHEAD);
        // The whole usable size is the caller's: writing it must not touch
        // any boundary tag.
        memset(p, 0xEE, heap.usableSize(p));
        expect_consistent();
    }
}

TEST_F(Heap, EveryBlockIs16ByteAligned)
{
    std::vector<void*> blocks;
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1664525u + 1013904223u;
        const size_t size = (i % 100 == 0) ? 300000 + (x >> 20) : (x >> 22);
        void* p = heap.allocate(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % 16, 0u) << size;
        blocks.push_back(p);
        if (x & 0x100) {
            heap.free(blocks[x % blocks.size()]);
            blocks[x % blocks.size()] = blocks.back();
            blocks.pop_back();
        }
    }
    for (void* p : blocks)
        heap.free(p);
}

TEST_F(Heap, RequestsOfFourGigabytesFail)
{
    EXPECT_EQ(heap.allocate(PageHeap::MAX_REQUEST), nullptr);
    EXPECT_EQ(heap.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap.allocateAligned(64, SIZE_MAX - 10), nullptr);
    EXPECT_EQ(heap.allocateAligned(SIZE_MAX / 2 + 1, 10), nullptr);
    void* p = heap.allocate(100);
    ASSERT_NE(p, nullptr);
    memset(p, 7, 100);
    EXPECT_EQ(heap.reallocate(p, SIZE_MAX), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[99], 7); // the old block is untouched
    heap.free(p);
}

// ---------------------------------------------------------------- mapped blocks

TEST_F(Heap, LargeBlockHasItsOwnMappingAndGoesBackWhenFreed)
{
    char* p = static_cast<char*>(heap.allocate(300000));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(heap.isDirect(p));
    EXPECT_EQ(heap.directCount(), 1);
    EXPECT_EQ(heap.segmentCount(), 0);
    EXPECT_GE(heap.footprint(), 300000u);
    EXPECT_LT(heap.footprint(), 300000u + 8192u);
    EXPECT_EQ(heap.info().hblks, 1u);
    EXPECT_EQ(heap.info().hblkhd, heap.footprint());
    EXPECT_EQ(heap.inUseBytes(), heap.footprint());
    memset(p, 1, heap.usableSize(p));
    EXPECT_TRUE(address_mapped(p + 150000));
    expect_consistent();

    heap.free(p);
    EXPECT_EQ(heap.directCount(), 0);
    EXPECT_EQ(heap.footprint(), 0u);
    EXPECT_FALSE(address_mapped(p + 150000));
    EXPECT_GE(heap.maxFootprint(), 300000u);
}

TEST_F(Heap, ZeroFilledAllocation)
{
    // The product overflows 32 bits and exceeds the largest request.
    EXPECT_EQ(heap.allocateZeroed(0x10000, 0x10001), nullptr);
    // The product overflows the word itself.
    EXPECT_EQ(heap.allocateZeroed(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(heap.allocateZeroed(3, SIZE_MAX / 2), nullptr);

    // Memory that is handed out again comes back zeroed.
    unsigned char* dirty = static_cast<unsigned char*>(heap.allocate(4000));
    memset(dirty, 0xAB, 4000);
    heap.free(dirty);
    for (size_t n : {size_t(4000), size_t(40), size_t(0x10000) * 8}) {
        unsigned char* z = static_cast<unsigned char*>(heap.allocateZeroed(n / 8, 8));
        ASSERT_NE(z, nullptr);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(z[i], 0) << n << " at " << i;
        heap.free(z);
    }
    void* empty = heap.allocateZeroed(0, 100);
    EXPECT_NE(empty, nullptr);
    heap.free(empty);
}

TEST_F(Heap, AlignedAllocation)
{
    struct Case {
        size_t asked, effective;
    } cases[] = {{1, 16}, {16, 16}, {24, 32}, {32, 32}, {48, 64}, {100, 128},
                 {4096, 4096}, {65536, 65536}};
    std::vector<void*> blocks;
    for (const Case& c : cases) {
        for (size_t size : {size_t(1), size_t(1000), size_t(300000)}) {
            char* p = static_cast<char*>(heap.allocateAligned(c.asked, size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(uintptr_t(p) % c.effective, 0u) << c.asked << " " << size;
            EXPECT_GE(heap.usableSize(p), size);
            memset(p, 0x5A, heap.usableSize(p));
            blocks.push_back(p);
            expect_consistent();
        }
    }
    for (void* p : blocks)
        heap.free(p);
    EXPECT_EQ(heap.directCount(), 0);
}

// ---------------------------------------------------------------- reallocation

TEST_F(Heap, ReallocateGrowsIntoTheTopInPlace)
{
    char* p = static_cast<char*>(heap.allocate(100));
    ASSERT_NE(p, nullptr);
    memset(p, 'a', 100);
    const size_t top_before = heap.topSize();
    char* q = static_cast<char*>(heap.reallocate(p, 20000));
    EXPECT_EQ(q, p);
    EXPECT_EQ(heap.topSize(), top_before - (PageHeap::chunkSizeFor(20000) - PageHeap::chunkSizeFor(100)));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q[i], 'a');
    // Shrinking gives the tail back to the top, also in place.
    EXPECT_EQ(heap.reallocate(q, 50), q);
    EXPECT_EQ(heap.topSize(), top_before + PageHeap::chunkSizeFor(100) - PageHeap::chunkSizeFor(50));
    heap.free(q);
}

TEST_F(Heap, ReallocateMovesWhenTheNextChunkIsInUse)
{
    char* p = static_cast<char*>(heap.allocate(100));
    char* blocker = static_cast<char*>(heap.allocate(100));
    ASSERT_TRUE(p && blocker);
    for (int i = 0; i < 100; ++i)
        p[i] = char(i);
    char* q = static_cast<char*>(heap.reallocate(p, 1000));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q[i], char(i));
    // The old place is free again and serves the next request of its size.
    void* again = heap.allocate(100);
    EXPECT_EQ(again, p);
    heap.free(again);
    heap.free(q);
    heap.free(blocker);
}

TEST_F(Heap, ReallocateUsesAFreeNextChunk)
{
    char* p = static_cast<char*>(heap.allocate(200));
    char* next = static_cast<char*>(heap.allocate(2000));
    char* blocker = static_cast<char*>(heap.allocate(100));
    ASSERT_TRUE(p && next && blocker);
    memset(p, 'x', 200);
    heap.free(next);
    char* q = static_cast<char*>(heap.reallocate(p, 1500));
    EXPECT_EQ(q, p);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(q[i], 'x');
    expect_consistent();
    heap.free(q);
    heap.free(blocker);
}

TEST_F(Heap, ReallocateEdgeCases)
{
    // Null allocates; size 0 keeps a minimum block.
    void* p = heap.reallocate(nullptr, 100);
    ASSERT_NE(p, nullptr);
    void* q = heap.reallocate(p, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(heap.chunkSizeOf(q), PageHeap::MIN_CHUNK);
    // A mapped block that shrinks a little stays; one that grows or shrinks
    // a lot moves.
    char* big = static_cast<char*>(heap.allocate(400000));
    ASSERT_TRUE(heap.isDirect(big));
    big[0] = 'b';
    big[389999] = 'e';
    EXPECT_EQ(heap.reallocate(big, 390000), big);
    char* bigger = static_cast<char*>(heap.reallocate(big, 800000));
    ASSERT_NE(bigger, nullptr);
    EXPECT_TRUE(heap.isDirect(bigger));
    EXPECT_EQ(bigger[0], 'b');
    EXPECT_EQ(bigger[389999], 'e');
    char* small = static_cast<char*>(heap.reallocate(bigger, 10));
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(heap.isDirect(small));
    EXPECT_EQ(small[0], 'b');
    EXPECT_EQ(heap.directCount(), 0);
    heap.free(small);
    heap.free(q);
    heap.free(nullptr);
}

// ---------------------------------------------------------------- merging and giving back

TEST_F(Heap, FreedNeighboursMerge)
{
    char* a = static_cast<char*>(heap.allocate(1000));
    char* b = static_cast<char*>(heap.allocate(2000));
    char* c = static_cast<char*>(heap.allocate(3000));
    char* guard = static_cast<char*>(heap.allocate(10));
    ASSERT_TRUE(a && b && c && guard);
    const size_t total = heap.chunkSizeOf(a) + heap.chunkSizeOf(b) + heap.chunkSizeOf(c);
    const uint32_t free_before = heap.info().ordblks;

    heap.free(a);
    heap.free(c);
    EXPECT_EQ(heap.info().ordblks, free_before + 2);
    heap.free(b); // joins both neighbours
    EXPECT_EQ(heap.info().ordblks, free_before + 1);
    expect_consistent();

    // The merged chunk serves a request of the three sizes together.
    char* all = static_cast<char*>(heap.allocate(total - PageHeap::CHUNK_OVERHEAD));
    EXPECT_EQ(all, a);
    heap.free(all);

    // A chunk freed next to the top joins the top.
    const size_t top = heap.topSize();
    heap.free(guard);
    EXPECT_EQ(heap.topSize(), top + total + PageHeap::chunkSizeFor(10));
}

TEST_F(Heap, UnusedMemoryGoesBackToTheSystem)
{
    // Blocks just under the mapping threshold come from segments.
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
        void* p = heap.allocate(200000);
        ASSERT_NE(p, nullptr);
        ASSERT_FALSE(heap.isDirect(p));
        memset(p, i, 200000);
        blocks.push_back(p);
    }
    const size_t peak = heap.footprint();
    EXPECT_GE(peak, 40u * 200000u);
    expect_consistent();
    for (size_t i = 0; i < blocks.size(); ++i) {
        heap.free(blocks[(i * 7) % blocks.size()]);
        expect_consistent();
    }
    // At most the 2 MiB trim threshold (plus a granule) stays.
    EXPECT_LE(heap.footprint(), PageHeap::TRIM_THRESHOLD + 0x10000);
    EXPECT_LE(heap.topSize(), PageHeap::TRIM_THRESHOLD);
    EXPECT_EQ(heap.maxFootprint(), peak);
    EXPECT_EQ(heap.inUseBytes(), 0u);
}

TEST_F(Heap, TopAbove2MiBIsTrimmed)
{
    // Grow one segment to several MiB through many small blocks, then free
    // them all into the top.
    std::vector<void*> blocks;
    while (heap.footprint() < 6u << 20) {
        void* p = heap.allocate(60000);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        heap.free(*it);
    EXPECT_LE(heap.topSize(), PageHeap::TRIM_THRESHOLD);
    EXPECT_LE(heap.footprint(), PageHeap::TRIM_THRESHOLD + 0x10000);
    EXPECT_EQ(heap.inUseBytes(), 0u);
}

// ---------------------------------------------------------------- statistics

TEST_F(Heap, FreshHeapPrintsThreeZeroCounts)
{
    char text[256];
    heap.formatStats(text, sizeof text);
    EXPECT_STREQ(text,
                 "max system bytes =          0\n"
                 "system bytes     =          0\n"
                 "in use bytes     =          0\n");
    testing::internal::CaptureStderr();
    heap.printStats();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(text));
    const HeapInfo info = heap.info();
    EXPECT_EQ(info.arena, 0u);
    EXPECT_EQ(info.uordblks, 0u);
    EXPECT_EQ(info.usmblks, 0u);
}

TEST_F(Heap, StatisticsAddUp)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i)
        blocks.push_back(heap.allocate(size_t(i) * 97 + 1));
    blocks.push_back(heap.allocate(500000));
    for (int i = 0; i < 200; i += 3)
        heap.free(blocks[size_t(i)]);
    const HeapInfo info = heap.info();
    EXPECT_EQ(size_t(info.arena) + info.hblkhd, heap.footprint());
    EXPECT_EQ(size_t(info.uordblks) + info.fordblks, heap.footprint());
    EXPECT_EQ(info.uordblks, heap.inUseBytes());
    EXPECT_EQ(info.hblks, 1u);
    EXPECT_EQ(info.keepcost, heap.topSize());
    EXPECT_GE(info.usmblks, heap.footprint());

    char text[256];
    heap.formatStats(text, sizeof text);
    unsigned long maxsys = 0, sys = 0, used = 0;
    ASSERT_EQ(sscanf(text, "max system bytes = %lu\nsystem bytes     = %lu\nin use bytes     = %lu", &maxsys,
                     &sys, &used),
              3);
    EXPECT_EQ(sys, heap.footprint());
    EXPECT_EQ(used, heap.inUseBytes());
    for (int i = 0; i < 200; ++i)
        if (i % 3)
            heap.free(blocks[size_t(i)]);
    heap.free(blocks.back());
}

// ---------------------------------------------------------------- damage

// Each case damages a heap in a child process and frees or reallocates.
void free_twice()
{
    PageHeap h;
    void* p = h.allocate(64);
    h.allocate(64);
    h.free(p);
    h.free(p);
}

void damaged_size_word()
{
    PageHeap h;
    char* p = static_cast<char*>(h.allocate(64));
    h.allocate(64);
    reinterpret_cast<size_t*>(p)[-1] = 0x7FFFFFF3; // the block's own size word
    h.free(p);
}

void overrun_into_next_header()
{
    PageHeap h;
    char* p = static_cast<char*>(h.allocate(40));
    char* q = static_cast<char*>(h.allocate(40));
    memset(p, 0, size_t(q - p)); // runs over q's size word
    h.reallocate(q, 100);
}

void stray_pointer()
{
    PageHeap h;
    h.allocate(10);
    alignas(16) char on_stack[64] = {};
    h.free(on_stack + 16);
}

void damaged_mapped_fence()
{
    PageHeap h;
    char* p = static_cast<char*>(h.allocate(300000));
    memset(p, 0x11, h.usableSize(p) + 8); // one word past the end of the block
    h.free(p);
}

void pointer_into_a_block()
{
    PageHeap h;
    char* p = static_cast<char*>(h.allocate(1000));
    h.allocate(1000);
    h.free(p + 16);
}

TEST_F(Heap, DamageEndsTheProgramWithAClearMessage)
{
    struct Case {
        void (*run)();
        const char* message;
    } cases[] = {
        {free_twice, "heap corruption detected in free\\(0x[0-9a-f]+\\): block is not in use \\(freed twice\\?\\)"},
        {damaged_size_word, "heap corruption detected in free\\(0x[0-9a-f]+\\): chunk size word damaged"},
        {overrun_into_next_header, "heap corruption detected in reallocate\\(0x[0-9a-f]+\\): "},
        {stray_pointer, "heap corruption detected in free\\(0x[0-9a-f]+\\): not a block of this heap"},
        {damaged_mapped_fence, "heap corruption detected in free\\(0x[0-9a-f]+\\): chunk header or fence of a mapped block damaged"},
        {pointer_into_a_block, "heap corruption detected in free\\(0x[0-9a-f]+\\): "},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(100), c.message);
}

PageHeap* broken_heap = nullptr;
void* kept_block = nullptr;

void shutdown_using_the_broken_heap()
{
    // What a program's shutdown does after the report: it frees and may
    // allocate again. Neither may touch the damage.
    broken_heap->free(kept_block);
    void* p = broken_heap->allocate(10);
    fprintf(stderr, "shutdown done, allocation %s\n", p ? "served" : "refused");
}

TEST_F(Heap, ShutdownAfterDamageDoesNotTouchTheHeap)
{
    EXPECT_EXIT(
        {
            static PageHeap h;
            broken_heap = &h;
            kept_block = h.allocate(100);
            void* p = h.allocate(100);
            set_fatal_shutdown(shutdown_using_the_broken_heap);
            h.free(p);
            h.free(p);
        },
        ::testing::ExitedWithCode(100), "freed twice(.|\n)*shutdown done, allocation refused");
}

} // namespace
