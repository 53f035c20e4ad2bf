// The page-backed general heap: chunk layout, bins, the designated victim,
// the top chunk, segments and direct mappings. See allocator.h for the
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
using heap_detail::TreeChunk;

// ================================================================ chunk layout
//
// A chunk at address p:
//   p + 0   prev_foot  size of the previous chunk if that one is free
//   p + 8   head       size | DIRECT | CINUSE | PINUSE
//   p + 16  the block handed out (or fd, bk, ... while free)
// The block of an in-use chunk of size s runs to p + s + 8: it owns the
// prev_foot word of the next chunk, which only means something while this
// chunk is free.
//
// A segment from the system:
//   [record chunk: in use, holds the Segment][chunks ...][top][fence]
// The fence is a 16-byte in-use chunk header whose head carries the heap's
// check value, so a walk or a damaged size that runs into it is noticed.
//
// A block with its own mapping (from 256 KiB):
//   [offset padding][chunk: DIRECT | CINUSE][fence]
// prev_foot holds the offset of the chunk from the mapping's start (non-zero
// only for over-aligned blocks).

namespace {

constexpr size_t PINUSE = 1; // the previous chunk is in use
constexpr size_t CINUSE = 2; // this chunk is in use
constexpr size_t DIRECT = 4; // this chunk has a mapping of its own
constexpr size_t FLAG_MASK = 15;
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

inline size_t chunk_size(const Chunk* p) { return p->head & ~FLAG_MASK; }
inline bool is_inuse(const Chunk* p) { return p->head & CINUSE; }
inline bool prev_inuse(const Chunk* p) { return p->head & PINUSE; }
inline bool is_direct(const Chunk* p) { return p->head & DIRECT; }
inline size_t chunk_size(const TreeChunk* p) { return p->head & ~FLAG_MASK; }

inline Chunk* chunk_at(void* base, size_t offset)
{
    return reinterpret_cast<Chunk*>(static_cast<char*>(base) + offset);
}
inline Chunk* chunk_before(void* base, size_t offset)
{
    return reinterpret_cast<Chunk*>(static_cast<char*>(base) - offset);
}
inline Chunk* mem_to_chunk(const void* mem)
{
    return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(mem)) - HEADER);
}
inline void* chunk_to_mem(Chunk* p) { return reinterpret_cast<char*>(p) + HEADER; }
inline Chunk* as_chunk(TreeChunk* t) { return reinterpret_cast<Chunk*>(t); }
inline TreeChunk* as_tree(Chunk* p) { return reinterpret_cast<TreeChunk*>(p); }

// An in-use chunk whose previous chunk is in use; the next chunk learns it.
inline void set_inuse_and_pinuse(Chunk* p, size_t s)
{
    p->head = s | PINUSE | CINUSE;
    chunk_at(p, s)->head |= PINUSE;
}
// The same when the next chunk already knows (it is split off right after).
inline void set_size_and_pinuse_of_inuse(Chunk* p, size_t s) { p->head = s | PINUSE | CINUSE; }
// A free chunk: size in its head and in the next chunk's prev_foot.
inline void set_size_and_pinuse_of_free(Chunk* p, size_t s)
{
    p->head = s | PINUSE;
    chunk_at(p, s)->prev_foot = s;
}
inline void set_free_with_pinuse(Chunk* p, size_t s, Chunk* next)
{
    next->head &= ~PINUSE;
    set_size_and_pinuse_of_free(p, s);
}

inline bool is_power_of_two(size_t v) { return v && !(v & (v - 1)); }
inline size_t round_up(size_t v, size_t unit) { return (v + unit - 1) & ~(unit - 1); }

// Tree bins: two per power of two from MIN_LARGE_CHUNK up; the last holds
// the rest.
constexpr int LARGE_BITS = __builtin_ctzll(PageHeap::MIN_LARGE_CHUNK);
static_assert((size_t(1) << LARGE_BITS) == PageHeap::MIN_LARGE_CHUNK, "large sizes start at a power of two");
inline uint32_t tree_index(size_t s)
{
    const int k = 63 - __builtin_clzll(static_cast<unsigned long long>(s));
    if (k >= LARGE_BITS + PageHeap::NTREEBINS / 2)
        return PageHeap::NTREEBINS - 1;
    const uint32_t idx = (uint32_t(k - LARGE_BITS) << 1) | uint32_t((s >> (k - 1)) & 1);
    return idx < uint32_t(PageHeap::NTREEBINS) ? idx : PageHeap::NTREEBINS - 1;
}
// Shift that brings the first size bit that a bin's trie branches on to the
// top of the word (the bin itself fixes the two leading bits).
inline int tree_key_shift(uint32_t idx)
{
    if (idx == uint32_t(PageHeap::NTREEBINS - 1))
        return 0;
    const int k = int(idx >> 1) + LARGE_BITS;
    return 65 - k;
}
inline TreeChunk* leftmost_child(TreeChunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }
inline uint32_t bits_above(uint32_t idx) { return idx >= 31 ? 0u : (~0u << (idx + 1)); }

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

void PageHeap::initialize()
{
    const size_t page = platform_page_size();
    const size_t gran = platform_alloc_granularity();
    if (!is_power_of_two(page) || !is_power_of_two(gran) || gran < page)
        fatal_error("heap: page size %zu or allocation granularity %zu is not a power of two",
                    page, gran);
    page_size_ = page;
    granularity_ = gran;
    for (Chunk& b : smallbins_)
        b.fd = b.bk = &b;
    const uint64_t ms = platform_clock_ticks() / (platform_clock_frequency() / 1000);
    size_t magic = (size_t(ms) & ~size_t(7)) ^ size_t(0x55555550);
    magic_ = magic | 8;
    ready_ = true;
}

