/*
 * Performs the socket calls of one connection and enforces its deadlines. Reads and writes try the
 * system call first; when the socket is not ready, waitReady suspends the bound coroutine until it
 * is, and the call is repeated. A single timer serves both deadlines: onWatchdog sets readExpired_
 * or writeFailed_ and cancels the matching wait, and the resumed call then sees the flag and
 * fails.
 */
#include "http/conn_io.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace http {

// The timer and a back pointer that the connection clears when it goes away.
struct ConnIO::Watchdog {
    explicit Watchdog(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    ConnIO* owner = nullptr;
    // Expiry of the current arming, or max when none is pending; the timer handler compares it
    // with its own time to detect that it is outdated.
    Clock::time_point armedAt = Clock::time_point::max();
    bool armed = false;
};

ConnIO::ConnIO(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)), fd_(socket_.native_handle()) {
    // The direct recv, sendmsg and sendfile calls need EAGAIN from a socket that is not ready; a
    // blocking one would stall the thread instead of the coroutine.
    socket_.non_blocking(true);
    watchdog_ = std::make_shared<Watchdog>(socket_.get_executor());
    watchdog_->owner = this;
}

ConnIO::~ConnIO() {
    // The timer handler shares ownership of the watchdog and may run after this object is gone, so
    // it must find no owner.
    watchdog_->owner = nullptr;
    if (watchdog_->armed) watchdog_->timer.cancel();
    close();
}

void ConnIO::close() {
    if (!open_) return;
    open_ = false;
    boost::system::error_code ec;
    socket_.close(ec);
    fd_ = -1;
}

void ConnIO::shutdownSend() {
    if (open_) ::shutdown(fd_, SHUT_WR);
}

void ConnIO::armWatchdog(Clock::time_point t) {
    Watchdog& w = *watchdog_;
    if (t == Clock::time_point::max()) return;
    // Only ever move the timer earlier: a later deadline is picked up when
    // the timer fires and finds nothing due.
    if (w.armed && w.armedAt <= t) return;
    w.armedAt = t;
    w.armed = true;
    // Setting a new expiry cancels the pending wait, but a handler already queued still runs
    // without an error. The armedAt comparison catches that one.
    w.timer.expires_at(t);
    w.timer.async_wait([wd = watchdog_, t](const boost::system::error_code& ec) {
        if (ec || wd->armedAt != t) return;  // superseded by an earlier arming
        // Cleared before onWatchdog, which may arm the timer again. If the deadline moved from 10
        // s to 30 s, the timer still fires at 10 s, finds nothing due and is set for 30 s.
        wd->armed = false;
        wd->armedAt = Clock::time_point::max();
        if (wd->owner) wd->owner->onWatchdog();
    });
}

void ConnIO::onWatchdog() {
    Clock::time_point now = Clock::now();
    if (now >= readDeadline_ && !readExpired_) {
        // The flag is set before the cancel so that the woken wait reports failure.
        readExpired_ = true;
        if (waiting_ == Waiting::Read) socket_.cancel();
    }
    if (now >= writeDeadline_ && !writeFailed_) {
        writeFailed_ = true;
        if (waiting_ == Waiting::Write) socket_.cancel();
    }
    Clock::time_point next = Clock::time_point::max();
    // A deadline that has already taken effect is left out; being in the past, it would make the
    // timer fire again at once, over and over.
    if (!readExpired_) next = std::min(next, readDeadline_);
    if (!writeFailed_) next = std::min(next, writeDeadline_);
    armWatchdog(next);
}

void ConnIO::setReadDeadline(Clock::time_point t) {
    readDeadline_ = t;
    // This also undoes failReads(). setWriteDeadline has no counterpart: once set, writeFailed_
    // stays set.
    readExpired_ = false;
    armWatchdog(t);
}

void ConnIO::setWriteDeadline(Clock::time_point t) {
    writeDeadline_ = t;
    if (t != Clock::time_point::max()) armWatchdog(t);
}

