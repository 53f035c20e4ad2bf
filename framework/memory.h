// The entry points through which framework and program code take memory from
// the general heap (framework/allocator.h): dynArray growth and release,
// TempData, the file streams' buffers, and later the GPU-load probe's
// library callback (not written yet). Third-party code keeps using the C
// library's heap.
#pragma once
#include <cstddef>
#include <cstdint>

void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);
void* mem_calloc(size_t count, size_t size);
void mem_free(void* block);

// How many times mem_alloc, mem_realloc and mem_calloc were called so far.
// A steady frame calls none of them: the game checks this between frames.
uint64_t mem_allocation_count();

// Environment variable that asks the game to log how often the heap was
// asked for memory between its tenth presented frame and its shutdown (any
// value but "0"); the steady-frame rule wants the answer 0.
constexpr const char* FRAME_ALLOC_CHECK_ENV = "OSTRELUND_FRAME_ALLOC_CHECK";

// Environment variable that asks a program to print the heap's statistics
// on standard error at shutdown (any value but "0").
constexpr const char* HEAP_STATS_ENV = "OSTRELUND_HEAP_STATS";

// Prints the three statistics lines when HEAP_STATS_ENV asks for them.
void mem_print_stats_if_requested();
