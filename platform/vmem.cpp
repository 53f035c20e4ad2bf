// mmap/munmap behind the allocator's system hooks.
#include "platform/vmem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

size_t platform_page_size()
{
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? size_t(n) : 0;
}

size_t platform_alloc_granularity()
{
    // The allocator's segments come in 64 KiB steps whatever the page size,
    // unless pages are larger than that.
    const size_t page = platform_page_size();
    return page > 0x10000 ? page : 0x10000;
}

void* platform_vmem_map(size_t size, void* hint)
{
    if (size == 0)
        return nullptr;
    // No MAP_FIXED: a hint over an occupied range is ignored by the kernel,
    // never replaces an existing mapping. Without a hint Linux places new
    // mappings below the existing ones, from the top of the address space.
    void* p = mmap(hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool platform_vmem_release(void* address, size_t size)
{
    const size_t page = platform_page_size();
    if (!address || size == 0 || page == 0)
        return false;
    if ((uintptr_t(address) | size) & (page - 1))
        return false;
    return munmap(address, size) == 0;
}

void* platform_vmem_resize(void* address, size_t old_size, size_t new_size)
{
    const size_t page = platform_page_size();
    if (!address || !old_size || !new_size || page == 0)
        return nullptr;
    if ((uintptr_t(address) | old_size | new_size) & (page - 1))
        return nullptr;
    // The kernel moves the pages themselves: no copy, whatever the size.
    void* p = mremap(address, old_size, new_size, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
}
