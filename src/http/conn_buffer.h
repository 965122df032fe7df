// File: conn_buffer.h
//
// The bytes read from a connection and not consumed yet: the rest of a head,
// the start of a body, pipelined requests.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "http/conn_io.h"

namespace http {

class ConnBuffer {
  public:
    explicit ConnBuffer(size_t initial = 4096) : data_(initial) {}

    const char* begin() const { return data_.data() + start_; }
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
        if (end_ == data_.size()) {
            if (start_ > 0) {
                std::memmove(data_.data(), data_.data() + start_, end_ - start_);
                end_ -= start_;
                start_ = 0;
            } else if (data_.size() < maxSize) {
                data_.resize(std::min(maxSize, data_.size() * 2));
            } else {
                return 0;
            }
        }
        long n = io.readSome(data_.data() + end_, data_.size() - end_);
        if (n > 0) end_ += static_cast<size_t>(n);
        return n;
    }

    // Gives back memory after a large head, keeping unconsumed bytes.
    void shrink(size_t keep) {
        if (data_.size() <= keep || size() > keep) return;
        std::memmove(data_.data(), begin(), size());
        end_ = size();
        start_ = 0;
        data_.resize(keep);
        data_.shrink_to_fit();
    }

  private:
    std::vector<char> data_;
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace http