void PageHeap::corrupted(const char* operation, const void* mem, const char* what)
{
    broken_ = true;
    ready_ = false;
    fatal_error("heap corruption detected in %s(%p): %s", operation, mem, what);
}

// The head every fence carries (its PINUSE bit follows the chunk before it).
#define FENCE_HEAD (magic_ | CINUSE)

// ================================================================ bins

// A free-list link is a 16-byte aligned chunk inside the heap's memory or
// one of the bin heads.
bool PageHeap::linkOk(const Chunk* c) const
{
    const char* a = reinterpret_cast<const char*>(c);
    if (a >= least_addr_ && a < highest_addr_)
        return !(uintptr_t(a) & ALIGN_MASK);
    return c >= smallbins_ && c < smallbins_ + NSMALLBINS;
}

void PageHeap::insertSmall(Chunk* p, size_t size)
{
    const uint32_t i = uint32_t(size >> 4);
    Chunk* b = &smallbins_[i];
    Chunk* f = b->fd; // only written to: links are checked when chunks leave a bin
    b->fd = p;
    f->bk = p;
    p->fd = f;
    p->bk = b;
    smallmap_ |= uint64_t(1) << i;
}

// Takes chunk p out of its small bin. The links are checked by address
// only: loading the neighbours to check their links back would stall every
// merge on cache misses (the tree bins, which are rarer, check links fully).
void PageHeap::unlinkSmall(Chunk* p, size_t size)
{
    Chunk* f = p->fd;
    Chunk* b = p->bk;
    if (!linkOk(f) || !linkOk(b))
        corrupted(op_, chunk_to_mem(p), "free list links damaged");
    f->bk = b;
    b->fd = f;
    if (f == b)
        smallmap_ &= ~(uint64_t(1) << (size >> 4));
}

// Takes the first chunk p off small bin i (its back link is the bin).
void PageHeap::unlinkFirstSmall(Chunk* p, uint32_t i)
{
    Chunk* b = &smallbins_[i];
    Chunk* f = p->fd;
    if (f == b)
        smallmap_ &= ~(uint64_t(1) << i);
    else if (!linkOk(f))
        corrupted(op_, chunk_to_mem(p), "free list links damaged");
    b->fd = f;
    f->bk = b;
}

void PageHeap::insertLarge(TreeChunk* x, size_t size)
{
    const uint32_t idx = tree_index(size);
    x->index = idx;
    x->child[0] = x->child[1] = nullptr;
    if (!(treemap_ & (1u << idx))) {
        treemap_ |= 1u << idx;
        treebins_[idx] = x;
        x->parent = nullptr;
        x->in_tree = 1;
        x->fd = x->bk = x;
        return;
    }
    TreeChunk* t = treebins_[idx];
    size_t key = size << tree_key_shift(idx);
    for (;;) {
        if (chunk_size(t) == size) {
            // Same size: join the ring behind the tree node.
            TreeChunk* f = t->fd;
            if (f->bk != t)
                corrupted(op_, chunk_to_mem(as_chunk(t)), "free tree links damaged");
            t->fd = x;
            f->bk = x;
            x->fd = f;
            x->bk = t;
            x->parent = nullptr;
            x->in_tree = 0;
            return;
        }
        TreeChunk** slot = &t->child[(key >> 63) & 1];
        key <<= 1;
        if (!*slot) {
            *slot = x;
            x->parent = t;
            x->in_tree = 1;
            x->fd = x->bk = x;
            return;
        }
        t = *slot;
    }
}

void PageHeap::unlinkLarge(TreeChunk* x)
{
    TreeChunk* r;
    if (x->bk != x) {
        // Leave the ring; a ring member takes over x's place in the tree.
        TreeChunk* f = x->fd;
        r = x->bk;
        if (f->bk != x || r->fd != x)
            corrupted(op_, chunk_to_mem(as_chunk(x)), "free tree links damaged");
        f->bk = r;
        r->fd = f;
        if (!x->in_tree)
            return;
    } else {
        // Replace x by any leaf below it (or by nothing).
        TreeChunk** rp = &x->child[1];
        r = *rp;
        if (!r) {
            rp = &x->child[0];
            r = *rp;
        }
        if (r) {
            for (;;) {
                if (r->child[1])
                    rp = &r->child[1];
                else if (r->child[0])
                    rp = &r->child[0];
                else
                    break;
                r = *rp;
            }
            *rp = nullptr;
        }
    }
    TreeChunk* xp = x->parent;
    if (!xp) {
        if (x->index >= uint32_t(NTREEBINS) || treebins_[x->index] != x)
            corrupted(op_, chunk_to_mem(as_chunk(x)), "free tree links damaged");
        treebins_[x->index] = r;
        if (!r)
            treemap_ &= ~(1u << x->index);
    } else if (xp->child[0] == x) {
        xp->child[0] = r;
    } else if (xp->child[1] == x) {
        xp->child[1] = r;
    } else {
        corrupted(op_, chunk_to_mem(as_chunk(x)), "free tree links damaged");
    }
    if (r) {
        r->parent = xp;
        r->in_tree = 1;
        r->index = x->index;
        r->child[0] = x->child[0];
        r->child[1] = x->child[1];
        if (r->child[0])
            r->child[0]->parent = r;
        if (r->child[1])
            r->child[1]->parent = r;
    }
}

void PageHeap::insertChunk(Chunk* p, size_t size)
{
    if (size < MIN_LARGE_CHUNK)
        insertSmall(p, size);
    else
        insertLarge(as_tree(p), size);
}

void PageHeap::unlinkChunk(Chunk* p, size_t size)
{
    if (size < MIN_LARGE_CHUNK)
        unlinkSmall(p, size);
    else
        unlinkLarge(as_tree(p));
}

