// File: request.h
//
// A parsed request as handlers see it: method, target in its parsed forms,
// headers and a body stream. The HTTP layer fills it once per request; a
// handler may copy it (the copy shares the body stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/headers.h"

namespace http {

// The request body as it arrives. Reads block only the calling connection.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // Reads up to `n` bytes into `buf`. Returns the number of bytes read
    // (> 0), 0 at the end of the body, or -1 when the body cannot be read
    // (read limit passed, connection lost, malformed chunked framing).
    virtual long read(char* buf, size_t n) = 0;
    // Bytes of the body not read yet, when its framing declares them
    // (Content-Length, or a body already in memory); -1 when they are known
    // only once read (chunked).
    virtual int64_t remaining() const { return -1; }
};

// A body that is already in memory: for tests and for callers that build a
// request by hand.
class StringBody : public BodyReader {
  public:
    explicit StringBody(std::string data) : data_(std::move(data)) {}
    long read(char* buf, size_t n) override;
    int64_t remaining() const override { return static_cast<int64_t>(data_.size() - pos_); }

  private:
    std::string data_;
    size_t pos_ = 0;
};

struct Request {
    std::string method;
    std::string target;    // request-target exactly as received
    std::string path;      // decoded path; "/" for an absolute URL with an empty path; "" for "*" and CONNECT authority
    std::string rawPath;   // path as sent, kept only when it differs from escapePath(path)
    std::string rawQuery;  // query without "?", as sent
    std::string host;      // the Host header, taken out of `header`
    int protoMajor = 1;
    int protoMinor = 1;
    Headers header;
    std::string remoteAddr;       // client address, "ip:port"
    BodyReader* body = nullptr;   // never null for a request handed to a handler

    bool atLeast(int major, int minor) const {
        return protoMajor > major || (protoMajor == major && protoMinor >= minor);
    }
};

}  // namespace http
