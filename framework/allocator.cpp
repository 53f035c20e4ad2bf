// The page-backed general heap: chunk layout, bins, the victim, the top,
// segments and blocks with their own mapping. See allocator.h for the
// overall design.
//
// Sections: chunk layout -- set-up -- bins -- allocation -- free --
// reallocation -- system memory -- statistics -- consistency check.
#include "framework/allocator.h"

#include <cstdio>
#include <cstring>

#include "framework/log.h"
#include "platform/clock.h"
#include "platform/vmem.h"

using heap_detail::Chunk;
using heap_detail::Segment;
using heap_detail::TreeNode;

// ================================================================ chunk layout
//
// A chunk at address p:
//   p + 0   prev_size   size of the previous chunk while that one is free
//   p + 8   size_flags  size | OWN_MAPPING | IN_USE | PREV_IN_USE
//   p + 16  the block handed out (or the free-list links while free)
// The block of an in-use chunk of size s runs to p + s + 8: it owns the
// prev_size word of the next chunk, which only means something while this
// chunk is free.
//
// A segment from the system:
//   [record chunk: in use, holds the Segment][chunks ...][top][fence]
// The fence is a 16-byte in-use chunk header whose size word carries the
// heap's check value, so a walk or a damaged size that runs into it is
// noticed.
//
// A block with its own mapping (from 256 KiB):
//   [offset padding][chunk: OWN_MAPPING | IN_USE][fence]
// prev_size holds the offset of the chunk from the mapping's start (non-zero
// only for over-aligned blocks).

namespace {

constexpr size_t PREV_IN_USE = 1; // the chunk before this one is in use
constexpr size_t IN_USE = 2;      // this chunk is in use
constexpr size_t OWN_MAPPING = 4; // this chunk has a mapping of its own
constexpr size_t FLAG_BITS = 15;
constexpr size_t HEADER = 2 * sizeof(size_t); // chunk start to block start
constexpr size_t ALIGN_MASK = PageHeap::ALIGNMENT - 1;
constexpr size_t FENCE = HEADER;
constexpr size_t RECORD_CHUNK = (HEADER + sizeof(Segment) + ALIGN_MASK) & ~ALIGN_MASK;
// Space a segment spends on its own bookkeeping: the record and the fence.
constexpr size_t SEGMENT_OVERHEAD = RECORD_CHUNK + FENCE;
// Address space left free above a fresh segment so later segments can be
// appended to it: the system hands out mappings from the top downward, so
// without this gap the space right after a segment is usually taken.
constexpr size_t SEGMENT_HEADROOM = sizeof(void*) >= 8 ? (size_t(1) << 30) : 0;

static_assert(HEADER % PageHeap::ALIGNMENT == 0, "chunk headers keep blocks aligned");
static_assert(PageHeap::CHUNK_OVERHEAD == sizeof(size_t), "one size word per in-use chunk");

inline size_t chunk_size(const Chunk* p) { return p->size_flags & ~FLAG_BITS; }
inline size_t chunk_size(const TreeNode* p) { return p->size_flags & ~FLAG_BITS; }
inline bool in_use(const Chunk* p) { return p->size_flags & IN_USE; }
inline bool prev_in_use(const Chunk* p) { return p->size_flags & PREV_IN_USE; }
inline bool has_own_mapping(const Chunk* p) { return p->size_flags & OWN_MAPPING; }

inline Chunk* chunk_at(void* base, size_t offset)
{
    return reinterpret_cast<Chunk*>(static_cast<char*>(base) + offset);
}
inline Chunk* chunk_before(void* base, size_t offset)
{
    return reinterpret_cast<Chunk*>(static_cast<char*>(base) - offset);
}
inline Chunk* chunk_of_block(const void* mem)
{
    return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(mem)) - HEADER);
}
inline void* block_of(Chunk* p) { return reinterpret_cast<char*>(p) + HEADER; }
inline Chunk* as_chunk(TreeNode* node) { return reinterpret_cast<Chunk*>(node); }
inline TreeNode* as_tree_node(Chunk* p) { return reinterpret_cast<TreeNode*>(p); }

// Header of an in-use chunk that follows an in-use chunk. The chunk after
// it is not told (the caller knows it already has PREV_IN_USE).
inline void set_in_use_header(Chunk* p, size_t size) { p->size_flags = size | PREV_IN_USE | IN_USE; }
// Marks p in use and tells the chunk after it.
inline void mark_in_use(Chunk* p, size_t size)
{
    set_in_use_header(p, size);
    chunk_at(p, size)->size_flags |= PREV_IN_USE;
}
// Marks p free: its size in its header and as the boundary tag in front of
// the chunk after it. That chunk's PREV_IN_USE bit is left as it is.
inline void mark_free(Chunk* p, size_t size)
{
    p->size_flags = size | PREV_IN_USE;
    chunk_at(p, size)->prev_size = size;
}
// Marks p free when the chunk after it (next) is in use and must learn it.
inline void mark_free_before_in_use(Chunk* p, size_t size, Chunk* next)
{
    next->size_flags &= ~PREV_IN_USE;
    mark_free(p, size);
}

// Resizes in-use chunk p, keeping what it knows about the chunk before it.
inline void set_in_use_size(Chunk* p, size_t size)
{
    p->size_flags = size | (p->size_flags & PREV_IN_USE) | IN_USE;
}
// Puts the first `size` bytes of free chunk p (of `have` bytes, its previous
// chunk in use) in use. Returns the free rest, or null when the rest would be
// smaller than a chunk and the whole chunk went into use.
inline Chunk* take_front(Chunk* p, size_t have, size_t size)
{
    const size_t rest = have - size;
    if (rest < PageHeap::MIN_CHUNK) {
        mark_in_use(p, have);
        return nullptr;
    }
    set_in_use_header(p, size);
    Chunk* r = chunk_at(p, size);
    mark_free(r, rest);
    return r;
}

inline bool is_power_of_two(size_t v) { return v && !(v & (v - 1)); }
inline size_t round_up(size_t v, size_t unit) { return (v + unit - 1) & ~(unit - 1); }

// Small bins hold one size each, in 16-byte steps.
inline uint32_t small_bin_of(size_t size) { return uint32_t(size / PageHeap::ALIGNMENT); }
inline size_t small_bin_size(uint32_t bin) { return size_t(bin) * PageHeap::ALIGNMENT; }

// Tree bins: two per power of two from MIN_LARGE_CHUNK up (split on the bit
// below the leading one); the last bin holds everything beyond.
constexpr int LARGE_SHIFT = __builtin_ctzll(PageHeap::MIN_LARGE_CHUNK);
static_assert((size_t(1) << LARGE_SHIFT) == PageHeap::MIN_LARGE_CHUNK, "large sizes start at a power of two");
constexpr uint32_t LAST_TREE_BIN = PageHeap::TREE_BIN_COUNT - 1;