// A new designated victim; the old one goes into its bin.
void PageHeap::replaceVictim(Chunk* p, size_t size)
{
    if (dvsize_)
        insertChunk(dv_, dvsize_);
    dv_ = p;
    dvsize_ = size;
}

// ================================================================ allocation

void* PageHeap::allocate(size_t bytes)
{
    if (__builtin_expect(!ready_, 0)) {
        if (broken_)
            return nullptr;
        initialize();
    }
    if (bytes >= MAX_REQUEST)
        return nullptr;
    op_ = "allocate";
    return allocateChunk(chunkSizeFor(bytes));
}

void* PageHeap::allocateChunk(size_t nb)
{
    if (nb < MIN_LARGE_CHUNK) {
        uint32_t idx = uint32_t(nb >> 4);
        const uint64_t bits = smallmap_ >> idx;
        if (bits & 3) {
            // Exact fit, or 16 bytes more (too little to split off).
            idx += uint32_t(~bits & 1);
            Chunk* p = smallbins_[idx].fd;
            const size_t size = size_t(idx) << 4;
            // The next chunk's header is updated below; start fetching it
            // now so its miss overlaps the one on p.
            __builtin_prefetch(chunk_at(p, size), 1);
            unlinkFirstSmall(p, idx);
            set_inuse_and_pinuse(p, size);
            return chunk_to_mem(p);
        }
        if (nb > dvsize_) {
            if (bits) {
                // The smallest larger small chunk; its rest becomes the victim.
                const uint32_t i = uint32_t(__builtin_ctzll(smallmap_ & (~uint64_t(0) << idx)));
                Chunk* p = smallbins_[i].fd;
                const size_t size = size_t(i) << 4;
                unlinkFirstSmall(p, i);
                const size_t rsize = size - nb;
                set_size_and_pinuse_of_inuse(p, nb);
                Chunk* r = chunk_at(p, nb);
                set_size_and_pinuse_of_free(r, rsize);
                replaceVictim(r, rsize);
                return chunk_to_mem(p);
            }
            if (treemap_)
                return smallFromTree(nb);
        }
    } else if (treemap_) {
        if (void* mem = largeFromTree(nb))
            return mem;
    }

    if (nb <= dvsize_) {
        Chunk* p = dv_;
        const size_t rsize = dvsize_ - nb;
        if (rsize >= MIN_CHUNK) {
            Chunk* r = chunk_at(p, nb);
            dv_ = r;
            dvsize_ = rsize;
            set_size_and_pinuse_of_free(r, rsize);
            set_size_and_pinuse_of_inuse(p, nb);
        } else {
            const size_t size = dvsize_;
            dv_ = nullptr;
            dvsize_ = 0;
            set_inuse_and_pinuse(p, size);
        }
        return chunk_to_mem(p);
    }

    if (top_ && nb + MIN_CHUNK <= topsize_) {
        Chunk* p = top_;
        topsize_ -= nb;
        top_ = chunk_at(p, nb);
        top_->head = topsize_ | PINUSE;
        set_size_and_pinuse_of_inuse(p, nb);
        return chunk_to_mem(p);
    }
    return fromSystem(nb);
}

// A small request when no small bin and not the victim can serve it: the
// smallest chunk of the first non-empty tree bin, split; its rest becomes
// the victim.
void* PageHeap::smallFromTree(size_t nb)
{
    TreeChunk* v = treebins_[__builtin_ctz(treemap_)];
    size_t rsize = chunk_size(v) - nb;
    for (TreeChunk* t = leftmost_child(v); t; t = leftmost_child(t)) {
        const size_t trem = chunk_size(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
    }
    unlinkLarge(v);
    Chunk* p = as_chunk(v);
    if (rsize < MIN_CHUNK) {
        set_inuse_and_pinuse(p, rsize + nb);
    } else {
        set_size_and_pinuse_of_inuse(p, nb);
        Chunk* r = chunk_at(p, nb);
        set_size_and_pinuse_of_free(r, rsize);
        replaceVictim(r, rsize);
    }
    return chunk_to_mem(p);
}

// Best fit for a large request from the tree bins, used only when it fits
// better than the victim. Null when there is none.
void* PageHeap::largeFromTree(size_t nb)
{
    TreeChunk* v = nullptr;
    // Unsigned arithmetic: "size - nb < rsize" holds exactly for chunks that
    // fit and leave less than the best so far.
    size_t rsize = size_t(0) - nb;
    const uint32_t idx = tree_index(nb);
    TreeChunk* t = treebins_[idx];
    if (t) {
        // Follow nb's bits down the trie, remembering the last right subtree
        // passed on the way: everything in it is larger than nb.
        size_t key = nb << tree_key_shift(idx);
        TreeChunk* rst = nullptr;
        for (;;) {
            const size_t trem = chunk_size(t) - nb;
            if (trem < rsize) {
                v = t;
                rsize = trem;
                if (trem == 0) {
                    t = nullptr;
                    break;
                }
            }
            TreeChunk* rt = t->child[1];
            t = t->child[(key >> 63) & 1];
            if (rt && rt != t)
                rst = rt;
            if (!t) {
                t = rst;
                break;
            }
            key <<= 1;
        }
    }
    if (!t && !v) {
        const uint32_t left = treemap_ & bits_above(idx);
        if (left)
            t = treebins_[__builtin_ctz(left)];
    }
    // The smallest chunk of the chosen subtree.
    for (; t; t = leftmost_child(t)) {
        const size_t trem = chunk_size(t) - nb;
        if (trem < rsize) {
            rsize = trem;
            v = t;
        }
    }
    if (!v || rsize >= dvsize_ - nb)
        return nullptr;
    unlinkLarge(v);
    Chunk* p = as_chunk(v);
    if (rsize < MIN_CHUNK) {
        set_inuse_and_pinuse(p, rsize + nb);
    } else {
        set_size_and_pinuse_of_inuse(p, nb);
        Chunk* r = chunk_at(p, nb);
        set_size_and_pinuse_of_free(r, rsize);
        insertChunk(r, rsize);
    }
    return chunk_to_mem(p);
}

void* PageHeap::allocateZeroed(size_t count, size_t size)
{
    size_t req = 0;
    if (count) {
        req = count * size;
        // Only factors of more than 16 bits can overflow the product.
        if (((count | size) & ~size_t(0xFFFF)) && req / count != size)
            return nullptr;
    }
    void* mem = allocate(req);
    // Fresh mappings are zero already.
    if (mem && !is_direct(mem_to_chunk(mem)))
        memset(mem, 0, req);
    return mem;
}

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
    const size_t nb = chunkSizeFor(bytes);
    // Room for an aligned chunk plus a leading piece big enough to free.
    char* mem = static_cast<char*>(allocate(nb + alignment + MIN_CHUNK - CHUNK_OVERHEAD));
    if (!mem)
        return nullptr;
    op_ = "allocateAligned";
    Chunk* p = mem_to_chunk(mem);
    if (uintptr_t(mem) & (alignment - 1)) {
        char* aligned = reinterpret_cast<char*>((uintptr_t(mem) + alignment - 1) & ~(alignment - 1));
        char* br = aligned - HEADER;
        if (size_t(br - reinterpret_cast<char*>(p)) < MIN_CHUNK)
            br += alignment;
        Chunk* np = reinterpret_cast<Chunk*>(br);
        const size_t lead = size_t(br - reinterpret_cast<char*>(p));
        const size_t nsize = chunk_size(p) - lead;
        if (is_direct(p)) {
            np->prev_foot = p->prev_foot + lead;
            np->head = nsize | DIRECT | CINUSE | PINUSE;
        } else {
            np->head = nsize | PINUSE | CINUSE;
            p->head = lead | (p->head & PINUSE) | CINUSE;
            freeChunk(p, lead);
        }
        p = np;
    }
    if (!is_direct(p)) {
        const size_t size = chunk_size(p);
        if (size >= nb + MIN_CHUNK) {
            const size_t rest = size - nb;
            p->head = nb | (p->head & PINUSE) | CINUSE;
            Chunk* r = chunk_at(p, nb);
            r->head = rest | PINUSE | CINUSE;
            freeChunk(r, rest);
        }
    }
    return chunk_to_mem(p);
}

