#include "http/limited_body.h"

#include <algorithm>

namespace http {

LimitedBody::LimitedBody(BodyReader& body, int64_t limit)
    : body_(body), room_(limit), tooLarge_(body.remaining() > limit) {}

long LimitedBody::read(char* buf, size_t n) {
    if (tooLarge_) return -1;
    if (n == 0) return body_.read(buf, 0);
    if (room_ == 0) {
        // At the limit the body must end; one more byte shows it does not.
        char probe;
        long got = body_.read(&probe, 1);
        if (got <= 0) return got;
        tooLarge_ = true;
        return -1;
    }
    long got = body_.read(buf, static_cast<size_t>(std::min<int64_t>(room_, static_cast<int64_t>(n))));
    if (got > 0) room_ -= got;
    return got;
}

}  // namespace http