inline uint32_t tree_bin_of(size_t size)
{
    const int leading = 63 - __builtin_clzll(static_cast<unsigned long long>(size));
    if (leading >= LARGE_SHIFT + PageHeap::TREE_BIN_COUNT / 2)
        return LAST_TREE_BIN;
    const uint32_t half = uint32_t((size >> (leading - 1)) & 1);
    const uint32_t bin = (uint32_t(leading - LARGE_SHIFT) << 1) | half;
    return bin < LAST_TREE_BIN ? bin : LAST_TREE_BIN;
}

// A trie key is the size shifted so that the first bit the bin's trie
// branches on is the word's top bit: the bin already fixes the leading bit
// and the one after it. The last bin branches from the size's top bit.
inline int trie_key_shift(uint32_t bin)
{
    if (bin == LAST_TREE_BIN)
        return 0;
    const int leading = int(bin >> 1) + LARGE_SHIFT;
    return 63 - (leading - 2);
}

// Next node on the way to a subtree's smallest size: the lower child when
// there is one.
inline TreeNode* lower_child(TreeNode* node) { return node->child[0] ? node->child[0] : node->child[1]; }
// Unhooks and returns a leaf of the subtree below node (taking upper
// children first), or null when node has no children. The leaf takes
// node's place when node leaves the trie.
inline TreeNode* detach_leaf_below(TreeNode* node)
{
    TreeNode** slot = node->child[1] ? &node->child[1] : &node->child[0];
    TreeNode* leaf = *slot;
    if (!leaf)
        return nullptr;
    while (leaf->child[0] || leaf->child[1]) {
        slot = leaf->child[1] ? &leaf->child[1] : &leaf->child[0];
        leaf = *slot;
    }
    *slot = nullptr;
    return leaf;
}

// Map bits of the tree bins above bin.
inline uint32_t tree_bins_above(uint32_t bin) { return bin >= LAST_TREE_BIN ? 0u : (~0u << (bin + 1)); }

// The best fit found so far while searching the tree bins: the node with
// the smallest remainder (chunk size minus request) that still fits.
struct BestFit {
    TreeNode* node = nullptr;
    size_t remainder = ~size_t(0);

    // Strictly smaller only, so of equal fits the first one seen is kept.
    bool consider(TreeNode* candidate, size_t request)
    {
        const size_t size = chunk_size(candidate);
        if (size < request || size - request >= remainder)
            return false;
        node = candidate;
        remainder = size - request;
        return true;
    }
    // Every node on the lower-child path from start (start included): the
    // smallest size in a subtree lies on that path.
    void considerLowerPath(TreeNode* start, size_t request)
    {
        for (TreeNode* t = start; t; t = lower_child(t))
            consider(t, request);
    }
};

} // namespace

// ================================================================ set-up

PageHeap& general_heap()
{
    static constinit PageHeap heap;
    return heap;
}

size_t PageHeap::chunkSizeFor(size_t bytes)
{
    if (bytes >= MAX_REQUEST)
        return 0;
    const size_t padded = (bytes + CHUNK_OVERHEAD + ALIGN_MASK) & ~ALIGN_MASK;
    return padded < MIN_CHUNK ? MIN_CHUNK : padded;
}

// Reads the system's page geometry and empties the bins; runs on the first
// allocation.
void PageHeap::setUp()
{
    const size_t page = platform_page_size();
    const size_t gran = platform_alloc_granularity();
    if (!is_power_of_two(page) || !is_power_of_two(gran) || gran < page)
        fatal_error("heap: page size %zu or allocation granularity %zu is not a power of two",
                    page, gran);
    page_size_ = page;
    granularity_ = gran;
    for (Chunk& head : small_bins_)
        head.next_free = head.prev_free = &head;
    // A check value that differs from run to run, so stale or forged fences
    // are unlikely to pass; bit 3 keeps it non-zero, the flag bits stay clear.
    const uint64_t ms = platform_clock_ticks() / (platform_clock_frequency() / 1000);
    check_value_ = ((size_t(ms) & ~size_t(7)) ^ size_t(0x55555550)) | 8;
    ready_ = true;
}

// Marks the heap unusable first, so the shutdown that the fatal path runs
// cannot touch the damage.
void PageHeap::reportCorruption(const char* operation, const void* mem, const char* what)
{
    broken_ = true;
    ready_ = false;
    fatal_error("heap corruption detected in %s(%p): %s", operation, mem, what);
}

// The size word of every fence (its PREV_IN_USE bit follows the chunk before).
inline size_t PageHeap::fenceWord() const { return check_value_ | IN_USE; }

// ================================================================ bins

// A free-list link must be a 16-byte aligned address inside the heap's
// memory or one of the small bins' list heads.
bool PageHeap::linkPlausible(const Chunk* c) const
{
    const char* a = reinterpret_cast<const char*>(c);
    if (a >= lowest_mapped_ && a < highest_mapped_)
        return !(uintptr_t(a) & ALIGN_MASK);
    return c >= small_bins_ && c < small_bins_ + SMALL_BIN_COUNT;
}

// Puts p at the front of its small bin, so the most recently freed chunk
// (likely still in cache) is reused first.
void PageHeap::pushSmall(Chunk* p, size_t size)
{
    const uint32_t bin = small_bin_of(size);
    Chunk* head = &small_bins_[bin];
    Chunk* first = head->next_free; // only written to: links are checked when chunks leave
    head->next_free = p;
    first->prev_free = p;
    p->next_free = first;
    p->prev_free = head;
    small_bin_map_ |= uint64_t(1) << bin;
}

// Takes chunk p out of the middle of its small bin. The links are checked by
// address only: loading the neighbours to check their links back would stall
// every merge on cache misses (the tree bins, which are rarer, check links
// fully).
void PageHeap::removeSmall(Chunk* p, size_t size)
{
    Chunk* after = p->next_free;
    Chunk* before = p->prev_free;
    if (!linkPlausible(after) || !linkPlausible(before))
        reportCorruption(operation_, block_of(p), "free list links damaged");
    after->prev_free = before;
    before->next_free = after;
    if (after == before) // only the list head is left
        small_bin_map_ &= ~(uint64_t(1) << small_bin_of(size));
}

// Takes p, the first chunk of small bin `bin`, off the list.
void PageHeap::popSmallHead(Chunk* p, uint32_t bin)
{
    Chunk* head = &small_bins_[bin];
    Chunk* after = p->next_free;
    if (after == head)
        small_bin_map_ &= ~(uint64_t(1) << bin);
    else if (!linkPlausible(after))
        reportCorruption(operation_, block_of(p), "free list links damaged");
    head->next_free = after;
    after->prev_free = head;
}