size_t PageHeap::usableSize(const void* mem)
{
    if (!mem)
        return 0;
    const Chunk* p = mem_to_chunk(mem);
    return is_inuse(p) ? chunk_size(p) - CHUNK_OVERHEAD : 0;
}

size_t PageHeap::chunkSizeOf(const void* mem) const
{
    return mem ? chunk_size(mem_to_chunk(mem)) : 0;
}

bool PageHeap::isDirect(const void* mem) const
{
    return mem && is_direct(mem_to_chunk(mem));
}

// ================================================================ free

// Checks what can be checked cheaply about a block handed back by a caller:
// alignment, address range, the in-use bit, the neighbours' boundary tags
// and, for a block with its own mapping, the fence behind it.
void PageHeap::validateInUse(Chunk* p, const char* operation, const void* mem)
{
    if (uintptr_t(mem) & ALIGN_MASK)
        corrupted(operation, mem, "not a block of this heap (misaligned)");
    char* cp = reinterpret_cast<char*>(p);
    if (cp < least_addr_ || cp >= highest_addr_)
        corrupted(operation, mem, "not a block of this heap (outside its memory)");
    if (!is_inuse(p))
        corrupted(operation, mem, "block is not in use (freed twice?)");
    const size_t size = chunk_size(p);
    const size_t room = size_t(highest_addr_ - cp);
    if (size < MIN_CHUNK || room < FENCE || size > room - FENCE)
        corrupted(operation, mem, "chunk size word damaged");
    Chunk* next = chunk_at(p, size);
    if (is_direct(p)) {
        const size_t offset = p->prev_foot;
        if ((offset & ALIGN_MASK) || offset > size_t(cp - least_addr_) ||
            (uintptr_t(cp - offset) & (page_size_ - 1)) || (next->head | PINUSE) != (FENCE_HEAD | PINUSE))
            corrupted(operation, mem, "chunk header or fence of a mapped block damaged");
        return;
    }
    if (!prev_inuse(next))
        corrupted(operation, mem, "chunk size word damaged");
    if (!prev_inuse(p)) {
        const size_t prevsize = p->prev_foot;
        if ((prevsize & ALIGN_MASK) || prevsize < MIN_CHUNK || prevsize > size_t(cp - least_addr_))
            corrupted(operation, mem, "boundary tag of the previous chunk damaged");
        Chunk* prev = chunk_before(p, prevsize);
        if (is_inuse(prev) || chunk_size(prev) != prevsize)
            corrupted(operation, mem, "boundary tag of the previous chunk damaged");
    }
}

void PageHeap::free(void* mem)
{
    if (!mem)
        return;
    if (__builtin_expect(!ready_, 0)) {
        if (broken_)
            return;
        corrupted("free", mem, "not a block of this heap (nothing allocated yet)");
    }
    op_ = "free";
    Chunk* p = mem_to_chunk(mem);
    validateInUse(p, "free", mem);
    const size_t size = chunk_size(p);
    if (is_direct(p)) {
        const size_t offset = p->prev_foot;
        const size_t length = offset + size + FENCE;
        if (!platform_vmem_release(reinterpret_cast<char*>(p) - offset, length))
            corrupted("free", mem, "the system refused to release the block's pages");
        footprint_ -= length;
        direct_bytes_ -= length;
        --direct_count_;
        return;
    }
    freeChunk(p, size);
}

