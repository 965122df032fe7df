// File: stderr_capture.h
//
// Captures what the process writes to standard error (file descriptor 2)
// while the object lives, through a temporary file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testing_support {

class StderrCapture {
  public:
    StderrCapture() {
        char path[] = "/tmp/bandstand-stderr-XXXXXX";
        fd_ = ::mkstemp(path);
        ::unlink(path);
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~StderrCapture() {
        restore();
        ::close(fd_);
    }

    // Everything written so far.
    std::string text() const {
        std::string out;
        char buf[4096];
        off_t off = 0;
        ssize_t n;
        while ((n = ::pread(fd_, buf, sizeof buf, off)) > 0) {
            out.append(buf, static_cast<size_t>(n));
            off += n;
        }
        return out;
    }

    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

  private:
    int fd_ = -1;
    int saved_ = -1;
};

}  // namespace testing_support
