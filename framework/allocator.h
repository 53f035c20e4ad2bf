// PageHeap: the general-purpose allocator of both programs, built directly on
// the system's virtual-memory pages (platform/vmem.h).
//
// What it is
//   A boundary-tagged heap. Every chunk starts with a size word whose low bits
//   say whether the chunk and the chunk before it are in use; a free chunk
//   repeats its size at its end, so neighbours can be merged in O(1) on free.
//   Free chunks smaller than 1 KiB sit in exact-size bins (one list per
//   16-byte size step); larger ones sit in 32 tree bins, each a bitwise trie
//   keyed by size, which gives best fit. When a small request splits a larger
//   chunk, the remainder is kept aside as "the victim" and later small
//   requests are carved from it first, so runs of small blocks end up next to
//   each other. Behind everything is the "top", the unused end of the newest
//   segment.
//   Memory comes from the system in segments (multiples of 64 KiB); a new
//   mapping that lands right after the top's segment extends it. Requests
//   from 256 KiB up that the heap cannot serve get a mapping of their own,
//   which the system resizes when the block grows and which goes back to
//   the system as soon as the block is freed. When the top
//   grows past 2 MiB its whole unused 64 KiB granules are given back, and a
//   segment that becomes entirely free is released.
//
// Sizes on this 64-bit platform
//   Size words and links are 8 bytes. An in-use chunk costs one size word
//   (8 bytes): the word in front of the next chunk belongs to the block while
//   it is in use. A free chunk must hold two size words and two links, so
//   the minimum chunk is 32 bytes. A request of n bytes gets a chunk of
//   (n + 8) rounded up to 16, at least 32: 1, 10, 12, 13 and 24 bytes get a
//   32-byte chunk, 25 bytes a 48-byte chunk. Blocks are 16-byte aligned.
//   Requests of 0xFFFFFFC0 bytes or more fail.
//
// What it is not
//   Not thread-safe, by design: both programs have exactly one thread and the
//   heap takes no locks. It does not replace the C library's malloc; only
//   code that calls it (through framework/memory.h) uses it.
//
// Misuse
//   Freeing or reallocating a pointer whose chunk header is damaged, or that
//   is not an in-use block (a double free, a stray pointer) ends the program
//   through the fatal-error path with a message naming the address. After
//   that the heap refuses further work: frees are ignored and allocations
//   return null, so the orderly shutdown cannot walk into the damage.
#pragma once
#include <cstddef>
#include <cstdint>

// Allocation statistics: ten 32-bit counts (values above 4 GiB saturate).
struct HeapInfo {
    uint32_t arena;    // bytes in segments
    uint32_t ordblks;  // free chunks, the top included
    uint32_t smblks;   // always 0
    uint32_t hblks;    // blocks with a mapping of their own
    uint32_t hblkhd;   // bytes in those mappings
    uint32_t usmblks;  // largest footprint so far
    uint32_t fsmblks;  // always 0
    uint32_t uordblks; // bytes in use (footprint minus free bytes)
    uint32_t fordblks; // free bytes, the top and its segment trailer included
    uint32_t keepcost; // size of the top chunk
};

namespace heap_detail {

// A chunk as it sits in memory. prev_size is the size of the chunk before
// while that one is free (for a block with its own mapping: the chunk's
// offset from the mapping's start); size_flags is this chunk's size with the
// flag bits. next_free and prev_free exist only while the chunk is free
// (they overlay the block's first bytes).
struct Chunk {
    size_t prev_size;
    size_t size_flags;
    Chunk* next_free;
    Chunk* prev_free;
};

// A free chunk of 1 KiB or more, as a node of its tree bin. Free chunks of
// equal size form a ring (next_free/prev_free) of which exactly one member
// hangs in the trie; the others only sit in the ring.
struct TreeNode {
    size_t prev_size;
    size_t size_flags;
    TreeNode* next_free;
    TreeNode* prev_free;
    TreeNode* child[2]; // [0]: next size bit clear, [1]: set
    TreeNode* parent;   // null for the root of a bin
    uint32_t bin;       // the tree bin it belongs to
    uint32_t in_trie;   // 0 for ring members that are not the trie node
};

// A range of memory taken from the system; the record itself lives in an
// in-use chunk at the start of the range.
struct Segment {
    char* base;
    size_t size;
    Segment* next;
};

} // namespace heap_detail

