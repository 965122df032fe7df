// File: test_server.h
//
// In-process servers on an ephemeral loopback port, and a raw-socket client
// that sends exact bytes and reads exact bytes, every wait bounded in time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/server.h"

namespace testing_support {

// Runs an HttpServer on 127.0.0.1:<ephemeral> in a background thread until
// destroyed.
class TestServer {
  public:
    // Takes a full configuration but replaces its address, so a test cannot collide with a fixed
    // port. Port 0 lets the system pick a free one, which port() then reports. A thread count of 0
    // becomes 2.
    explicit TestServer(http::ServerConfig config) {
        config.addr = "127.0.0.1:0";
        if (config.threads == 0) config.threads = 2;
        srv_ = std::make_unique<http::HttpServer>(std::move(config));
        start();
    }
    TestServer(http::Handler handler, std::chrono::milliseconds readTimeout = std::chrono::seconds(5),
               std::chrono::milliseconds writeTimeout = std::chrono::seconds(10)) {
        http::ServerConfig config;
        config.addr = "127.0.0.1:0";
        config.handler = std::move(handler);
        config.readTimeout = readTimeout;
        config.writeTimeout = writeTimeout;
        config.threads = 2;
        srv_ = std::make_unique<http::HttpServer>(std::move(config));
        start();
    }
    // serve() has to return before the thread can be joined, so the stop comes first. The thread
    // may already be joined if the test called wait().
    ~TestServer() {
        srv_->stop();
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return srv_->port(); }
    http::HttpServer& server() { return *srv_; }

    // Begins a clean stop.
    void shutdown() { srv_->shutdown(); }
    // Waits until serving ends; returns what serve() returned.
    std::optional<http::Error> wait() {
        // The join makes result_ safe to read, as the serving thread writes it last. A second call
        // would throw, because the thread is no longer joinable.
        thread_.join();
        return result_;
    }

  private:
    // Listening happens on the calling thread, so the port is known and clients can connect as
    // soon as the constructor returns. A failure throws before any thread exists.
    void start() {
        http::Error err;
        if (!srv_->listen(err)) throw std::runtime_error(err.message);
        thread_ = std::thread([this] { result_ = srv_->serve(); });
    }
    std::unique_ptr<http::HttpServer> srv_;
    std::thread thread_;
    std::optional<http::Error> result_;
};

// True when a connection to 127.0.0.1:`port` is refused.
inline bool connectionRefused(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is examined before close can overwrite it. Failures other than a refusal count as
    // false.
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// A blocking TCP client with deadlines on every read.
class RawClient {
  public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
        // Turns off Nagle's delay, so small writes leave at once and a request split over several
        // sends reaches the server in pieces.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Loops because the kernel may accept just part of the data. MSG_NOSIGNAL makes a write to a
    // closed connection return an error instead of killing the test process with SIGPIPE.
    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Reads until the peer closes or `timeout` passes. Sets timedOut().
    std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        // Bytes left over from an earlier readResponse come first, so nothing already received is
        // lost.
        std::string out = std::move(pending_);
        pending_.clear();
        // One deadline covers the whole call, so a peer that trickles bytes cannot extend it.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        timedOut_ = false;
        for (;;) {
            if (!waitReadable(deadline)) {
                timedOut_ = true;
                return out;
            }
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                noteClose(n);
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads one response (head, then a body framed by Content-Length or
    // chunked; none for HEAD when `head` is set or for 1xx/204/304).
    // Returns the raw bytes of that response; the rest stays pending.
    std::string readResponse(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        timedOut_ = false;
        size_t headEnd;
        // If the head never completes, whatever arrived is returned, and timedOut() or closed()
        // tells why.
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(deadline)) return take(pending_.size());
        headEnd += 4;
        std::string headText = pending_.substr(0, headEnd);
        // In "HTTP/1.1 200 OK" the status code starts at index 9 and has three digits.
        int status = std::stoi(headText.substr(9, 3));
        if (head || (status >= 100 && status < 200) || status == 204 || status == 304) return take(headEnd);
        std::string lower = headText;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break ties the match to the start of a header line, so
        // "X-Content-Length" is not mistaken for it. Lowercasing keeps the length, so offsets are
        // valid in headText too; the searched text is 17 characters long, hence the 17 below.
        size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos) {
            size_t n = std::stoul(headText.substr(cl + 17));
            while (pending_.size() < headEnd + n)
                if (!fill(deadline)) return take(pending_.size());
            return take(headEnd + n);
        }
        if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            size_t pos = headEnd;
            for (;;) {
                size_t eol;
                while ((eol = pending_.find("\r\n", pos)) == std::string::npos)
                    if (!fill(deadline)) return take(pending_.size());
                size_t size = std::stoul(pending_.substr(pos, eol - pos), nullptr, 16);
                // Counts the line break after the size and the one after the data. For
                // "5\r\nhello\r\n" at position 0, eol is 1 and need is 1 + 2 + 5 + 2 = 10. The
                // last chunk "0\r\n\r\n" needs 5, which includes the final blank line.
                size_t need = eol + 2 + size + 2;
                while (pending_.size() < need)
                    if (!fill(deadline)) return take(pending_.size());
                pos = need;
                if (size == 0) return take(pos);
            }
        }
        // unframed: until close
        while (fill(deadline)) {
        }
        return take(pending_.size());
    }

    // True when the peer closed (EOF or reset) within `timeout`, with no bytes.
    bool closedWithin(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // poll also reports end of stream and errors as readiness, so a close wakes this wait.
        // Bytes already in pending_ are not considered.
        if (!waitReadable(deadline)) return false;
        char c;
        // Peeking leaves the byte in the socket, so a later read still gets it.
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
        return n <= 0;
    }

    // Closes just the sending side: the server sees the end of input while its answer can still be
    // read.
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    bool timedOut() const { return timedOut_; }
    // The peer closed: with an orderly end of stream, or with a reset.
    bool closed() const { return closed_; }
    bool reset() const { return reset_; }
    int fd() const { return fd_; }

  private:
    bool waitReadable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            // Recomputed on each pass, because a failed poll, such as one interrupted by a signal,
            // is retried with the time that remains. Less than a whole millisecond rounds down to
            // 0 and counts as expired.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r == 0) return false;
        }
    }
    // Appends one read's worth of bytes to pending_. False means either a timeout or a closed
    // connection, and the flags tell which.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (!waitReadable(deadline)) {
            timedOut_ = true;
            return false;
        }
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            noteClose(n);
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Must directly follow the failed recv, since it reads errno. A result of 0 is an orderly end;
    // a negative one counts as a reset just for ECONNRESET.
    void noteClose(ssize_t n) {
        closed_ = true;
        reset_ = n < 0 && errno == ECONNRESET;
    }
    std::string take(size_t n) {
        std::string out = pending_.substr(0, n);
        pending_.erase(0, n);
        return out;
    }

    int fd_ = -1;
    // Received bytes not yet handed out, such as the start of a second response that arrived along
    // with the first.
    std::string pending_;
    bool timedOut_ = false;
    bool closed_ = false;
    bool reset_ = false;
};

}  // namespace testing_support
