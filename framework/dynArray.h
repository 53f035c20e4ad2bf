// dynArray: the growable array of both programs, for plain records (trivially
// copyable: items are moved with memmove and the memory comes from the general
// allocator). Misuse is a fatal assertion.
#pragma once
#include <cstring>
#include <type_traits>

#include "framework/log.h"
#include "framework/memory.h"

template <typename T>
class dynArray {
    static_assert(std::is_trivially_copyable_v<T>, "dynArray holds plain records");

public:
    dynArray() = default;
    ~dynArray() { release(); }
    dynArray(const dynArray&) = delete;
    dynArray& operator=(const dynArray&) = delete;

    int size() const { return num; }
    int capacity() const { return cap; }
    bool empty() const { return num == 0; }
    T* begin() { return data; }
    T* end() { return data + num; }
    const T* begin() const { return data; }
    const T* end() const { return data + num; }
    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }

    // Inserts n items at position at (copied from items, or zero-filled when
    // items is null) and returns a pointer to the first of them.
    T* insert(int at, int n, const T* items = nullptr)
    {
        ASSERT(at>=0 && at<=num);
        ASSERT(n>=0);
        reserve_for(n);
        memmove(static_cast<void*>(data + at + n), data + at, sizeof(T) * size_t(num - at));
        if (items)
            memcpy(static_cast<void*>(data + at), items, sizeof(T) * size_t(n));
        else
            memset(static_cast<void*>(data + at), 0, sizeof(T) * size_t(n));
        num += n;
        return data + at;
    }

    T& push(const T& item) { return *insert(num, 1, &item); }

    void remove(int at, int n = 1)
    {
        ASSERT(at>=0 && n>=0);
        ASSERT(at+n<=num);
        memmove(static_cast<void*>(data + at), data + at + n, sizeof(T) * size_t(num - at - n));
        num -= n;
    }

    T pop()
    {
        ASSERT(num>0);
        return data[--num];
    }

    T& last()
    {
        ASSERT(num>0);
        return data[num - 1];
    }

    void clear() { num = 0; }

    // Frees the memory; the array is empty with no capacity afterwards.
    void release()
    {
        mem_free(data);
        data = nullptr;
        num = cap = 0;
    }

private:
    // Capacity grows to twice its size, or to what is needed plus 8 if that
    // is still too small, and never below 8.
    void reserve_for(int n)
    {
        if (cap >= num + n)
            return;
        long long want = 2ll * cap;
        if (want < (long long)num + n)
            want = (long long)num + n + 8;
        if (want < 8)
            want = 8;
        void* np = want <= 0x7FFFFFFF ? mem_realloc(data, sizeof(T) * size_t(want)) : nullptr;
        ASSERT(np);
        data = static_cast<T*>(np);
        cap = int(want);
    }

    T* data = nullptr;
    int num = 0;
    int cap = 0;
};