class PageHeap {
public:
    static constexpr size_t ALIGNMENT = 16;
    static constexpr size_t SIZE_WORD = sizeof(size_t);
    static constexpr size_t CHUNK_OVERHEAD = SIZE_WORD;
    static constexpr size_t MIN_CHUNK = 32;
    static constexpr size_t MAX_REQUEST = 0xFFFFFFC0u;
    static constexpr size_t DIRECT_THRESHOLD = 0x40000;
    static constexpr size_t TRIM_THRESHOLD = 0x200000;
    static constexpr int SMALL_BIN_COUNT = 64;
    static constexpr int TREE_BIN_COUNT = 32;
    static constexpr size_t MIN_LARGE_CHUNK = size_t(SMALL_BIN_COUNT) * ALIGNMENT; // 1024

    static_assert(MIN_CHUNK >= sizeof(heap_detail::Chunk), "a free chunk holds its links");
    static_assert(MIN_LARGE_CHUNK >= sizeof(heap_detail::TreeNode), "a tree node fits a large chunk");

    constexpr PageHeap() = default;
    // The global heap lives for the whole process and is never torn down,
    // so this does not release anything; call releaseAll() for that.
    ~PageHeap() = default;
    PageHeap(const PageHeap&) = delete;
    PageHeap& operator=(const PageHeap&) = delete;

    // Null on failure (out of memory, or bytes >= MAX_REQUEST). A request of
    // 0 bytes gets a minimum block.
    void* allocate(size_t bytes);
    // Null is ignored.
    void free(void* mem);
    // Null mem allocates. Grows or shrinks in place when the next chunk or
    // the top allows (a block with its own mapping is resized by the
    // system), else allocates, copies and frees. Size 0 shrinks the
    // block to a minimum block (it is not freed). On failure the old block
    // is left untouched and null is returned.
    void* reallocate(void* mem, size_t bytes);
    // count * size zero-filled bytes; null when the product overflows.
    void* allocateZeroed(size_t count, size_t size);
    // A block aligned to alignment (rounded up to a power of two, and to at
    // least 32 when it was not one); alignments up to 16 are plain blocks.
    void* allocateAligned(size_t alignment, size_t bytes);
    // Bytes the caller may use in the block (0 for null).
    size_t usableSize(const void* mem);

    HeapInfo info();
    size_t footprint() const { return footprint_; }
    size_t maxFootprint() const { return max_footprint_; }
    // Footprint minus the top, its segment trailer and every free chunk.
    size_t inUseBytes();
    // Writes the three statistics lines into out (always terminated).
    void formatStats(char* out, size_t cap);
    // The three lines on standard error.
    void printStats();

    // Walks every segment and every bin and checks that the heap is
    // consistent. On a fault returns false with a description in why.
    bool checkHeap(char* why, size_t cap);

    // Returns every segment and every direct mapping to the system and forgets
    // all blocks. For heaps other than the global one (tests, tools).
    void releaseAll();

    // The chunk size a request of bytes gets (the padding rule above).
    static size_t chunkSizeFor(size_t bytes);
    // Questions about one block, for tests and diagnostics.
    size_t chunkSizeOf(const void* mem) const;
    bool isDirect(const void* mem) const;
    size_t topSize() const { return top_size_; }
    int segmentCount() const;
    int directCount() const { return direct_count_; }
    // Off: every new segment is a separate mapping wherever the system puts
    // it (as when the address space after the top's segment is taken), so
    // tests can run the heap in both shapes. On by default.
    void setSegmentAppending(bool on) { append_segments_ = on; }

private:
    using Chunk = heap_detail::Chunk;
    using TreeNode = heap_detail::TreeNode;
    using Segment = heap_detail::Segment;

#define HEAP_HOT [[gnu::always_inline]] inline
    // Set-up and the fatal path.
    [[gnu::cold, gnu::noinline]] void setUp();
    [[noreturn, gnu::cold, gnu::noinline]] void reportCorruption(const char* operation,
                                                                 const void* mem, const char* what);
    size_t fenceWord() const;