// Files a large free chunk in its tree bin: down the trie by the size's
// bits to an empty slot, or into the ring of a node of the same size.
void PageHeap::insertTreeNode(TreeNode* node, size_t size)
{
    const uint32_t bin = tree_bin_of(size);
    node->bin = bin;
    node->child[0] = node->child[1] = nullptr;
    TreeNode** slot = &tree_bins_[bin];
    TreeNode* parent = nullptr;
    size_t key = size << trie_key_shift(bin);
    while (TreeNode* t = *slot) {
        if (chunk_size(t) == size) {
            // Join the ring right after the trie node.
            TreeNode* after = t->next_free;
            if (after->prev_free != t)
                reportCorruption(operation_, block_of(as_chunk(t)), "free tree links damaged");
            t->next_free = node;
            after->prev_free = node;
            node->next_free = after;
            node->prev_free = t;
            node->parent = nullptr;
            node->in_trie = 0;
            return;
        }
        parent = t;
        slot = &t->child[key >> 63];
        key <<= 1;
    }
    *slot = node;
    node->parent = parent;
    node->in_trie = 1;
    node->next_free = node->prev_free = node;
    tree_bin_map_ |= 1u << bin;
}

// Takes a large free chunk out of its tree bin. A ring member just leaves
// the ring; a trie node is replaced by the ring member before it or, when
// it has no ring, by a leaf from below it, so no subtree has to move.
void PageHeap::removeTreeNode(TreeNode* node)
{
    TreeNode* replacement;
    if (node->prev_free != node) {
        TreeNode* after = node->next_free;
        replacement = node->prev_free;
        if (after->prev_free != node || replacement->next_free != node)
            reportCorruption(operation_, block_of(as_chunk(node)), "free tree links damaged");
        after->prev_free = replacement;
        replacement->next_free = after;
        if (!node->in_trie)
            return;
    } else {
        replacement = detach_leaf_below(node);
    }

    TreeNode* parent = node->parent;
    TreeNode** slot = nullptr;
    if (!parent) {
        if (node->bin >= uint32_t(TREE_BIN_COUNT) || tree_bins_[node->bin] != node)
            reportCorruption(operation_, block_of(as_chunk(node)), "free tree links damaged");
        slot = &tree_bins_[node->bin];
        if (!replacement)
            tree_bin_map_ &= ~(1u << node->bin);
    } else if (parent->child[0] == node) {
        slot = &parent->child[0];
    } else if (parent->child[1] == node) {
        slot = &parent->child[1];
    } else {
        reportCorruption(operation_, block_of(as_chunk(node)), "free tree links damaged");
    }
    *slot = replacement;
    if (replacement) {
        replacement->parent = parent;
        replacement->in_trie = 1;
        replacement->bin = node->bin;
        for (TreeNode* child : node->child)
            if (child)
                child->parent = replacement;
        replacement->child[0] = node->child[0];
        replacement->child[1] = node->child[1];
    }
}

// Files a free chunk (neither the victim nor the top) by its size.
void PageHeap::binChunk(Chunk* p, size_t size)
{
    if (size < MIN_LARGE_CHUNK)
        pushSmall(p, size);
    else
        insertTreeNode(as_tree_node(p), size);
}

// Takes a binned free chunk out of its bin, before a merge or a reuse.
void PageHeap::unbinChunk(Chunk* p, size_t size)
{
    if (size < MIN_LARGE_CHUNK)
        removeSmall(p, size);
    else
        removeTreeNode(as_tree_node(p));
}

// A fresh remainder becomes the victim; the old victim goes into its bin.
void PageHeap::replaceVictim(Chunk* p, size_t size)
{
    if (victim_size_)
        binChunk(victim_, victim_size_);
    victim_ = p;
    victim_size_ = size;
}

// ================================================================ allocation

void* PageHeap::allocate(size_t bytes)
{
    if (__builtin_expect(!ready_, 0)) {
        if (broken_)
            return nullptr;
        setUp();
    }
    if (bytes >= MAX_REQUEST)
        return nullptr;
    operation_ = "allocate";
    return allocateChunk(chunkSizeFor(bytes));
}

// Finds a chunk of exactly `size` bytes (a padded chunk size), cheapest
// source first.
void* PageHeap::allocateChunk(size_t size)
{
    if (size < MIN_LARGE_CHUNK) {
        const uint32_t bin = small_bin_of(size);
        const uint64_t bins_from_here = small_bin_map_ >> bin;
        // An exact fit, or one 16 bytes larger (too little to split off).
        if (bins_from_here & 3)
            return takeSmallBinHead(bin + uint32_t(~bins_from_here & 1));
        // The victim serves small requests before anything is split anew.
        if (size > victim_size_) {
            if (bins_from_here)
                return splitLargerSmallChunk(size, bin);
            if (tree_bin_map_)
                return splitSmallestTreeChunk(size);
        }
    } else if (tree_bin_map_) {
        if (void* mem = splitBestTreeFit(size))
            return mem;
    }
    if (size <= victim_size_)
        return carveFromVictim(size);
    if (top_ && size + MIN_CHUNK <= top_size_)
        return carveFromTop(size);
    return allocateFromSystem(size);
}

// The whole first chunk of a small bin goes into use.
void* PageHeap::takeSmallBinHead(uint32_t bin)
{
    Chunk* p = small_bins_[bin].next_free;
    const size_t size = small_bin_size(bin);
    // The next chunk's header is updated below; start fetching it now so its
    // cache miss overlaps the one on p.
    __builtin_prefetch(chunk_at(p, size), 1);
    popSmallHead(p, bin);
    mark_in_use(p, size);
    return block_of(p);
}

// Splits the first chunk of the smallest non-empty small bin at least two
// steps above `first_bin`; its rest becomes the victim.
void* PageHeap::splitLargerSmallChunk(size_t size, uint32_t first_bin)
{
    const uint32_t bin = uint32_t(__builtin_ctzll(small_bin_map_ & (~uint64_t(0) << first_bin)));
    Chunk* p = small_bins_[bin].next_free;
    const size_t have = small_bin_size(bin);
    popSmallHead(p, bin);
    // The exact and next bins were empty, so the rest is a whole chunk.
    replaceVictim(take_front(p, have, size), have - size);
    return block_of(p);
}

