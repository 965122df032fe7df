// File: recording_writer.h
//
// An in-memory ResponseWriter for handler tests: it records the status, the
// headers as they were when the status was fixed, and the body (file regions
// sent with sendFile are read into it). Like the wire writer, the first
// status wins and a body write fixes 200; 1xx/204/304 refuse body bytes.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "http/response_writer.h"

namespace testing_support {

class RecordingWriter : public http::ResponseWriter {
  public:
    http::Headers& header() override { return live_; }

    void writeHeader(int status, http::CallSite = http::CallSite::current()) override {
        if (status_ != 0) {
            ++extraStatusCalls;
            return;
        }
        status_ = status;
        sent = live_;
    }

    bool write(std::string_view data) override {
        if (status_ == 0) writeHeader(200);
        if (!bodyAllowed()) return false;
        body.append(data);
        return true;
    }

    bool sendFile(int fd, int64_t offset, int64_t length) override {
        if (status_ == 0) writeHeader(200);
        if (!bodyAllowed()) return false;
        std::string buf(static_cast<size_t>(length), '\0');
        ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
        if (n != length) return false;
        body.append(buf);
        return true;
    }

    // The status, 200 when the handler fixed none (as the server does).
    int status() const { return status_ == 0 ? 200 : status_; }
    // Headers sent: the snapshot at the status, or the live map if none.
    const http::Headers& headers() const { return status_ == 0 ? live_ : sent; }
    std::string_view get(std::string_view name) const { return headers().get(name); }

    http::Headers sent;
    std::string body;
    int extraStatusCalls = 0;

  private:
    bool bodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }

    http::Headers live_;
    int status_ = 0;
};

}  // namespace testing_support
