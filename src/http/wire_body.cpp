/*
 * Delivers a request body through read(), taking bytes already in the connection buffer before
 * asking the connection for more. A body of known length is counted down in remaining_, while a
 * chunked one passes through the decoder until it reports the end. Reaching the end or failing is
 * final: later reads return 0 or -1 without touching the connection. drain() discards the rest
 * through the same read(), so both share this state.
 */
#include "http/wire_body.h"

#include <algorithm>

namespace http {
namespace {
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
}

WireBody::WireBody(ConnIO& io, ConnBuffer& buf, Kind kind, int64_t length, bool sendContinue)
    : io_(io), buf_(buf), kind_(kind), remaining_(length), sendContinue_(sendContinue) {
    if (kind_ == Kind::None || (kind_ == Kind::Length && remaining_ == 0)) {
        kind_ = Kind::None;
        done_ = true;
    }
}

void WireBody::finished() {
    done_ = true;
    // A whole body read: reading is no longer timed for this request.
    io_.setReadDeadline(Clock::time_point::max());
}

long WireBody::read(char* out, size_t n) {
    if (done_) return 0;
    if (failed_) return -1;
    if (n == 0) return 0;
    if (!touched_) {
        touched_ = true;
        if (sendContinue_ && !io_.writeAll(kContinue.data(), kContinue.size())) {
            failed_ = true;
            return -1;
        }
    }
    if (kind_ == Kind::Length) {
        // Capping at remaining_ keeps the next request's bytes out of this body, even when `out`
        // has room for more.
        size_t want = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n)));
        long got;
        if (!buf_.empty()) {
            got = static_cast<long>(std::min(want, buf_.size()));
            std::memcpy(out, buf_.begin(), static_cast<size_t>(got));
            buf_.consume(static_cast<size_t>(got));
        } else {
            got = io_.readSome(out, want);
            // End of stream counts as failure here, because remaining_ is still above zero and the
            // body is incomplete.
            if (got <= 0) {
                failed_ = true;
                return -1;
            }
        }
        remaining_ -= got;
        if (remaining_ == 0) finished();
        return got;
    }
    // chunked
    for (;;) {
        if (!buf_.empty()) {
            ChunkedDecoder::Step s = decoder_.step(buf_.begin(), buf_.size(), out, n);
            // Consumed before the status is looked at, so on Done the buffer begins just past this
            // body.
            buf_.consume(s.consumed);
            if (s.status == ChunkedDecoder::Status::Error) {
                failed_ = true;
                return -1;
            }
            if (s.status == ChunkedDecoder::Status::Done) {
                finished();
                // The last bytes go out with their count; the following call sees done_ and
                // returns 0.
                if (s.produced > 0) return static_cast<long>(s.produced);
                return 0;
            }
            if (s.produced > 0) return static_cast<long>(s.produced);
        }
        long got = buf_.fill(io_, 64 * 1024);
        if (got <= 0) {
            failed_ = true;
            return -1;
        }
    }
}

bool WireBody::drain(int64_t limit) {
    if (done_) return true;
    if (failed_) return false;
    // A known length over the limit is refused before anything is read; a chunked body has to be
    // counted as it arrives.
    if (kind_ == Kind::Length && remaining_ > limit) return false;
    char scratch[8192];
    int64_t dropped = 0;
    while (!done_) {
        long got = read(scratch, sizeof scratch);
        if (got < 0) return false;
        dropped += got;
        if (dropped > limit) return false;
    }
    return true;
}

}  // namespace http
