#include "http/request.h"

#include <algorithm>
#include <cstring>

namespace http {

// Copies the next slice, returning 0 once pos_ reaches the end.
long StringBody::read(char* buf, size_t n) {
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
}

}  // namespace http
