// The program's memory users take their blocks from the general heap:
// the mem_* entry points, dynArray, TempData and the file streams' buffers.
#include <gtest/gtest.h>

#include <string>

#include "framework/allocator.h"
#include "framework/dynArray.h"
#include "framework/memory.h"
#include "framework/streams.h"
#include "game/world/tempData.h"
#include "test_util.h"

namespace {

// Tests take this value before and after each action. Returning to the earlier total shows that
// every block was given back to the general heap.
size_t heap_in_use() { return general_heap().inUseBytes(); }

TEST(MemoryRouting, EntryPointsUseTheGeneralHeap)
{
    const size_t before = heap_in_use();
    void* p = mem_alloc(1000);
    ASSERT_NE(p, nullptr);
    // The heap's own size for a 1000-byte request is the amount expected both for the block and
    // for the rise in in-use bytes, so rounding inside the heap does not break the test.
    EXPECT_EQ(general_heap().chunkSizeOf(p), PageHeap::chunkSizeFor(1000));
    EXPECT_EQ(heap_in_use(), before + PageHeap::chunkSizeFor(1000));
    // The new pointer must hold a chunk sized for 5000 bytes. The old block's release is only
    // checked by the in-use total returning to its start value at the end.
    p = mem_realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(general_heap().chunkSizeOf(p), PageHeap::chunkSizeFor(5000));
    mem_free(p);
    unsigned char* z = static_cast<unsigned char*>(mem_calloc(100, 3));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(z[i], 0);
    // 0x10000 x 0x10001 is 0x100010000 bytes, which does not fit in 32 bits and is over 4 GiB. A
    // null result is expected, not a block.
    EXPECT_EQ(mem_calloc(0x10000, 0x10001), nullptr);
    mem_free(z);
    EXPECT_EQ(heap_in_use(), before);
}

TEST(MemoryRouting, ContainersAndScratchBuffers)
{
    const size_t before = heap_in_use();
    {
        dynArray<int> a;
        for (int i = 0; i < 10000; ++i)
            a.push(i);
        // Only a lower bound is checked, 10000 x 4 = 40000 bytes on a 4-byte int, since the
        // array's chunks may be larger than its contents.
        EXPECT_GE(heap_in_use(), before + 10000 * sizeof(int));
        // 256 x 256 x 4 = 262144 bytes (256 KiB). A block that size is expected to get its own
        // mapping, yet still counts in the heap's totals.
        TempData scratch(256 * 256 * sizeof(float));
        EXPECT_TRUE(general_heap().isDirect(scratch.data)); // a 256 KiB grid has its own mapping
    }
    // Leaving the block scope destroys both the array and the scratch buffer, and in-use bytes
    // must drop back to the start value.
    EXPECT_EQ(heap_in_use(), before);
    char why[256];
    EXPECT_TRUE(general_heap().checkHeap(why, sizeof why)) << why;
}

TEST(MemoryRouting, StreamBuffersComeFromTheHeapAndGoBackOnClose)
{
    ScratchFolder dir;
    const std::string name = dir.file("buffered.bin");
    const size_t before = heap_in_use();
    std::string bytes(100000, 0);
    // Each byte depends on its position and on i >> 8, so data that is lost, doubled or shifted
    // while passing through the buffer fails the comparison below.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 8));
    {
        FileOutputStream out(name.c_str(), "wb");
        // Opening a stream takes exactly one chunk for its buffer and nothing else from the heap.
        EXPECT_EQ(heap_in_use(), before + PageHeap::chunkSizeFor(STREAM_BUFFER_SIZE));
        out.write(bytes.data(), int32_t(bytes.size()));
        EXPECT_TRUE(out.close());
        // close() must give the buffer back even while the stream object is still alive.
        EXPECT_EQ(heap_in_use(), before);
    }
    {
        FileInputStream in(name.c_str(), "rb");
        EXPECT_EQ(heap_in_use(), before + PageHeap::chunkSizeFor(STREAM_BUFFER_SIZE));
        std::string back(bytes.size(), 0);
        in.read_exact(back.data(), int32_t(back.size()));
        EXPECT_EQ(back, bytes);
    } // the destructor closes
    EXPECT_EQ(heap_in_use(), before);
    // A file that does not open takes no buffer.
    FileInputStream missing(dir.file("missing").c_str(), "rb");
    EXPECT_EQ(heap_in_use(), before);
}

} // namespace
