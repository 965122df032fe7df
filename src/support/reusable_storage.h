// File: reusable_storage.h
//
// Storage a thread keeps from one request to the next: a render's output
// buffer and step lists, a template's arrays, the page handler's file
// buffers. Only the memory is kept, never what it held: each user writes
// all it reads. Two users on one thread may overlap (a handler whose write
// waits for the socket suspends its coroutine while another runs), so
// storage is taken out while in use and given back after; a user that finds
// none allocates its own.
// Blocks over kMaxKeptBytes are not kept, so one huge request does not pin
// its memory for the thread's life.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace support {

inline constexpr size_t kMaxKeptBytes = size_t{1} << 20;

// A container's storage (a vector or a string), one per container type and
// Tag: uses of one type in the same request take different tags.
template <class C, class Tag = C> class ReusableStorage {
  public:
    // An empty container, with the capacity the thread kept when it has one.
    static C take() {
        C c;
        c.swap(slot());
        c.clear();
        return c;
    }
    // Keeps `c`'s storage for the next take(), unless a larger one is kept.
    static void give(C& c) {
        C& s = slot();
        if (c.capacity() > s.capacity() && c.capacity() * sizeof(typename C::value_type) <= kMaxKeptBytes) s.swap(c);
    }

  private:
    static C& slot() {
        thread_local C s;
        return s;
    }
};

// An array of `size` T, default-constructed when first allocated; a reused
// array keeps the values its last user left.
template <class T> struct ReusableArray {
    std::unique_ptr<T[]> data;
    size_t size = 0;
};

// Arrays of T, one kept per Tag.
template <class T, class Tag = T> class ReusableArrays {
  public:
    // An array of at least `n` elements.
    static ReusableArray<T> take(size_t n) {
        ReusableArray<T>& s = slot();
        if (s.data && s.size >= n) return std::exchange(s, ReusableArray<T>{});
        return ReusableArray<T>{std::unique_ptr<T[]>(new T[n]), n};
    }
    // Keeps `a` for the next take(), unless a larger one is kept.
    static void give(ReusableArray<T>&& a) {
        ReusableArray<T>& s = slot();
        if (a.size > s.size && a.size * sizeof(T) <= kMaxKeptBytes) s = std::move(a);
    }

  private:
    static ReusableArray<T>& slot() {
        thread_local ReusableArray<T> s;
        return s;
    }
};

} // namespace support
