// TempData: a scratch buffer that owns one block of the general allocator and
// frees it on every way out of its scope. World passes use it for their few
// full-grid scratch arrays instead of allocating per cell.
#pragma once
#include <cstddef>
#include <cstring>

#include "framework/log.h"
#include "framework/memory.h"

class TempData {
public:
    TempData() = default;
    // Allocates size bytes and zero-fills them.
    explicit TempData(size_t size)
    {
        allocate(size);
        memset(data, 0, size);
    }
    ~TempData()
    {
        if (data)
            release();
    }
    TempData(const TempData&) = delete;
    TempData& operator=(const TempData&) = delete;

    void allocate(size_t size)
    {
        ASSERT(!data);
        data = mem_alloc(size);
        ASSERT(data);
        bytes = size;
    }

    void release()
    {
        ASSERT(data);
        mem_free(data);
        data = nullptr;
        bytes = 0;
    }

    template <typename T>
    T* as() const { return static_cast<T*>(data); }
    size_t size() const { return bytes; }

    void* data = nullptr;

private:
    size_t bytes = 0;
};
