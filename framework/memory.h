// The entry points through which framework and program code take memory from
// the general allocator. Third-party code keeps using the C library's heap.
#pragma once
#include <cstddef>

void* mem_alloc(size_t size);
void* mem_realloc(void* block, size_t size);
void* mem_calloc(size_t count, size_t size);
void mem_free(void* block);
