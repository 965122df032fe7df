// File: conn_buffer.h
//
// The bytes read from a connection and not consumed yet: the rest of a head,
// the start of a body, pipelined requests. A connection holds one only
// while it reads or answers requests.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "http/conn_io.h"

namespace http {

class ConnBuffer {
  public:
    explicit ConnBuffer(size_t initial = 4096) : data_(std::make_unique_for_overwrite<char[]>(initial)), capacity_(initial) {}

    size_t capacity() const { return capacity_; }
    const char* begin() const { return data_.get() + start_; }
    size_t size() const { return end_ - start_; }
    bool empty() const { return start_ == end_; }
    std::string_view view() const { return {begin(), size()}; }
    void consume(size_t n) {
        start_ += n;
        if (start_ == end_) start_ = end_ = 0;
    }

    // Reads more bytes from `io`, growing the buffer (up to `maxSize`
    // unconsumed bytes) when it is full. Returns what io.readSome returned;
    // 0 with nothing read also when the buffer already holds maxSize bytes.
    long fill(ConnIO& io, size_t maxSize) {
        if (end_ == capacity_) {
            if (start_ > 0) {
                std::memmove(data_.get(), data_.get() + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
            } else if (capacity_ < maxSize) {
                size_t grown = std::min(maxSize, capacity_ * 2);
                auto bigger = std::make_unique_for_overwrite<char[]>(grown);
                std::memcpy(bigger.get(), data_.get(), end_);
                data_ = std::move(bigger);
                capacity_ = grown;
            } else {
                return 0;
            }
        }
        long n = io.readSome(data_.get() + end_, capacity_ - end_);
        if (n > 0) end_ += static_cast<size_t>(n);
        return n;
    }

  private:
    std::unique_ptr<char[]> data_;
    size_t capacity_;  // bytes at data_
    size_t start_ = 0;  // unconsumed bytes are [start_, end_)
    size_t end_ = 0;
};

}  // namespace http
