// General allocation entry points.
#include "framework/memory.h"

#include <cstdlib>

void* mem_alloc(size_t size) { return malloc(size); }
void* mem_realloc(void* block, size_t size) { return realloc(block, size); }
void* mem_calloc(size_t count, size_t size) { return calloc(count, size); }
void mem_free(void* block) { free(block); }
