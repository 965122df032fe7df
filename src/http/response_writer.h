// File: response_writer.h
//
// What a handler answers through. The HTTP layer's own writer frames the
// response on the wire (status line, Date, length or chunks, sniffed type);
// tests use an in-memory writer with the same contract.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/headers.h"

namespace http {

// Where a call was made, filled in by default arguments at the call site.
struct CallSite {
    const char* function;
    const char* file;
    int line;
    static CallSite current(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                            int line = __builtin_LINE()) {
        return {function, file, line};
    }
};

class ResponseWriter {
  public:
    virtual ~ResponseWriter() = default;

    // The response headers. Changes made after the status is fixed are not sent.
    virtual Headers& header() = 0;

    // Fixes the status. The first call wins; later calls are ignored and
    // logged with the place of the call. 1xx statuses other than 101 are
    // sent as interim responses and leave the final status open.
    virtual void writeHeader(int status, CallSite caller = CallSite::current()) = 0;

    // Appends body bytes, fixing status 200 if none was set. Returns false
    // when the bytes were refused (no body allowed, past a declared
    // Content-Length) or could not be sent; the handler should then stop.
    virtual bool write(std::string_view data) = 0;

    // As write(), for the last bytes of the body: the handler writes nothing
    // after them. A connection may then send them and the end of the body
    // in one piece. Later writes are refused.
    virtual bool writeLast(std::string_view data) { return write(data); }

    // Sends `length` bytes of the open file `fd`, from `offset`, as the next
    // part of the body, without copying them through user space where the
    // system allows. Same failures as write(); also fails when the file ends
    // before `length` bytes, in which case the connection is closed.
    virtual bool sendFile(int fd, int64_t offset, int64_t length) = 0;
};

}  // namespace http