// A small request that neither the small bins nor the victim can serve: the
// smallest chunk of the first non-empty tree bin is split and its rest
// becomes the victim.
void* PageHeap::splitSmallestTreeChunk(size_t size)
{
    BestFit best;
    best.considerLowerPath(tree_bins_[__builtin_ctz(tree_bin_map_)], size);
    removeTreeNode(best.node);
    Chunk* p = as_chunk(best.node);
    if (Chunk* rest = take_front(p, size + best.remainder, size))
        replaceVictim(rest, best.remainder);
    return block_of(p);
}

// Best fit for a large request from the tree bins, taken only when it leaves
// less than the victim would; its rest goes back into the bins. Null when
// the tree bins have nothing better.
void* PageHeap::splitBestTreeFit(size_t size)
{
    BestFit best;
    const uint32_t bin = tree_bin_of(size);
    // Follow the request's own bits down its bin's trie. Nodes on the way may
    // fit; of the upper subtrees passed by, the last one holds the next
    // larger sizes.
    TreeNode* next_larger = nullptr;
    bool exact = false;
    size_t key = size << trie_key_shift(bin);
    for (TreeNode* t = tree_bins_[bin]; t;) {
        if (best.consider(t, size) && best.remainder == 0) {
            exact = true;
            break;
        }
        TreeNode* upper = t->child[1];
        t = t->child[key >> 63];
        if (upper && upper != t)
            next_larger = upper;
        key <<= 1;
    }
    if (!exact) {
        if (next_larger) {
            best.considerLowerPath(next_larger, size);
        } else if (!best.node) {
            // Nothing in the request's bin fits: the smallest of the next bin.
            const uint32_t above = tree_bin_map_ & tree_bins_above(bin);
            if (above)
                best.considerLowerPath(tree_bins_[__builtin_ctz(above)], size);
        }
    }
    if (!best.node)
        return nullptr;
    if (victim_size_ >= size && victim_size_ - size <= best.remainder)
        return nullptr;
    removeTreeNode(best.node);
    Chunk* p = as_chunk(best.node);
    if (Chunk* rest = take_front(p, size + best.remainder, size))
        binChunk(rest, best.remainder);
    return block_of(p);
}

// The front of the victim goes into use; the victim keeps the rest (or is
// used up when the rest would be too small to stand alone).
void* PageHeap::carveFromVictim(size_t size)
{
    Chunk* p = victim_;
    if (Chunk* rest = take_front(p, victim_size_, size)) {
        victim_ = rest;
        victim_size_ -= size;
    } else {
        victim_ = nullptr;
        victim_size_ = 0;
    }
    return block_of(p);
}

// The front of the top goes into use; the caller made sure a minimum chunk
// stays behind.
void* PageHeap::carveFromTop(size_t size)
{
    Chunk* p = top_;
    top_size_ -= size;
    top_ = chunk_at(p, size);
    top_->size_flags = top_size_ | PREV_IN_USE;
    set_in_use_header(p, size);
    return block_of(p);
}

void* PageHeap::allocateZeroed(size_t count, size_t size)
{
    size_t total = 0;
    if (count) {
        total = count * size;
        // Only factors of more than 16 bits can overflow the product.
        if (((count | size) & ~size_t(0xFFFF)) && total / count != size)
            return nullptr;
    }
    void* mem = allocate(total);
    // Fresh mappings are zero already.
    if (mem && !has_own_mapping(chunk_of_block(mem)))
        memset(mem, 0, total);
    return mem;
}

// Over-allocates, then frees the piece in front of the first aligned
// position and whatever the aligned chunk does not need at its end.
void* PageHeap::allocateAligned(size_t alignment, size_t bytes)
{
    if (alignment <= ALIGNMENT)
        return allocate(bytes);
    if (alignment > (MAX_REQUEST >> 1) + 1)
        return nullptr;
    if (!is_power_of_two(alignment)) {
        size_t a = ALIGNMENT << 1;
        while (a < alignment)
            a <<= 1;
        alignment = a;
    }
    if (bytes >= MAX_REQUEST - alignment - MIN_CHUNK)
        return nullptr;
    const size_t size = chunkSizeFor(bytes);
    // Room for an aligned chunk plus a leading piece big enough to free.
    char* mem = static_cast<char*>(allocate(size + alignment + MIN_CHUNK - CHUNK_OVERHEAD));
    if (!mem)
        return nullptr;
    operation_ = "allocateAligned";
    Chunk* p = chunk_of_block(mem);
    if (uintptr_t(mem) & (alignment - 1)) {
        char* aligned = reinterpret_cast<char*>((uintptr_t(mem) + alignment - 1) & ~(alignment - 1));
        char* start = aligned - HEADER;
        if (size_t(start - reinterpret_cast<char*>(p)) < MIN_CHUNK)
            start += alignment; // the leading piece must be a whole chunk
        Chunk* moved = reinterpret_cast<Chunk*>(start);
        const size_t lead = size_t(start - reinterpret_cast<char*>(p));
        const size_t moved_size = chunk_size(p) - lead;
        if (has_own_mapping(p)) {
            // The lead stays in the mapping as padding, recorded in the offset.
            moved->prev_size = p->prev_size + lead;
            moved->size_flags = moved_size | OWN_MAPPING | IN_USE | PREV_IN_USE;
        } else {
            moved->size_flags = moved_size | PREV_IN_USE | IN_USE;
            set_in_use_size(p, lead);
            freeChunk(p, lead);
        }
        p = moved;
    }
    if (!has_own_mapping(p)) {
        const size_t have = chunk_size(p);
        if (have >= size + MIN_CHUNK)
            freeTail(p, size, have);
    }
    return block_of(p);
}

size_t PageHeap::usableSize(const void* mem)
{
    if (!mem)
        return 0;
    const Chunk* p = chunk_of_block(mem);
    return in_use(p) ? chunk_size(p) - CHUNK_OVERHEAD : 0;
}

size_t PageHeap::chunkSizeOf(const void* mem) const
{
    return mem ? chunk_size(chunk_of_block(mem)) : 0;
}

bool PageHeap::isDirect(const void* mem) const
{
    return mem && has_own_mapping(chunk_of_block(mem));
}

// ================================================================ free