// Frees an in-use chunk of a segment: merges it with free neighbours, the
// victim or the top, then bins it (or gives back its segment when the whole
// segment is free).
void PageHeap::freeChunk(Chunk* p, size_t psize)
{
    Chunk* next = chunk_at(p, psize);
    if (!prev_inuse(p)) {
        const size_t prevsize = p->prev_foot;
        Chunk* prev = chunk_before(p, prevsize);
        psize += prevsize;
        p = prev;
        if (p != dv_) {
            unlinkChunk(p, prevsize);
        } else if (is_inuse(next)) {
            dvsize_ = psize;
            set_free_with_pinuse(p, psize, next);
            releaseIfWholeSegment(p, psize);
            return;
        }
    }
    if (!is_inuse(next)) {
        if (next == top_) {
            topsize_ += psize;
            top_ = p;
            p->head = topsize_ | PINUSE;
            if (p == dv_) {
                dv_ = nullptr;
                dvsize_ = 0;
            }
            if (topsize_ > TRIM_THRESHOLD)
                trimTop();
            return;
        }
        if (next == dv_) {
            dvsize_ += psize;
            dv_ = p;
            set_size_and_pinuse_of_free(p, dvsize_);
            releaseIfWholeSegment(p, dvsize_);
            return;
        }
        const size_t nsize = chunk_size(next);
        unlinkChunk(next, nsize);
        psize += nsize;
        set_size_and_pinuse_of_free(p, psize);
        if (p == dv_) {
            dvsize_ = psize;
            releaseIfWholeSegment(p, psize);
            return;
        }
    } else {
        set_free_with_pinuse(p, psize, next);
    }
    if (!releaseIfWholeSegment(p, psize))
        insertChunk(p, psize);
}

// A free chunk (not in a bin) that covers a whole segment other than the
// top's gives the segment back; the victim is forgotten if it was that chunk.
bool PageHeap::releaseIfWholeSegment(Chunk* p, size_t psize)
{
    // Segments are whole granules, so smaller chunks need no look.
    if (psize < granularity_ - SEGMENT_OVERHEAD)
        return false;
    Segment* seg = segmentOfFirstChunk(p);
    if (!seg || seg == top_seg_ || reinterpret_cast<char*>(p) + psize != seg->base + seg->size - FENCE)
        return false;
    if (p == dv_) {
        dv_ = nullptr;
        dvsize_ = 0;
    }
    releaseSegment(seg);
    return true;
}

// The segment whose first chunk is p, or null.
PageHeap::Segment* PageHeap::segmentOfFirstChunk(Chunk* p)
{
    // The bytes before p belong to an in-use chunk of the same segment (p's
    // previous chunk is in use), so reading them is safe; the list lookup
    // rules out a block whose contents merely look like a record.
    Chunk* rc = chunk_before(p, RECORD_CHUNK);
    if (rc->head != (RECORD_CHUNK | PINUSE | CINUSE))
        return nullptr;
    Segment* candidate = reinterpret_cast<Segment*>(chunk_to_mem(rc));
    if (candidate->base != reinterpret_cast<char*>(rc))
        return nullptr;
    for (Segment* s = segments_; s; s = s->next)
        if (s == candidate)
            return s;
    return nullptr;
}

void PageHeap::releaseSegment(Segment* seg)
{
    char* base = seg->base;
    const size_t size = seg->size;
    Segment** link = &segments_;
    while (*link && *link != seg)
        link = &(*link)->next;
    if (!*link)
        return;
    *link = seg->next;
    if (!platform_vmem_release(base, size))
        corrupted(op_, base, "the system refused to release a segment");
    footprint_ -= size;
}

// Gives back the whole unused granules at the end of the top's segment.
void PageHeap::trimTop()
{
    Segment* seg = top_seg_;
    if (!seg || topsize_ <= MIN_CHUNK)
        return;
    const size_t extra = ((topsize_ - MIN_CHUNK) / granularity_) * granularity_;
    if (!extra || extra >= seg->size)
        return;
    const size_t new_size = seg->size - extra;
    if (!platform_vmem_release(seg->base + new_size, extra))
        return; // keep the memory; nothing was changed
    seg->size = new_size;
    footprint_ -= extra;
    topsize_ -= extra;
    top_->head = topsize_ | PINUSE;
    Chunk* fence = chunk_at(seg->base, new_size - FENCE);
    fence->prev_foot = topsize_;
    fence->head = FENCE_HEAD;
}

// ================================================================ reallocation

void* PageHeap::reallocate(void* mem, size_t bytes)
{
    if (!mem)
        return allocate(bytes);
    if (!ready_) {
        if (broken_)
            return nullptr;
        corrupted("reallocate", mem, "not a block of this heap (nothing allocated yet)");
    }
    op_ = "reallocate";
    Chunk* p = mem_to_chunk(mem);
    validateInUse(p, "reallocate", mem);
    if (bytes >= MAX_REQUEST)
        return nullptr;
    if (void* done = reallocateChunk(p, chunkSizeFor(bytes), mem))
        return done;
    void* fresh = allocate(bytes);
    if (!fresh)
        return nullptr;
    const size_t old_usable = chunk_size(p) - CHUNK_OVERHEAD;
    memcpy(fresh, mem, old_usable < bytes ? old_usable : bytes);
    free(mem);
    return fresh;
}

