// General allocation entry points over the program's one heap.
#include "framework/memory.h"

#include "framework/allocator.h"
#include "platform/process.h"

// Every request that may take memory, for the steady-frame check.
static uint64_t allocation_count = 0;

void* mem_alloc(size_t size)
{
    ++allocation_count;
    return general_heap().allocate(size);
}
void* mem_realloc(void* block, size_t size)
{
    ++allocation_count;
    return general_heap().reallocate(block, size);
}
void* mem_calloc(size_t count, size_t size)
{
    ++allocation_count;
    return general_heap().allocateZeroed(count, size);
}
uint64_t mem_allocation_count() { return allocation_count; }
void mem_free(void* block) { general_heap().free(block); }

void mem_print_stats_if_requested()
{
    const char* value = platform_env(HEAP_STATS_ENV);
    if (value && value[0] && !(value[0] == '0' && value[1] == 0))
        general_heap().printStats();
}
