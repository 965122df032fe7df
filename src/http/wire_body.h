// File: wire_body.h
//
// The body of a request as it arrives on the connection: none, a
// Content-Length, or chunked. Reads are bounded by the request's read
// deadline; bytes past the body stay in the connection buffer for the next
// request. The first read of a body whose request asked for "100-continue"
// sends the interim "HTTP/1.1 100 Continue" first.
#pragma once

#include <cstdint>

#include "http/chunked.h"
#include "http/conn_buffer.h"
#include "http/conn_io.h"
#include "http/request.h"

namespace http {

class WireBody : public BodyReader {
  public:
    enum class Kind { None, Length, Chunked };

    WireBody(ConnIO& io, ConnBuffer& buf, Kind kind, int64_t length, bool sendContinue);

    long read(char* buf, size_t n) override;

    // True once the end of the body has been read.
    bool done() const { return done_; }
    // True when a read failed (timeout, lost connection, bad framing).
    bool failed() const { return failed_; }
    // True when the body has bytes and the handler never read any.
    bool untouched() const { return !touched_ && !done_; }
    // Bytes of a Content-Length body not read yet; -1 for chunked.
    int64_t remaining() const override { return kind_ == Kind::Chunked ? -1 : remaining_; }
    // Reads and drops up to `limit` bytes of the rest. True when the body's
    // end was reached within the limit.
    bool drain(int64_t limit);

  private:
    void finished();

    ConnIO& io_;
    ConnBuffer& buf_;
    Kind kind_;
    int64_t remaining_;  // Length: bytes left
    ChunkedDecoder decoder_;
    bool sendContinue_;
    bool touched_ = false;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace http