bool ConnIO::waitReady(Waiting what) {
    boost::system::error_code ec;
    waiting_ = what;
    // The handler writes to the local ec by reference, which works because this frame stays
    // suspended until resume() is called.
    co_->suspend([&](Coroutine::Resume resume) {
        socket_.async_wait(what == Waiting::Read ? boost::asio::socket_base::wait_read : boost::asio::socket_base::wait_write,
                           [&ec, resume = std::move(resume)](const boost::system::error_code& e) mutable {
                               ec = e;
                               resume();
                           });
    });
    waiting_ = Waiting::None;
    // The connection may have been closed or a deadline may have passed during the suspension, so
    // the flags count even when the wait itself succeeded.
    if (!open_) return false;
    if (what == Waiting::Read && readExpired_) return false;
    if (what == Waiting::Write && writeFailed_) return false;
    return !ec;
}

long ConnIO::readSome(char* buf, size_t n) {
    if (!open_ || readExpired_) return -1;
    // The timer handler can run late when the loop is busy, so the clock is checked here as well.
    if (Clock::now() >= readDeadline_) {
        readExpired_ = true;
        return -1;
    }
    for (;;) {
        ssize_t got = ::recv(fd_, buf, n, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(Waiting::Read)) return -1;
    }
}

bool ConnIO::mayWrite() {
    if (!open_ || writeFailed_) return false;
    if (Clock::now() >= writeDeadline_) writeFailed_ = true;
    return !writeFailed_;
}

// False tells the caller to repeat its call, either after an interruption or once the socket has
// become writable.
bool ConnIO::writeFailedWith(int err) {
    if (err == EINTR) return false;
    if ((err != EAGAIN && err != EWOULDBLOCK) || !waitReady(Waiting::Write)) {
        writeFailed_ = true;
        return true;
    }
    return false;
}

// Progress is recorded in the caller's iov array, so its contents are not reusable afterwards.
bool ConnIO::writeAll(struct iovec* iov, int iovcnt, bool more) {
    while (iovcnt > 0 && iov[0].iov_len == 0) { ++iov; --iovcnt; }
    while (iovcnt > 0) {
        if (!mayWrite()) return false;
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(iovcnt);
        ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (w < 0) {
            if (writeFailedWith(errno)) return false;
            continue;
        }
        size_t left = static_cast<size_t>(w);
        // Skips the entries sent in full, then trims the next one. With entries of 10 and 20 bytes
        // and w = 15, the first is dropped and the second advances by 5, leaving 15.
        while (iovcnt > 0 && left >= iov[0].iov_len) {
            left -= iov[0].iov_len;
            ++iov;
            --iovcnt;
        }
        if (iovcnt > 0) {
            iov[0].iov_base = static_cast<char*>(iov[0].iov_base) + left;
            iov[0].iov_len -= left;
        }
    }
    return true;
}

bool ConnIO::writeAll(const char* p, size_t n, bool more) {
    iovec iov{const_cast<char*>(p), n};
    return writeAll(&iov, 1, more);
}

bool ConnIO::sendFile(int fd, int64_t offset, int64_t length) {
    off_t off = offset;
    int64_t left = length;
    while (left > 0) {
        if (!mayWrite()) return false;
        // Each call is capped at 1 GiB, so the write deadline is checked again between chunks.
        // sendfile advances off itself; only left is counted here.
        size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 1 << 30));
        ssize_t w = ::sendfile(fd_, fd, &off, chunk);
        if (w < 0) {
            if (writeFailedWith(errno)) return false;
            continue;
        }
        if (w == 0) {  // the file is shorter than promised
            // Retrying would return 0 forever, and the promised length can no longer be met, so
            // later writes are refused too.
            writeFailed_ = true;
            return false;
        }
        left -= w;
    }
    return true;
}

void ConnIO::failReads() {
    readExpired_ = true;
    if (waiting_ == Waiting::Read) socket_.cancel();
}

bool ConnIO::bytesPending() const {
    char c;
    // MSG_PEEK leaves the byte for the next read. End of stream (0) and errors (-1) both count as
    // nothing pending.
    return open_ && ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace http