// Resizes without copying when possible (in place, or for a block with its
// own mapping by letting the system move the pages); null when the block
// has to be copied.
void* PageHeap::reallocateChunk(Chunk* p, size_t nb, const void* mem)
{
    const size_t oldsize = chunk_size(p);
    void* result = const_cast<void*>(mem);
    if (is_direct(p)) {
        // A mapping is kept when it still fits without wasting more than two
        // granules; one that stays large is resized by the system (its pages
        // move without a copy); anything else moves into the heap.
        if (nb <= oldsize && oldsize - nb <= (granularity_ << 1))
            return result;
        if (nb < DIRECT_THRESHOLD)
            return nullptr;
        const size_t offset = p->prev_foot;
        const size_t old_length = offset + oldsize + FENCE;
        const size_t new_length = round_up(offset + nb + FENCE, page_size_);
        char* base = static_cast<char*>(
            platform_vmem_resize(reinterpret_cast<char*>(p) - offset, old_length, new_length));
        if (!base)
            return nullptr;
        noteMapping(base, new_length);
        footprint_ = footprint_ - old_length + new_length;
        if (footprint_ > max_footprint_)
            max_footprint_ = footprint_;
        direct_bytes_ = direct_bytes_ - old_length + new_length;
        Chunk* np = chunk_at(base, offset);
        const size_t size = new_length - offset - FENCE;
        np->head = size | DIRECT | CINUSE | PINUSE;
        chunk_at(np, size)->head = FENCE_HEAD | PINUSE;
        return chunk_to_mem(np);
    }
    Chunk* next = chunk_at(p, oldsize);
    const size_t pflag = p->head & PINUSE;
    if (oldsize >= nb) {
        const size_t rest = oldsize - nb;
        if (rest >= MIN_CHUNK) {
            p->head = nb | pflag | CINUSE;
            Chunk* r = chunk_at(p, nb);
            r->head = rest | PINUSE | CINUSE;
            freeChunk(r, rest);
        }
        return result;
    }
    if (next == top_) {
        if (oldsize + topsize_ >= nb + MIN_CHUNK) {
            topsize_ = oldsize + topsize_ - nb;
            p->head = nb | pflag | CINUSE;
            top_ = chunk_at(p, nb);
            top_->head = topsize_ | PINUSE;
            return result;
        }
        return nullptr;
    }
    if (next == dv_) {
        if (oldsize + dvsize_ >= nb) {
            const size_t rest = oldsize + dvsize_ - nb;
            if (rest >= MIN_CHUNK) {
                p->head = nb | pflag | CINUSE;
                Chunk* r = chunk_at(p, nb);
                set_size_and_pinuse_of_free(r, rest);
                dv_ = r;
                dvsize_ = rest;
            } else {
                const size_t size = oldsize + dvsize_;
                p->head = size | pflag | CINUSE;
                chunk_at(p, size)->head |= PINUSE;
                dv_ = nullptr;
                dvsize_ = 0;
            }
            return result;
        }
        return nullptr;
    }
    if (!is_inuse(next)) {
        const size_t nextsize = chunk_size(next);
        if (oldsize + nextsize >= nb) {
            unlinkChunk(next, nextsize);
            const size_t total = oldsize + nextsize;
            const size_t rest = total - nb;
            if (rest < MIN_CHUNK) {
                p->head = total | pflag | CINUSE;
                chunk_at(p, total)->head |= PINUSE;
            } else {
                p->head = nb | pflag | CINUSE;
                Chunk* r = chunk_at(p, nb);
                r->head = rest | PINUSE | CINUSE;
                chunk_at(r, rest)->head |= PINUSE;
                freeChunk(r, rest);
            }
            return result;
        }
    }
    return nullptr;
}

// ================================================================ system memory

void PageHeap::noteMapping(const char* base, size_t size)
{
    char* b = const_cast<char*>(base);
    if (!least_addr_ || b < least_addr_)
        least_addr_ = b;
    if (b + size > highest_addr_)
        highest_addr_ = b + size;
}

void* PageHeap::fromSystem(size_t nb)
{
    if (nb >= DIRECT_THRESHOLD) {
        if (void* mem = directAllocate(nb))
            return mem;
    }
    if (!addSegment(nb))
        return nullptr;
    Chunk* p = top_;
    topsize_ -= nb;
    top_ = chunk_at(p, nb);
    top_->head = topsize_ | PINUSE;
    set_size_and_pinuse_of_inuse(p, nb);
    return chunk_to_mem(p);
}

// A block with a mapping of its own, placed by the system (from the top of
// the address space down, away from the segments).
void* PageHeap::directAllocate(size_t nb)
{
    const size_t length = round_up(nb + FENCE, page_size_);
    char* base = static_cast<char*>(platform_vmem_map(length, nullptr));
    if (!base)
        return nullptr;
    const size_t size = length - FENCE;
    Chunk* p = reinterpret_cast<Chunk*>(base);
    p->prev_foot = 0;
    p->head = size | DIRECT | CINUSE | PINUSE;
    Chunk* fence = chunk_at(p, size);
    fence->head = FENCE_HEAD | PINUSE;
    noteMapping(base, length);
    footprint_ += length;
    if (footprint_ > max_footprint_)
        max_footprint_ = footprint_;
    direct_bytes_ += length;
    ++direct_count_;
    return chunk_to_mem(p);
}

