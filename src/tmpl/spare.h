// File: spare.h
//
// Storage a thread keeps from one request to the next: a render's output
// buffer and step lists, the page handler's file buffers. Only the memory
// is kept, never what it held: each user writes all it reads. Two users
// on one thread may overlap (a handler whose write waits for the socket
// suspends its coroutine while another runs), so storage is taken out while
// in use and given back after; a user that finds none allocates its own.
// Blocks over kSpareMaxBytes are not kept, so one huge request does not pin
// its memory for the thread's life.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tmpl {

inline constexpr size_t kSpareMaxBytes = size_t{1} << 20;

// A container's storage (a vector or a string), one per container type and
// Tag: uses of one type in the same request take different tags.
template <class C, class Tag = C> class Spare {
  public:
    // An empty container, with the thread's spare capacity when it has one.
    static C take() {
        C c;
        c.swap(slot());
        c.clear();
        return c;
    }
    // Keeps `c`'s storage for the next take(), unless a larger one is kept.
    static void give(C& c) {
        C& s = slot();
        if (c.capacity() > s.capacity() && c.capacity() * sizeof(typename C::value_type) <= kSpareMaxBytes) s.swap(c);
    }

  private:
    static C& slot() {
        thread_local C s;
        return s;
    }
};

// An array of `size` T, default-constructed when first allocated; a reused
// array keeps the values its last user left.
template <class T> struct SpareArray {
    std::unique_ptr<T[]> data;
    size_t size = 0;
};

// Arrays of T, one spare per Tag.
template <class T, class Tag = T> class SpareArrays {
  public:
    // An array of at least `n` elements.
    static SpareArray<T> take(size_t n) {
        SpareArray<T>& s = slot();
        if (s.data && s.size >= n) return std::exchange(s, SpareArray<T>{});
        return SpareArray<T>{std::unique_ptr<T[]>(new T[n]), n};
    }
    // Keeps `a` for the next take(), unless a larger one is kept.
    static void give(SpareArray<T>&& a) {
        SpareArray<T>& s = slot();
        if (a.size > s.size && a.size * sizeof(T) <= kSpareMaxBytes) s = std::move(a);
    }

  private:
    static SpareArray<T>& slot() {
        thread_local SpareArray<T> s;
        return s;
    }
};

} // namespace tmpl
