// File: conn_io.h
//
// Socket I/O for one connection, with its read and write deadlines. The
// connection lends it a coroutine while it reads or answers requests; every
// call then tries the system call first and suspends that coroutine (never
// the thread) only when the socket is not ready. Between requests,
// awaitReadable() waits for the next bytes with no coroutine at all.
//
// Deadlines: one lazily re-armed timer per connection watches both. When the
// read deadline passes, a pending read fails and every later read fails at
// once, but the socket stays open so a handler can still answer. When the
// write deadline passes, pending and later writes fail; the connection is
// then closed by its owner.
#pragma once

#include <sys/uio.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "http/coroutine.h"

namespace http {

using Clock = std::chrono::steady_clock;

class ConnIO {
  public:
    explicit ConnIO(boost::asio::ip::tcp::socket socket);
    ~ConnIO();
    ConnIO(const ConnIO&) = delete;
    ConnIO& operator=(const ConnIO&) = delete;

    // Lends the calls that may suspend the coroutine `co`, until unbind();
    // reads and writes may be called only in between.
    void bind(Coroutine& co) { co_ = &co; }
    void unbind() { co_ = nullptr; }

    // Without a coroutine: calls `done` on the socket's loop once bytes or
    // the end of the stream have arrived, the read deadline has passed, or
    // failReads() was called. `done` owns whatever owns this object.
    template <class Done>
    void awaitReadable(Done done) {
        waiting_ = Waiting::Read;
        socket_.async_wait(boost::asio::socket_base::wait_read,
                           [this, done = std::move(done)](const boost::system::error_code&) mutable {
                               waiting_ = Waiting::None;
                               done();
                           });
    }

    // Reads up to n bytes. Returns > 0, 0 at end of stream, -1 on error or
    // when the read deadline has passed.
    long readSome(char* buf, size_t n);
    // Writes all of iov. False on error or when the write deadline passed.
    // `more` tells the kernel that more bytes follow at once (MSG_MORE).
    bool writeAll(struct iovec* iov, int iovcnt, bool more = false);
    bool writeAll(const char* p, size_t n, bool more = false);
    // Sends `length` bytes of file `fd` from `offset`. False on error, when
    // the write deadline passed, or when the file ends early (shorter file).
    bool sendFile(int fd, int64_t offset, int64_t length);

    // Deadlines; Clock::time_point::max() means none.
    void setReadDeadline(Clock::time_point t);
    void setWriteDeadline(Clock::time_point t);
    bool readExpired() const { return readExpired_; }
    bool writeFailed() const { return writeFailed_; }

    // Makes the pending read, if any, and every later one fail as when the
    // read deadline passes, until the next setReadDeadline.
    void failReads();
    // True when bytes have arrived that no read has taken yet. Never waits.
    bool bytesPending() const;

    // Half-closes the sending side: the peer reads the end of the stream
    // after the bytes already written.
    void shutdownSend();
    void close();
    bool isOpen() const { return open_; }
    int fd() const { return fd_; }

  private:
    enum class Waiting { None, Read, Write };
    struct Watchdog;

    bool waitReady(Waiting what);
    // False once writing has failed or the write deadline has passed.
    bool mayWrite();
    // Handles a failed write call's errno: waits for the socket when it is
    // only full. True when writing has failed for good.
    bool writeFailedWith(int err);
    void armWatchdog(Clock::time_point t);
    void onWatchdog();

    boost::asio::ip::tcp::socket socket_;
    Coroutine* co_ = nullptr;  // set while a coroutine serves the connection
    int fd_;
    bool open_ = true;
    Waiting waiting_ = Waiting::None;
    Clock::time_point readDeadline_ = Clock::time_point::max();
    Clock::time_point writeDeadline_ = Clock::time_point::max();
    bool readExpired_ = false;
    bool writeFailed_ = false;
    // The watchdog outlives this object until its timer handler has run.
    std::shared_ptr<Watchdog> watchdog_;
};

}  // namespace http