    // Allocation, from the cheapest source that fits: the small bins, the
    // victim, the tree bins, the top, the system.
    HEAP_HOT void* allocateChunk(size_t size);
    HEAP_HOT void* takeSmallBinHead(uint32_t bin);
    HEAP_HOT void* splitLargerSmallChunk(size_t size, uint32_t first_bin);
    void* splitSmallestTreeChunk(size_t size);
    void* splitBestTreeFit(size_t size);
    HEAP_HOT void* carveFromVictim(size_t size);
    HEAP_HOT void* carveFromTop(size_t size);
    void* allocateFromSystem(size_t size);
    void* allocateOwnMapping(size_t size);
    bool growTop(size_t size);

    // Free and resize.
    HEAP_HOT void freeChunk(Chunk* p, size_t size);
    void freeTail(Chunk* p, size_t keep, size_t total);
    void* resizeOwnMapping(Chunk* p, size_t size, void* mem);
    void* resizeInPlace(Chunk* p, size_t size, void* mem);

    // Bins.
    HEAP_HOT void binChunk(Chunk* p, size_t size);
    HEAP_HOT void unbinChunk(Chunk* p, size_t size);
    HEAP_HOT void pushSmall(Chunk* p, size_t size);
    HEAP_HOT void removeSmall(Chunk* p, size_t size);
    HEAP_HOT void popSmallHead(Chunk* p, uint32_t bin);
    HEAP_HOT bool linkPlausible(const Chunk* c) const;
    void insertTreeNode(TreeNode* node, size_t size);
    void removeTreeNode(TreeNode* node);
    void replaceVictim(Chunk* p, size_t size);

    // Checks and system memory.
    HEAP_HOT void checkBlockInUse(Chunk* p, const char* operation, const void* mem);
    Segment* segmentStartingAt(Chunk* p);
    void returnSegment(Segment* segment);
    HEAP_HOT bool returnSegmentIfEmpty(Chunk* p, size_t size);
    bool returnSegmentOf(Chunk* p, size_t size);
    void trimTop();
    void noteMapping(const char* base, size_t size);
    void countFreeChunks(size_t& bytes, size_t& chunks);
#undef HEAP_HOT

    bool checkTreeNode(TreeNode* node, uint32_t bin, TreeNode* parent, int depth, uint64_t path,
                       size_t& count, char* why, size_t cap);

    size_t check_value_ = 0;         // tags every fence; 0 until set up
    size_t page_size_ = 0;
    size_t granularity_ = 0;
    uint64_t small_bin_map_ = 0;     // bit i: small bin i is not empty
    uint32_t tree_bin_map_ = 0;      // bit i: tree bin i is not empty
    Chunk* victim_ = nullptr;        // remainder kept aside for small requests
    size_t victim_size_ = 0;         // 0 when there is no victim
    Chunk* top_ = nullptr;
    size_t top_size_ = 0;
    Segment* top_segment_ = nullptr;
    Segment* segments_ = nullptr;
    char* lowest_mapped_ = nullptr;  // lowest and highest address ever mapped,
    char* highest_mapped_ = nullptr; // a cheap bound for pointer checks
    size_t footprint_ = 0;
    size_t max_footprint_ = 0;
    size_t direct_bytes_ = 0;
    int direct_count_ = 0;
    char* next_segment_hint_ = nullptr; // where the next fresh segment is asked for
    bool ready_ = false;             // set up and not broken: the fast paths' one test
    bool broken_ = false;            // corruption was detected
    bool append_segments_ = true;
    const char* operation_ = "allocate"; // the public operation running, for messages
    Chunk small_bins_[SMALL_BIN_COUNT] = {}; // list heads (only the links are used)
    TreeNode* tree_bins_[TREE_BIN_COUNT] = {};
};

// The one heap of the program.
PageHeap& general_heap();