// Checks what can be checked cheaply about a block handed back by a caller:
// alignment, address range, the in-use bit, the neighbours' boundary tags
// and, for a block with its own mapping, the fence behind it.
void PageHeap::checkBlockInUse(Chunk* p, const char* operation, const void* mem)
{
    if (uintptr_t(mem) & ALIGN_MASK)
        reportCorruption(operation, mem, "not a block of this heap (misaligned)");
    char* start = reinterpret_cast<char*>(p);
    if (start < lowest_mapped_ || start >= highest_mapped_)
        reportCorruption(operation, mem, "not a block of this heap (outside its memory)");
    if (!in_use(p))
        reportCorruption(operation, mem, "block is not in use (freed twice?)");
    const size_t size = chunk_size(p);
    const size_t room = size_t(highest_mapped_ - start);
    if (size < MIN_CHUNK || room < FENCE || size > room - FENCE)
        reportCorruption(operation, mem, "chunk size word damaged");
    Chunk* next = chunk_at(p, size);
    if (has_own_mapping(p)) {
        const size_t offset = p->prev_size;
        if ((offset & ALIGN_MASK) || offset > size_t(start - lowest_mapped_) ||
            (uintptr_t(start - offset) & (page_size_ - 1)) ||
            (next->size_flags | PREV_IN_USE) != (fenceWord() | PREV_IN_USE))
            reportCorruption(operation, mem, "chunk header or fence of a mapped block damaged");
        return;
    }
    if (!prev_in_use(next))
        reportCorruption(operation, mem, "chunk size word damaged");
    if (!prev_in_use(p)) {
        const size_t prev_size = p->prev_size;
        if ((prev_size & ALIGN_MASK) || prev_size < MIN_CHUNK || prev_size > size_t(start - lowest_mapped_))
            reportCorruption(operation, mem, "boundary tag of the previous chunk damaged");
        Chunk* prev = chunk_before(p, prev_size);
        if (in_use(prev) || chunk_size(prev) != prev_size)
            reportCorruption(operation, mem, "boundary tag of the previous chunk damaged");
    }
}

void PageHeap::free(void* mem)
{
    if (!mem)
        return;
    if (__builtin_expect(!ready_, 0)) {
        if (broken_)
            return;
        reportCorruption("free", mem, "not a block of this heap (nothing allocated yet)");
    }
    operation_ = "free";
    Chunk* p = chunk_of_block(mem);
    checkBlockInUse(p, "free", mem);
    const size_t size = chunk_size(p);
    if (has_own_mapping(p)) {
        const size_t offset = p->prev_size;
        const size_t length = offset + size + FENCE;
        if (!platform_vmem_release(reinterpret_cast<char*>(p) - offset, length))
            reportCorruption("free", mem, "the system refused to release the block's pages");
        footprint_ -= length;
        direct_bytes_ -= length;
        --direct_count_;
        return;
    }
    freeChunk(p, size);
}

// Frees an in-use chunk of a segment. It merges with a free neighbour on
// either side; a merge with the top grows the top (and may trim it), a merge
// with the victim grows the victim, anything else is binned, unless the
// merged chunk is a whole segment, which goes back to the system.
void PageHeap::freeChunk(Chunk* p, size_t size)
{
    Chunk* next = chunk_at(p, size);
    bool is_victim = false;
    if (!prev_in_use(p)) {
        const size_t prev_size = p->prev_size;
        p = chunk_before(p, prev_size);
        size += prev_size;
        if (p == victim_)
            is_victim = true;
        else
            unbinChunk(p, prev_size);
    }
    if (!in_use(next)) {
        if (next == top_) {
            top_size_ += size;
            top_ = p;
            p->size_flags = top_size_ | PREV_IN_USE;
            if (is_victim) {
                victim_ = nullptr;
                victim_size_ = 0;
            }
            if (top_size_ > TRIM_THRESHOLD)
                trimTop();
            return;
        }
        const size_t next_size = chunk_size(next);
        if (next == victim_)
            is_victim = true;
        else
            unbinChunk(next, next_size);
        size += next_size;
        mark_free(p, size);
    } else {
        mark_free_before_in_use(p, size, next);
    }
    if (is_victim) {
        victim_ = p;
        victim_size_ = size;
        returnSegmentIfEmpty(p, size);
        return;
    }
    if (!returnSegmentIfEmpty(p, size))
        binChunk(p, size);
}

// Keeps the first `keep` bytes of in-use chunk p (of `total` bytes) and
// frees the rest, which merges with whatever free space follows.
void PageHeap::freeTail(Chunk* p, size_t keep, size_t total)
{
    set_in_use_size(p, keep);
    Chunk* tail = chunk_at(p, keep);
    mark_in_use(tail, total - keep);
    freeChunk(tail, total - keep);
}

// A free chunk (not in a bin) that covers a whole segment other than the
// top's gives the segment back; the victim is forgotten if it was that chunk.
bool PageHeap::returnSegmentIfEmpty(Chunk* p, size_t size)
{
    // Segments are whole granules, so smaller chunks need no look.
    return size >= granularity_ - SEGMENT_OVERHEAD && returnSegmentOf(p, size);
}

// The rare half of the above: look up the segment and give it back.
bool PageHeap::returnSegmentOf(Chunk* p, size_t size)
{
    Segment* segment = segmentStartingAt(p);
    if (!segment || segment == top_segment_ ||
        reinterpret_cast<char*>(p) + size != segment->base + segment->size - FENCE)
        return false;
    if (p == victim_) {
        victim_ = nullptr;
        victim_size_ = 0;
    }
    returnSegment(segment);
    return true;
}

// The segment whose first chunk is p, or null.
PageHeap::Segment* PageHeap::segmentStartingAt(Chunk* p)
{
    // The bytes before p belong to an in-use chunk of the same segment (p's
    // previous chunk is in use), so reading them is safe; the list lookup
    // rules out a block whose contents merely look like a record.
    Chunk* record = chunk_before(p, RECORD_CHUNK);
    if (record->size_flags != (RECORD_CHUNK | PREV_IN_USE | IN_USE))
        return nullptr;
    Segment* candidate = reinterpret_cast<Segment*>(block_of(record));
    if (candidate->base != reinterpret_cast<char*>(record))
        return nullptr;
    for (Segment* s = segments_; s; s = s->next)
        if (s == candidate)
            return s;
    return nullptr;
}

// Unlinks a segment and unmaps it.
void PageHeap::returnSegment(Segment* segment)
{
    char* base = segment->base;
    const size_t size = segment->size;
    Segment** link = &segments_;
    while (*link && *link != segment)
        link = &(*link)->next;
    if (!*link)
        return;
    *link = segment->next;
    if (!platform_vmem_release(base, size))
        reportCorruption(operation_, base, "the system refused to release a segment");
    footprint_ -= size;
}

// Gives back the whole unused granules at the end of the top's segment.
void PageHeap::trimTop()
{
    Segment* segment = top_segment_;
    if (!segment || top_size_ <= MIN_CHUNK)
        return;
    const size_t extra = ((top_size_ - MIN_CHUNK) / granularity_) * granularity_;
    if (!extra || extra >= segment->size)
        return;
    const size_t new_size = segment->size - extra;
    if (!platform_vmem_release(segment->base + new_size, extra))
        return; // keep the memory; nothing was changed
    segment->size = new_size;
    footprint_ -= extra;
    top_size_ -= extra;
    top_->size_flags = top_size_ | PREV_IN_USE;
    Chunk* fence = chunk_at(segment->base, new_size - FENCE);
    fence->prev_size = top_size_;
    fence->size_flags = fenceWord();
}

