// File: chunked.h
//
// Incremental decoder for the chunked transfer coding of a request body
// (RFC 9112 §7.1). It takes the bytes as they arrive, in pieces of any size,
// and hands out the data bytes; chunk extensions are skipped and trailer
// fields read and dropped. Every line of the framing must end in CRLF.
// It stops exactly after the CRLF that ends the body, so bytes after it
// (the next request on the connection) are never consumed.
//
//   ChunkedDecoder dec;
//   auto s = dec.step(in, inLen, out, outCap);  // s.produced data bytes in out
//   // keep in[s.consumed..inLen) for the next call
#pragma once

#include <cstddef>
#include <cstdint>

namespace http {

class ChunkedDecoder {
  public:
    enum class Status {
        NeedMore, // call again: with more input, or with room in `out`
        Done,     // the body ended; nothing more is consumed
        Error,    // malformed framing: bad hex, a missing CRLF, a size of 2^63 or more; sticks
    };
    struct Step {
        size_t consumed; // bytes taken from `in`
        size_t produced; // data bytes written to `out`
        Status status;
    };

    // Consumes from in[0..inLen) and writes data bytes into out[0..outCap).
    // Stops when the input is used up, `out` is full, the body ends (Done) or
    // the framing is malformed (Error). After Done or Error every call
    // returns {0, 0, that status}. produced <= consumed always.
    Step step(const char* in, size_t inLen, char* out, size_t outCap);

    // Ready for a new body.
    void reset() { *this = ChunkedDecoder(); }
    bool done() const { return state_ == State::Done; }

  private:
    enum class State {
        Size,         // chunk-size digits; at least one seen when digits_ > 0
        Extension,    // after the size, up to CR: BWS, chunk extensions
        SizeLf,       // LF after the size line's CR
        Data,         // remaining_ data bytes
        DataCr,       // CR after the data
        DataLf,       // LF after the data
        TrailerStart, // start of a trailer line, or of the final empty line
        Trailer,      // inside a trailer field line, up to CR
        TrailerLf,    // LF after a trailer line's CR
        FinalLf,      // LF of the final empty line
        Done,
        Error,
    };

    // One byte in State::Size: a hex digit of the chunk size, or the byte
    // that ends the digits. False when the byte breaks the framing.
    bool sizeByte(char c);

    State state_ = State::Size;
    uint64_t remaining_ = 0; // chunk size while in Size; data bytes left while in Data
    int digits_ = 0;         // hex digits read of the current size
};

} // namespace http
