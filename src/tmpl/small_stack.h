// File: small_stack.h
//
// A stack of trivially copyable entries whose first N live in place, so the
// parse and the analysis of a typical page allocate nothing for it; past N
// the entries move to the heap. Shrinking keeps the storage.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace tmpl {

template <typename T, size_t N> class SmallStack {
    static_assert(std::is_trivially_copyable_v<T>, "entries are copied as bytes");

  public:
    SmallStack() = default;
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    void push_back(const T& v) {
        if (size_ == cap_) {
            const T copy = v; // v may live in the storage that moves
            grow();
            ::new (static_cast<void*>(data_ + size_)) T(copy);
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(v);
        }
        ++size_;
    }
    // Shrinks to `n` entries (n <= size()).
    void resize(size_t n) { size_ = n; }

  private:
    void grow() {
        std::vector<T> bigger(cap_ * 2);
        std::memcpy(static_cast<void*>(bigger.data()), static_cast<const void*>(data_), size_ * sizeof(T));
        heap_ = std::move(bigger);
        data_ = heap_.data();
        cap_ = heap_.size();
    }

    // Raw storage: an entry is written only when pushed.
    alignas(T) unsigned char inline_[N * sizeof(T)];
    T* data_ = reinterpret_cast<T*>(inline_);
    size_t size_ = 0;
    size_t cap_ = N;
    std::vector<T> heap_;
};

} // namespace tmpl