// ================================================================ reallocation

void* PageHeap::reallocate(void* mem, size_t bytes)
{
    if (!mem)
        return allocate(bytes);
    if (!ready_) {
        if (broken_)
            return nullptr;
        reportCorruption("reallocate", mem, "not a block of this heap (nothing allocated yet)");
    }
    operation_ = "reallocate";
    Chunk* p = chunk_of_block(mem);
    checkBlockInUse(p, "reallocate", mem);
    if (bytes >= MAX_REQUEST)
        return nullptr;
    const size_t size = chunkSizeFor(bytes);
    void* done = has_own_mapping(p) ? resizeOwnMapping(p, size, mem) : resizeInPlace(p, size, mem);
    if (done)
        return done;
    void* fresh = allocate(bytes);
    if (!fresh)
        return nullptr;
    const size_t old_usable = chunk_size(p) - CHUNK_OVERHEAD;
    memcpy(fresh, mem, old_usable < bytes ? old_usable : bytes);
    free(mem);
    return fresh;
}

// A mapping is kept when it still fits without wasting more than two
// granules; one that stays large is resized by the system (its pages move
// without a copy). Null when the block has to move into the heap.
void* PageHeap::resizeOwnMapping(Chunk* p, size_t size, void* mem)
{
    const size_t old_size = chunk_size(p);
    if (size <= old_size && old_size - size <= (granularity_ << 1))
        return mem;
    if (size < DIRECT_THRESHOLD)
        return nullptr;
    const size_t offset = p->prev_size;
    const size_t old_length = offset + old_size + FENCE;
    const size_t new_length = round_up(offset + size + FENCE, page_size_);
    char* base = static_cast<char*>(
        platform_vmem_resize(reinterpret_cast<char*>(p) - offset, old_length, new_length));
    if (!base)
        return nullptr;
    noteMapping(base, new_length);
    footprint_ = footprint_ - old_length + new_length;
    if (footprint_ > max_footprint_)
        max_footprint_ = footprint_;
    direct_bytes_ = direct_bytes_ - old_length + new_length;
    Chunk* moved = chunk_at(base, offset);
    const size_t moved_size = new_length - offset - FENCE;
    moved->size_flags = moved_size | OWN_MAPPING | IN_USE | PREV_IN_USE;
    chunk_at(moved, moved_size)->size_flags = fenceWord() | PREV_IN_USE;
    return block_of(moved);
}

// Shrinks a segment chunk in place, or grows it into the free space right
// after it (the top, the victim or a binned chunk). Null when that space is
// too small and the block has to be copied.
void* PageHeap::resizeInPlace(Chunk* p, size_t size, void* mem)
{
    const size_t old_size = chunk_size(p);
    if (old_size >= size) {
        if (old_size - size >= MIN_CHUNK)
            freeTail(p, size, old_size);
        return mem;
    }
    Chunk* next = chunk_at(p, old_size);
    if (next == top_) {
        if (old_size + top_size_ < size + MIN_CHUNK)
            return nullptr;
        top_size_ = old_size + top_size_ - size;
        set_in_use_size(p, size);
        top_ = chunk_at(p, size);
        top_->size_flags = top_size_ | PREV_IN_USE;
        return mem;
    }
    if (next == victim_) {
        const size_t total = old_size + victim_size_;
        if (total < size)
            return nullptr;
        if (total - size >= MIN_CHUNK) {
            set_in_use_size(p, size);
            Chunk* rest = chunk_at(p, size);
            mark_free(rest, total - size);
            victim_ = rest;
            victim_size_ = total - size;
        } else {
            set_in_use_size(p, total);
            chunk_at(p, total)->size_flags |= PREV_IN_USE;
            victim_ = nullptr;
            victim_size_ = 0;
        }
        return mem;
    }
    if (in_use(next))
        return nullptr;
    const size_t next_size = chunk_size(next);
    const size_t total = old_size + next_size;
    if (total < size)
        return nullptr;
    unbinChunk(next, next_size);
    if (total - size < MIN_CHUNK) {
        set_in_use_size(p, total);
        chunk_at(p, total)->size_flags |= PREV_IN_USE;
    } else {
        freeTail(p, size, total);
    }
    return mem;
}

// ================================================================ system memory

// Widens the address bounds that pointer checks test against.
void PageHeap::noteMapping(const char* base, size_t size)
{
    char* b = const_cast<char*>(base);
    if (!lowest_mapped_ || b < lowest_mapped_)
        lowest_mapped_ = b;
    if (b + size > highest_mapped_)
        highest_mapped_ = b + size;
}

// Nothing in the heap fits: a large request gets a mapping of its own, any
// other (or a large one the system would not map) a grown top.
void* PageHeap::allocateFromSystem(size_t size)
{
    if (size >= DIRECT_THRESHOLD) {
        if (void* mem = allocateOwnMapping(size))
            return mem;
    }
    if (!growTop(size))
        return nullptr;
    return carveFromTop(size);
}

// A block with a mapping of its own, placed by the system (from the top of
// the address space down, away from the segments).
void* PageHeap::allocateOwnMapping(size_t size)
{
    const size_t length = round_up(size + FENCE, page_size_);
    char* base = static_cast<char*>(platform_vmem_map(length, nullptr));
    if (!base)
        return nullptr;
    const size_t chunk_bytes = length - FENCE;
    Chunk* p = reinterpret_cast<Chunk*>(base);
    p->prev_size = 0;
    p->size_flags = chunk_bytes | OWN_MAPPING | IN_USE | PREV_IN_USE;
    chunk_at(p, chunk_bytes)->size_flags = fenceWord() | PREV_IN_USE;
    noteMapping(base, length);
    footprint_ += length;
    if (footprint_ > max_footprint_)
        max_footprint_ = footprint_;
    direct_bytes_ += length;
    ++direct_count_;
    return block_of(p);
}

