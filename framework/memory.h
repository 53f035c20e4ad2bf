// The entry points through which framework and program code take memory from
// the general heap (framework/allocator.h): dynArray growth and release,
// TempData, the file streams' buffers, and later the GPU-load probe's
// library callback (not written yet). Third-party code keeps using the C
// library's heap.
#pragma once
#include <cstddef>

void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);
void* mem_calloc(size_t count, size_t size);
void mem_free(void* block);

// Environment variable that asks a program to print the heap's statistics
// on standard error at shutdown (any value but "0").
constexpr const char* HEAP_STATS_ENV = "OSTRELUND_HEAP_STATS";

// Prints the three statistics lines when HEAP_STATS_ENV asks for them.
void mem_print_stats_if_requested();
