// The general heap against the C library's malloc/free, in the same run:
// mixed small allocations and frees, allocate/free pairs, a growing array,
// and the system memory that one million 16-byte blocks cost.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/allocator.h"

namespace {

PageHeap bench_heap;

struct PageHeapApi {
    static void reset() { bench_heap.releaseAll(); }
    static size_t in_use_bytes() { return bench_heap.inUseBytes(); }
    static void* alloc(size_t n) { return bench_heap.allocate(n); }
    static void* realloc(void* p, size_t n) { return bench_heap.reallocate(p, n); }
    static void release(void* p) { bench_heap.free(p); }
    static size_t system_bytes() { return bench_heap.footprint(); }
};

struct LibcApi {
    // The C library's heap cannot be started afresh; it is trimmed instead.
    static void reset() { malloc_trim(0); }
    static size_t in_use_bytes() { return mallinfo2().uordblks; }
    static void* alloc(size_t n) { return malloc(n); }
    static void* realloc(void* p, size_t n) { return ::realloc(p, n); }
    static void release(void* p) { free(p); }
    static size_t system_bytes()
    {
        const struct mallinfo2 mi = mallinfo2();
        return mi.arena + mi.hblkhd;
    }
};

// A fixed script of random slots and small sizes (8 to 512 bytes, most of
// them small), the same for both allocators.
struct Script {
    std::vector<uint32_t> slot;
    std::vector<uint32_t> size;
    Script()
    {
        uint64_t s = 88172645463325252ull;
        for (int i = 0; i < 1 << 16; ++i) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            slot.push_back(uint32_t(s % 4096));
            const uint32_t r = uint32_t(s >> 40);
            size.push_back((r & 3) ? 8 + (r >> 2) % 120 : 8 + (r >> 2) % 504);
        }
    }
};
const Script& script()
{
    static Script s;
    return s;
}

// 4096 live blocks; each step frees one at random and allocates another.
template <typename Api>
void BM_MixedSmall(benchmark::State& state)
{
    const Script& sc = script();
    std::vector<void*> live(4096, nullptr);
    for (size_t i = 0; i < live.size(); ++i)
        live[i] = Api::alloc(sc.size[i]);
    size_t k = 0;
    for (auto _ : state) {
        const uint32_t s = sc.slot[k];
        Api::release(live[s]);
        void* const fresh = Api::alloc(sc.size[k]);
        // Through a const reference: the read-write form of DoNotOptimize,
        // applied to the vector element, can lose the store with GCC.
        benchmark::DoNotOptimize(fresh);
        live[s] = fresh;
        k = (k + 1) & 0xFFFF;
    }
    for (void* p : live)
        Api::release(p);
    state.SetItemsProcessed(state.iterations() * 2);
}

// Allocate and free at once, sizes from the script.
template <typename Api>
void BM_AllocFreePair(benchmark::State& state)
{
    const Script& sc = script();
    size_t k = 0;
    for (auto _ : state) {
        void* const p = Api::alloc(sc.size[k]);
        benchmark::DoNotOptimize(p);
        Api::release(p);
        k = (k + 1) & 0xFFFF;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// A growable array's life: reallocation by doubling up to 1 MiB, then free.
template <typename Api>
void BM_GrowingArray(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = nullptr;
        for (size_t n = 64; n <= (size_t(1) << 20); n *= 2) {
            p = Api::realloc(p, n);
            static_cast<char*>(p)[n - 1] = 1;
        }
        Api::release(p);
    }
}

// Memory that one million 16-byte blocks cost, per block: what the heap
// took from the system for them, and what its own accounting counts as in
// use (block plus chunk overhead). Run once, on a heap with nothing in it.
template <typename Api>
void BM_Footprint1M16(benchmark::State& state)
{
    const size_t count = 1000000;
    std::vector<void*> blocks(count);
    double system_per_block = 0, in_use_per_block = 0;
    for (auto _ : state) {
        Api::reset();
        const size_t system_before = Api::system_bytes();
        const size_t in_use_before = Api::in_use_bytes();
        for (size_t i = 0; i < count; ++i)
            blocks[i] = Api::alloc(16);
        system_per_block = double(Api::system_bytes() - system_before) / double(count);
        in_use_per_block = double(Api::in_use_bytes() - in_use_before) / double(count);
        for (size_t i = count; i-- > 0;)
            Api::release(blocks[i]);
    }
    state.counters["system_bytes_per_block"] = system_per_block;
    state.counters["in_use_bytes_per_block"] = in_use_per_block;
}

BENCHMARK_TEMPLATE(BM_MixedSmall, PageHeapApi)->Name("MixedSmall/page_heap");
BENCHMARK_TEMPLATE(BM_MixedSmall, LibcApi)->Name("MixedSmall/libc");
BENCHMARK_TEMPLATE(BM_AllocFreePair, PageHeapApi)->Name("AllocFreePair/page_heap");
BENCHMARK_TEMPLATE(BM_AllocFreePair, LibcApi)->Name("AllocFreePair/libc");
BENCHMARK_TEMPLATE(BM_GrowingArray, PageHeapApi)->Name("GrowingArray/page_heap");
BENCHMARK_TEMPLATE(BM_GrowingArray, LibcApi)->Name("GrowingArray/libc");
BENCHMARK_TEMPLATE(BM_Footprint1M16, PageHeapApi)->Name("Footprint1M16/page_heap")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Footprint1M16, LibcApi)->Name("Footprint1M16/libc")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