// Makes the top big enough for `size` (with a minimum chunk to spare):
// appends a mapping to the top's segment when the system places one right
// behind it, else starts a new segment, whose top replaces the old one.
bool PageHeap::growTop(size_t size)
{
    if (size > MAX_REQUEST + SEGMENT_OVERHEAD + MIN_CHUNK)
        return false;
    const size_t length = round_up(size + SEGMENT_OVERHEAD + MIN_CHUNK, granularity_);

    if (top_segment_ && append_segments_) {
        char* end = top_segment_->base + top_segment_->size;
        char* got = static_cast<char*>(platform_vmem_map(length, end));
        if (got == end) {
            noteMapping(got, length);
            footprint_ += length;
            if (footprint_ > max_footprint_)
                max_footprint_ = footprint_;
            // The old fence becomes part of the top; a new one ends the range.
            top_segment_->size += length;
            top_size_ += length;
            top_->size_flags = top_size_ | PREV_IN_USE;
            Chunk* fence = chunk_at(top_segment_->base, top_segment_->size - FENCE);
            fence->prev_size = top_size_;
            fence->size_flags = fenceWord();
            return true;
        }
        if (got)
            platform_vmem_release(got, length);
    }

    // A fresh segment: where earlier ones left room for it if the system
    // agrees, else wherever the system puts it.
    char* base = next_segment_hint_ && append_segments_
                     ? static_cast<char*>(platform_vmem_map(length, next_segment_hint_))
                     : nullptr;
    if (!base)
        base = static_cast<char*>(platform_vmem_map(length, nullptr));
    if (!base)
        return false;
    // Later fresh segments go well below this one, leaving it room to grow.
    next_segment_hint_ =
        uintptr_t(base) > 2 * SEGMENT_HEADROOM && SEGMENT_HEADROOM
            ? reinterpret_cast<char*>((uintptr_t(base) - SEGMENT_HEADROOM) & ~(granularity_ - 1))
            : nullptr;
    noteMapping(base, length);
    footprint_ += length;
    if (footprint_ > max_footprint_)
        max_footprint_ = footprint_;

    Chunk* record = reinterpret_cast<Chunk*>(base);
    record->prev_size = 0;
    record->size_flags = RECORD_CHUNK | PREV_IN_USE | IN_USE;
    Segment* segment = reinterpret_cast<Segment*>(block_of(record));
    segment->base = base;
    segment->size = length;
    segment->next = segments_;
    segments_ = segment;

    // The old top becomes an ordinary free chunk (or goes back to the
    // system with its segment when it is all that segment holds).
    if (top_) {
        Chunk* old_top = top_;
        const size_t old_size = top_size_;
        Segment* old_segment = top_segment_;
        top_ = nullptr;
        top_size_ = 0;
        top_segment_ = nullptr;
        mark_free(old_top, old_size);
        if (segmentStartingAt(old_top) == old_segment)
            returnSegment(old_segment);
        else
            binChunk(old_top, old_size);
    }

    top_ = chunk_at(base, RECORD_CHUNK);
    top_size_ = length - SEGMENT_OVERHEAD;
    top_->size_flags = top_size_ | PREV_IN_USE;
    Chunk* fence = chunk_at(base, length - FENCE);
    fence->prev_size = top_size_;
    fence->size_flags = fenceWord();
    top_segment_ = segment;
    return true;
}

void PageHeap::releaseAll()
{
    Segment* s = segments_;
    while (s) {
        Segment* next = s->next;
        platform_vmem_release(s->base, s->size);
        s = next;
    }
    // Back to the state of a heap that never allocated.
    check_value_ = 0;
    small_bin_map_ = tree_bin_map_ = 0;
    victim_ = top_ = nullptr;
    victim_size_ = top_size_ = 0;
    top_segment_ = segments_ = nullptr;
    lowest_mapped_ = highest_mapped_ = nullptr;
    footprint_ = max_footprint_ = direct_bytes_ = 0;
    direct_count_ = 0;
    next_segment_hint_ = nullptr;
    broken_ = false;
    ready_ = false;
    for (Chunk& head : small_bins_)
        head = Chunk{};
    for (TreeNode*& root : tree_bins_)
        root = nullptr;
}

int PageHeap::segmentCount() const
{
    int n = 0;
    for (const Segment* s = segments_; s; s = s->next)
        ++n;
    return n;
}

// ================================================================ statistics

// Bytes and number of the free chunks in all segments (the victim included),
// apart from the top.
void PageHeap::countFreeChunks(size_t& bytes, size_t& chunks)
{
    bytes = chunks = 0;
    for (Segment* s = segments_; s; s = s->next) {
        char* end = s->base + s->size - FENCE;
        for (char* c = s->base + RECORD_CHUNK; c < end;) {
            Chunk* p = reinterpret_cast<Chunk*>(c);
            const size_t size = chunk_size(p);
            if (!size)
                break;
            if (p != top_ && !in_use(p)) {
                bytes += size;
                ++chunks;
            }
            c += size;
        }
    }
}

size_t PageHeap::inUseBytes()
{
    if (!footprint_)
        return 0;
    size_t free_bytes, free_chunks;
    countFreeChunks(free_bytes, free_chunks);
    if (top_)
        free_bytes += top_size_ + SEGMENT_OVERHEAD;
    return footprint_ - free_bytes;
}

HeapInfo PageHeap::info()
{
    auto clamp = [](size_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); };
    size_t segment_bytes = 0;
    for (Segment* s = segments_; s; s = s->next)
        segment_bytes += s->size;
    size_t free_bytes, free_chunks;
    countFreeChunks(free_bytes, free_chunks);
    if (top_) {
        free_bytes += top_size_ + SEGMENT_OVERHEAD;
        ++free_chunks;
    }
    HeapInfo out = {};
    out.arena = clamp(segment_bytes);
    out.ordblks = clamp(free_chunks);
    out.hblks = clamp(size_t(direct_count_));
    out.hblkhd = clamp(direct_bytes_);
    out.usmblks = clamp(max_footprint_);
    out.uordblks = clamp(footprint_ - free_bytes);
    out.fordblks = clamp(free_bytes);
    out.keepcost = clamp(top_size_);
    return out;
}

void PageHeap::formatStats(char* out, size_t cap)
{
    if (!out || !cap)
        return;
    snprintf(out, cap,
             "max system bytes = %10lu\n"
             "system bytes     = %10lu\n"
             "in use bytes     = %10lu\n",
             (unsigned long)max_footprint_, (unsigned long)footprint_,
             (unsigned long)inUseBytes());
}

void PageHeap::printStats()
{
    char text[256];
    formatStats(text, sizeof text);
    fputs(text, stderr);
    fflush(stderr);
}

// ================================================================ consistency check

#define CHECK(cond, ...)                            \
    do {                                            \
        if (!(cond)) {                              \
            if (why && cap)                         \
                snprintf(why, cap, __VA_ARGS__);    \
            return false;                           \
        }                                           \
    } while (0)

