// File: chunk_source.h
//
// A json::ByteSource over a string for reader tests: it hands out at most
// `chunk` bytes per read, counts what it delivered, and can end with a
// failure instead of a clean end.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "json/reader.h"

namespace testing_support {

class ChunkSource : public json::ByteSource {
  public:
    explicit ChunkSource(std::string data, size_t chunk = 1 << 20, bool failAtEnd = false)
        : data_(std::move(data)), chunk_(chunk), failAtEnd_(failAtEnd) {}

    long read(char* buf, size_t n) override {
        ++reads;
        if (pos_ == data_.size()) {
            ++readsAtEnd;
            return failAtEnd_ ? -1 : 0;
        }
        size_t k = std::min({n, chunk_, data_.size() - pos_});
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }

    // Bytes handed out so far.
    size_t delivered() const { return pos_; }

    int reads = 0;
    int readsAtEnd = 0;

  private:
    std::string data_;
    size_t chunk_;
    bool failAtEnd_;
    size_t pos_ = 0;
};

} // namespace testing_support
