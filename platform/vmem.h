// Virtual-memory pages from the system, for the general allocator: whole
// mappings of read-write, zero-filled pages and their release.
#pragma once
#include <cstddef>

// The system's page size in bytes (0 if the system cannot tell).
size_t platform_page_size();

// The granularity in which the allocator asks for segments: 64 KiB, the
// usual allocation granularity of virtual-memory systems. Always a power of
// two and a multiple of the page size on this platform.
size_t platform_alloc_granularity();

// Maps size bytes (a multiple of the page size) of read-write memory.
// hint, when not null, is where the caller would like the pages: the system
// uses it only if that range is free and otherwise picks another place, so
// the result must be compared with hint. Without a hint the pages come from
// the top of the free address space downward. Null on failure.
void* platform_vmem_map(size_t size, void* hint);

// Releases the pages of [address, address + size), which must be page
// aligned and lie inside mappings made by platform_vmem_map (a range may span
// several adjacent mappings, or the tail or head of one). False on failure,
// in which case nothing was released.
bool platform_vmem_release(void* address, size_t size);

// Resizes a mapping made by platform_vmem_map from old_size to new_size
// bytes (both multiples of the page size), keeping its contents; the
// mapping may move. Returns the new address, or null on failure (the old
// mapping is then unchanged).
void* platform_vmem_resize(void* address, size_t old_size, size_t new_size);