// One trie node and everything below it. depth and path are the branch bits
// taken from the bin's root to the node: its size's key must start with them.
bool PageHeap::checkTreeNode(TreeNode* node, uint32_t bin, TreeNode* parent, int depth,
                             uint64_t path, size_t& count, char* why, size_t cap)
{
    CHECK(node->in_trie == 1 && node->bin == bin && node->parent == parent,
          "tree node %p: wrong bin, parent or trie flag", (void*)node);
    const size_t size = chunk_size(node);
    CHECK(size >= MIN_LARGE_CHUNK && tree_bin_of(size) == bin,
          "tree node %p: size %zu is not of bin %u", (void*)node, size, bin);
    CHECK(depth < 64, "tree bin %u deeper than a size has bits", bin);
    const uint64_t key = uint64_t(size) << trie_key_shift(bin);
    CHECK(depth == 0 || (key >> (64 - depth)) == path,
          "tree node %p: size %zu is on the wrong trie path", (void*)node, size);
    CHECK(!in_use(as_chunk(node)), "tree node %p is marked in use", (void*)node);
    // The ring of equal sizes.
    size_t ring = 0;
    TreeNode* member = node;
    do {
        CHECK(member->next_free->prev_free == member && member->prev_free->next_free == member,
              "tree ring of %p: broken links", (void*)node);
        CHECK(chunk_size(member) == size && !in_use(as_chunk(member)),
              "tree ring of %p: wrong member %p", (void*)node, (void*)member);
        CHECK(member == node || member->in_trie == 0,
              "tree ring of %p: member %p marked as trie node", (void*)node, (void*)member);
        ++ring;
        member = member->next_free;
        CHECK(ring < (size_t(1) << 40), "tree ring of %p does not close", (void*)node);
    } while (member != node);
    count += ring;
    for (int side = 0; side < 2; ++side) {
        if (TreeNode* child = node->child[side]) {
            CHECK(child != node, "tree node %p is its own child", (void*)node);
            if (!checkTreeNode(child, bin, node, depth + 1, (path << 1) | uint64_t(side), count, why,
                               cap))
                return false;
        }
    }
    return true;
}

bool PageHeap::checkHeap(char* why, size_t cap)
{
    if (why && cap)
        why[0] = 0;
    if (!check_value_)
        return true;

    // Every segment, chunk by chunk.
    size_t free_in_walk = 0, segment_bytes = 0;
    bool top_seen = false, victim_seen = false;
    for (Segment* s = segments_; s; s = s->next) {
        Chunk* record = reinterpret_cast<Chunk*>(s->base);
        CHECK(record->size_flags == (RECORD_CHUNK | PREV_IN_USE | IN_USE) &&
                  reinterpret_cast<Segment*>(block_of(record)) == s,
              "segment %p: record damaged", (void*)s->base);
        CHECK(s->size % granularity_ == 0, "segment %p: size %zu", (void*)s->base, s->size);
        segment_bytes += s->size;
        char* fence = s->base + s->size - FENCE;
        bool prev_used = true;
        size_t prev_size = 0;
        char* c = s->base + RECORD_CHUNK;
        while (c < fence) {
            Chunk* p = reinterpret_cast<Chunk*>(c);
            const size_t size = chunk_size(p);
            CHECK(size >= MIN_CHUNK && size <= size_t(fence - c) && !has_own_mapping(p),
                  "chunk %p: size %zu does not fit its segment", (void*)p, size);
            CHECK(prev_in_use(p) == prev_used, "chunk %p: previous-in-use bit is wrong", (void*)p);
            if (!prev_used)
                CHECK(p->prev_size == prev_size, "chunk %p: boundary tag %zu, previous chunk is %zu",
                      (void*)p, p->prev_size, prev_size);
            const bool used = in_use(p);
            if (!used) {
                CHECK(prev_used, "chunk %p: two free chunks side by side", (void*)p);
                if (p == top_) {
                    top_seen = true;
                    CHECK(s == top_segment_ && size == top_size_ && c + size == fence,
                          "top %p: not the last chunk of its segment, or size %zu != %zu",
                          (void*)p, size, top_size_);
                } else if (p == victim_) {
                    victim_seen = true;
                    CHECK(size == victim_size_, "victim %p: size %zu != %zu", (void*)p, size,
                          victim_size_);
                } else {
                    ++free_in_walk;
                }
            }
            prev_used = used;
            prev_size = size;
            c += size;
        }
        CHECK(c == fence, "segment %p: chunks overrun the fence", (void*)s->base);
        Chunk* f = reinterpret_cast<Chunk*>(fence);
        CHECK((f->size_flags | PREV_IN_USE) == (fenceWord() | PREV_IN_USE) && prev_in_use(f) == prev_used,
              "segment %p: fence damaged", (void*)s->base);
    }
    CHECK(top_seen == (top_ != nullptr), "top %p not found in the segments", (void*)top_);
    CHECK(victim_seen == (victim_size_ != 0), "victim %p not found in the segments", (void*)victim_);
    CHECK(!top_ || top_size_ >= MIN_CHUNK, "top smaller than a minimum chunk");
    CHECK(footprint_ == segment_bytes + direct_bytes_, "footprint %zu != segments %zu + mapped %zu",
          footprint_, segment_bytes, direct_bytes_);
    CHECK(max_footprint_ >= footprint_, "maximum footprint below the footprint");

    // Every bin: each binned chunk is one of the free chunks the walk found.
    size_t binned = 0;
    for (uint32_t bin = 0; bin < uint32_t(SMALL_BIN_COUNT); ++bin) {
        Chunk* head = &small_bins_[bin];
        const bool empty = head->next_free == head;
        CHECK(empty == !(small_bin_map_ & (uint64_t(1) << bin)), "small bin %u: map bit is wrong", bin);
        size_t n = 0;
        for (Chunk* p = head->next_free; p != head; p = p->next_free) {
            CHECK(p->next_free->prev_free == p && p->prev_free->next_free == p,
                  "small bin %u: broken links at %p", bin, (void*)p);
            CHECK(chunk_size(p) == small_bin_size(bin) && !in_use(p) && p != victim_ && p != top_,
                  "small bin %u: wrong chunk %p", bin, (void*)p);
            CHECK(++n < (size_t(1) << 40), "small bin %u does not close", bin);
        }
        binned += n;
    }
    for (uint32_t bin = 0; bin < uint32_t(TREE_BIN_COUNT); ++bin) {
        TreeNode* root = tree_bins_[bin];
        CHECK(!root == !(tree_bin_map_ & (1u << bin)), "tree bin %u: map bit is wrong", bin);
        if (root && !checkTreeNode(root, bin, nullptr, 0, 0, binned, why, cap))
            return false;
    }
    CHECK(binned == free_in_walk, "%zu chunks in bins, %zu free chunks in the segments", binned,
          free_in_walk);
    return true;
}

#undef CHECK