// Makes the top big enough for nb (with a minimum chunk to spare): appends
// a mapping to the top's segment when the system places one right behind
// it, else starts a new segment, whose top replaces the old one.
bool PageHeap::addSegment(size_t nb)
{
    if (nb > MAX_REQUEST + SEGMENT_OVERHEAD + MIN_CHUNK)
        return false;
    const size_t size = round_up(nb + SEGMENT_OVERHEAD + MIN_CHUNK, granularity_);

    if (top_seg_ && append_segments_) {
        char* end = top_seg_->base + top_seg_->size;
        char* got = static_cast<char*>(platform_vmem_map(size, end));
        if (got == end) {
            noteMapping(got, size);
            footprint_ += size;
            if (footprint_ > max_footprint_)
                max_footprint_ = footprint_;
            // The old fence becomes part of the top; a new one ends the range.
            top_seg_->size += size;
            topsize_ += size;
            top_->head = topsize_ | PINUSE;
            Chunk* fence = chunk_at(top_seg_->base, top_seg_->size - FENCE);
            fence->prev_foot = topsize_;
            fence->head = FENCE_HEAD;
            return true;
        }
        if (got)
            platform_vmem_release(got, size);
    }

    // A fresh segment: where earlier ones left room for it if the system
    // agrees, else wherever the system puts it.
    char* base = next_hint_ && append_segments_ ? static_cast<char*>(platform_vmem_map(size, next_hint_)) : nullptr;
    if (!base)
        base = static_cast<char*>(platform_vmem_map(size, nullptr));
    if (!base)
        return false;
    // Later fresh segments go well below this one, leaving it room to grow.
    next_hint_ = uintptr_t(base) > 2 * SEGMENT_HEADROOM && SEGMENT_HEADROOM
                     ? reinterpret_cast<char*>((uintptr_t(base) - SEGMENT_HEADROOM) & ~(granularity_ - 1))
                     : nullptr;
    noteMapping(base, size);
    footprint_ += size;
    if (footprint_ > max_footprint_)
        max_footprint_ = footprint_;

    Chunk* rc = reinterpret_cast<Chunk*>(base);
    rc->prev_foot = 0;
    rc->head = RECORD_CHUNK | PINUSE | CINUSE;
    Segment* seg = reinterpret_cast<Segment*>(chunk_to_mem(rc));
    seg->base = base;
    seg->size = size;
    seg->flags = 0;
    seg->next = segments_;
    segments_ = seg;

    // The old top becomes an ordinary free chunk (or goes back to the
    // system with its segment when it is all that segment holds).
    if (top_) {
        Chunk* old = top_;
        const size_t oldsize = topsize_;
        Segment* old_seg = top_seg_;
        top_ = nullptr;
        topsize_ = 0;
        top_seg_ = nullptr;
        set_size_and_pinuse_of_free(old, oldsize);
        if (segmentOfFirstChunk(old) == old_seg)
            releaseSegment(old_seg);
        else
            insertChunk(old, oldsize);
    }

    top_ = chunk_at(base, RECORD_CHUNK);
    topsize_ = size - SEGMENT_OVERHEAD;
    top_->head = topsize_ | PINUSE;
    Chunk* fence = chunk_at(base, size - FENCE);
    fence->prev_foot = topsize_;
    fence->head = FENCE_HEAD;
    top_seg_ = seg;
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
    magic_ = 0;
    smallmap_ = treemap_ = 0;
    dv_ = top_ = nullptr;
    dvsize_ = topsize_ = 0;
    top_seg_ = segments_ = nullptr;
    least_addr_ = highest_addr_ = nullptr;
    footprint_ = max_footprint_ = direct_bytes_ = 0;
    direct_count_ = 0;
    next_hint_ = nullptr;
    broken_ = false;
    ready_ = false;
    for (Chunk& b : smallbins_)
        b = Chunk{};
    for (TreeChunk*& t : treebins_)
        t = nullptr;
}

int PageHeap::segmentCount() const
{
    int n = 0;
    for (const Segment* s = segments_; s; s = s->next)
        ++n;
    return n;
}

// ================================================================ statistics

// Bytes in the free chunks of all segments (the victim included), apart
// from the top.
size_t PageHeap::freeBytesInSegments()
{
    size_t bytes = 0;
    for (Segment* s = segments_; s; s = s->next) {
        char* end = s->base + s->size - FENCE;
        for (char* c = s->base + RECORD_CHUNK; c < end;) {
            Chunk* p = reinterpret_cast<Chunk*>(c);
            const size_t size = chunk_size(p);
            if (!size)
                break;
            if (p != top_ && !is_inuse(p))
                bytes += size;
            c += size;
        }
    }
    return bytes;
}

size_t PageHeap::inUseBytes()
{
    if (!footprint_)
        return 0;
    size_t free_bytes = freeBytesInSegments();
    if (top_)
        free_bytes += topsize_ + SEGMENT_OVERHEAD;
    return footprint_ - free_bytes;
}

HeapInfo PageHeap::info()
{
    auto clamp = [](size_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); };
    HeapInfo out = {};
    size_t segment_bytes = 0, free_bytes = 0, free_chunks = 0;
    for (Segment* s = segments_; s; s = s->next) {
        segment_bytes += s->size;
        char* end = s->base + s->size - FENCE;
        for (char* c = s->base + RECORD_CHUNK; c < end;) {
            Chunk* p = reinterpret_cast<Chunk*>(c);
            const size_t size = chunk_size(p);
            if (!size)
                break;
            if (p != top_ && !is_inuse(p)) {
                free_bytes += size;
                ++free_chunks;
            }
            c += size;
        }
    }
    if (top_) {
        free_bytes += topsize_ + SEGMENT_OVERHEAD;
        ++free_chunks;
    }
    out.arena = clamp(segment_bytes);
    out.ordblks = clamp(free_chunks);
    out.hblks = clamp(size_t(direct_count_));
    out.hblkhd = clamp(direct_bytes_);
    out.usmblks = clamp(max_footprint_);
    out.uordblks = clamp(footprint_ - free_bytes);
    out.fordblks = clamp(free_bytes);
    out.keepcost = clamp(topsize_);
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

