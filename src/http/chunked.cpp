/*
 * Turns a chunked request body into plain data with a state machine that can pause after any byte.
 * ChunkedDecoder::step copies chunk data in blocks and runs framing bytes one at a time through
 * its switch, handing size-line bytes to sizeByte. The state and counters live in the object, so a
 * size or a CRLF may be split between calls.
 */
#include "http/chunked.h"

#include <algorithm>
#include <cstring>

namespace http {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sizes stay below 2^63 so they fit the signed lengths used elsewhere.
constexpr uint64_t kMaxSizeBeforeDigit = (uint64_t{1} << 59) - 1;

} // namespace

// remaining_ is already 0 when a size line starts, because the previous chunk counted it down. The
// limit is tested before multiplying: at most 2^59 - 1 going in gives at most 2^63 - 1 coming out.
// "1a" gives 1, then 1 * 16 + 10 = 26.
inline bool ChunkedDecoder::sizeByte(char c) {
    int h = hexValue(c);
    if (h >= 0) {
        bool fits = remaining_ <= kMaxSizeBeforeDigit;
        remaining_ = remaining_ * 16 + h;
        ++digits_;
        return fits;
    }
    // A size line needs at least one digit, so an empty line or one starting with ";" is
    // malformed.
    if (digits_ == 0) return false;
    if (c == '\r') {
        state_ = State::SizeLf;
        return true;
    }
    if (c == ';' || c == ' ' || c == '\t') {
        state_ = State::Extension; // chunk-ext, ignored
        return true;
    }
    return false;
}

ChunkedDecoder::Step ChunkedDecoder::step(const char* in, size_t inLen, char* out, size_t outCap) {
    if (state_ == State::Done) return {0, 0, Status::Done};
    if (state_ == State::Error) return {0, 0, Status::Error};
    size_t i = 0, o = 0;
    while (i < inLen) {
        if (state_ == State::Data) {
            // chunk data: as many bytes as the input and `out` allow at once
            size_t n = std::min<uint64_t>(remaining_, std::min(inLen - i, outCap - o));
            if (n == 0) break; // `out` is full
            std::memcpy(out + o, in + i, n);
            i += n;
            o += n;
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::DataCr;
            continue;
        }
        // framing: one byte at a time
        char c = in[i++];
        bool ok = true;
        switch (state_) {
        case State::Size:
            ok = sizeByte(c);
            break;
        case State::Extension:
            if (c == '\r')
                state_ = State::SizeLf;
            else
                ok = c != '\n';
            break;
        case State::SizeLf:
            ok = c == '\n';
            digits_ = 0;
            // A zero size marks the last chunk. State::Data is therefore entered only with
            // remaining_ above 0, and n == 0 there can only mean a full output buffer.
            state_ = remaining_ == 0 ? State::TrailerStart : State::Data;
            break;
        case State::DataCr:
            ok = c == '\r';
            state_ = State::DataLf;
            break;
        case State::DataLf:
            ok = c == '\n';
            state_ = State::Size;
            break;
        case State::TrailerStart:
            if (c == '\r')
                state_ = State::FinalLf;
            else if (c == '\n')
                ok = false;
            else
                state_ = State::Trailer; // a trailer field, dropped
            break;
        case State::Trailer:
            if (c == '\r')
                state_ = State::TrailerLf;
            else
                ok = c != '\n';
            break;
        case State::TrailerLf:
            ok = c == '\n';
            state_ = State::TrailerStart;
            break;
        case State::FinalLf:
            ok = c == '\n';
            state_ = State::Done;
            break;
        case State::Data:
        case State::Done:
        case State::Error:
            break;
        }
        // Some cases set the next state even when ok is false; Error replaces it here.
        if (!ok) {
            state_ = State::Error;
            return {i, o, Status::Error};
        }
        if (state_ == State::Done) return {i, o, Status::Done};
    }
    // Input may be left over here when `out` filled up in the middle of a chunk.
    return {i, o, Status::NeedMore};
}

} // namespace http