// One node of a tree bin and everything below it. depth and prefix are the
// trie path to the node: the node's size bits must start with that path.
bool PageHeap::checkTree(TreeChunk* t, uint32_t index, TreeChunk* parent, int depth,
                         uint64_t prefix, size_t& count, char* why, size_t cap)
{
    CHECK(t->in_tree == 1 && t->index == index && t->parent == parent,
          "tree node %p: wrong index, parent or tree flag", (void*)t);
    const size_t size = chunk_size(t);
    CHECK(size >= MIN_LARGE_CHUNK && tree_index(size) == index,
          "tree node %p: size %zu is not of bin %u", (void*)t, size, index);
    CHECK(depth < 64, "tree bin %u deeper than a size has bits", index);
    const uint64_t key = uint64_t(size) << tree_key_shift(index);
    CHECK(depth == 0 || (key >> (64 - depth)) == prefix,
          "tree node %p: size %zu is on the wrong trie path", (void*)t, size);
    CHECK(!is_inuse(as_chunk(t)), "tree node %p is marked in use", (void*)t);
    // The ring of equal sizes.
    size_t ring = 0;
    TreeChunk* u = t;
    do {
        CHECK(u->fd->bk == u && u->bk->fd == u, "tree ring of %p: broken links", (void*)t);
        CHECK(chunk_size(u) == size && !is_inuse(as_chunk(u)), "tree ring of %p: wrong member %p",
              (void*)t, (void*)u);
        CHECK(u == t || u->in_tree == 0, "tree ring of %p: member %p marked as tree node",
              (void*)t, (void*)u);
        ++ring;
        u = u->fd;
        CHECK(ring < (size_t(1) << 40), "tree ring of %p does not close", (void*)t);
    } while (u != t);
    count += ring;
    for (int side = 0; side < 2; ++side) {
        if (TreeChunk* c = t->child[side]) {
            CHECK(c != t, "tree node %p is its own child", (void*)t);
            if (!checkTree(c, index, t, depth + 1, (prefix << 1) | uint64_t(side), count, why, cap))
                return false;
        }
    }
    return true;
}

bool PageHeap::checkHeap(char* why, size_t cap)
{
    if (why && cap)
        why[0] = 0;
    if (!magic_)
        return true;

    // Every segment, chunk by chunk.
    size_t free_in_walk = 0, segment_bytes = 0;
    bool top_seen = false, dv_seen = false;
    for (Segment* s = segments_; s; s = s->next) {
        Chunk* rc = reinterpret_cast<Chunk*>(s->base);
        CHECK(rc->head == (RECORD_CHUNK | PINUSE | CINUSE) &&
                  reinterpret_cast<Segment*>(chunk_to_mem(rc)) == s,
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
            CHECK(size >= MIN_CHUNK && size <= size_t(fence - c) && !(p->head & DIRECT),
                  "chunk %p: size %zu does not fit its segment", (void*)p, size);
            CHECK(prev_inuse(p) == prev_used, "chunk %p: previous-in-use bit is wrong", (void*)p);
            if (!prev_used)
                CHECK(p->prev_foot == prev_size, "chunk %p: boundary tag %zu, previous chunk is %zu",
                      (void*)p, p->prev_foot, prev_size);
            const bool used = is_inuse(p);
            if (!used) {
                CHECK(prev_used, "chunk %p: two free chunks side by side", (void*)p);
                if (p == top_) {
                    top_seen = true;
                    CHECK(s == top_seg_ && size == topsize_ && c + size == fence,
                          "top %p: not the last chunk of its segment, or size %zu != %zu",
                          (void*)p, size, topsize_);
                } else if (p == dv_) {
                    dv_seen = true;
                    CHECK(size == dvsize_, "victim %p: size %zu != %zu", (void*)p, size, dvsize_);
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
        CHECK((f->head | PINUSE) == (FENCE_HEAD | PINUSE) && prev_inuse(f) == prev_used,
              "segment %p: fence damaged", (void*)s->base);
    }
    CHECK(top_seen == (top_ != nullptr), "top %p not found in the segments", (void*)top_);
    CHECK(dv_seen == (dvsize_ != 0), "victim %p not found in the segments", (void*)dv_);
    CHECK(!top_ || topsize_ >= MIN_CHUNK, "top smaller than a minimum chunk");
    CHECK(footprint_ == segment_bytes + direct_bytes_, "footprint %zu != segments %zu + mapped %zu",
          footprint_, segment_bytes, direct_bytes_);
    CHECK(max_footprint_ >= footprint_, "maximum footprint below the footprint");

    // Every bin.
    size_t binned = 0;
    for (uint32_t i = 0; i < uint32_t(NSMALLBINS); ++i) {
        Chunk* b = &smallbins_[i];
        const bool empty = b->fd == b;
        CHECK(empty == !(smallmap_ & (uint64_t(1) << i)), "small bin %u: map bit is wrong", i);
        size_t n = 0;
        for (Chunk* p = b->fd; p != b; p = p->fd) {
            CHECK(p->fd->bk == p && p->bk->fd == p, "small bin %u: broken links at %p", i, (void*)p);
            CHECK(chunk_size(p) == size_t(i) << 4 && !is_inuse(p) && p != dv_ && p != top_,
                  "small bin %u: wrong chunk %p", i, (void*)p);
            CHECK(++n < (size_t(1) << 40), "small bin %u does not close", i);
        }
        binned += n;
    }
    for (uint32_t i = 0; i < uint32_t(NTREEBINS); ++i) {
        TreeChunk* t = treebins_[i];
        CHECK(!t == !(treemap_ & (1u << i)), "tree bin %u: map bit is wrong", i);
        if (t && !checkTree(t, i, nullptr, 0, 0, binned, why, cap))
            return false;
    }
    CHECK(binned == free_in_walk, "%zu chunks in bins, %zu free chunks in the segments", binned,
          free_in_walk);
    return true;
}

#undef CHECK
#undef FENCE_HEAD
