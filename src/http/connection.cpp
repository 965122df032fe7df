#include "http/connection.h"

#include <boost/context/fiber.hpp>
#include <boost/stacktrace.hpp>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "http/conn_buffer.h"
#include "http/conn_io.h"
#include "http/coroutine.h"
#include "http/log.h"
#include "http/request_parser.h"
#include "http/wire_body.h"
#include "http/wire_writer.h"

namespace http {
namespace {

constexpr size_t kMaxStackTrace = 64 * 1024;
constexpr size_t kOptionsBodyDrain = 4096;
constexpr size_t kBufferSize = 4096;  // a session's read buffer to begin with

// Bounds of a lingering close. The client learns of the close from the
// answer and the end of the stream; what it sent before it noticed is still
// on its way and is read and dropped. 2 s covers a few round trips of a
// slow path plus the client's reaction; 4 MiB is what one connection can
// have in flight on a common system (a full socket send buffer at Linux's
// default maximum, tcp_wmem), so a client that stops sending once it reads
// the answer always ends before either bound. A client that ignores the
// answer and keeps sending is cut off at the first bound it reaches.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr size_t kLingerBytes = 4 << 20;
constexpr size_t kLingerReadSize = 16 * 1024;

std::string remoteAddress(const boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    auto ep = s.remote_endpoint(ec);
    if (ec) return "unknown";
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
    std::string host = addr.to_string();
    if (addr.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(ep.port());
}

void logPanic(const std::string& addr, const std::string& what) {
    std::ostringstream trace;
    trace << boost::stacktrace::stacktrace();
    std::string t = trace.str();
    if (t.size() > kMaxStackTrace) t.resize(kMaxStackTrace);
    logLine("http: panic serving " + addr + ": " + what + "\n" + t);
}

// What becomes of a connection after a request.
enum class After {
    KeepOpen,        // serve the next request
    Close,           // nothing more is coming, or the peer is gone: close at once
    CloseLingering,  // the peer may still be sending: close lingering
};

// How reading a request head ended.
enum class HeadRead { Complete, TooLarge, Lost };

// What lasts as long as the connection: the socket with its deadlines, and
// what a request must know of the ones before it. Owned by whichever is
// pending, its wait for the next request or its coroutine; destroying it
// closes the connection.
class Connection {
  public:
    Connection(boost::asio::ip::tcp::socket socket, const LoopShare& loop, std::function<void()> closed)
        : peer_(remoteAddress(socket)), io_(std::move(socket)), loop_(loop), member_(*loop.set, io_), closed_(std::move(closed)) {
        // The read clock of the first request starts with the connection.
        io_.setReadDeadline(Clock::now() + loop_.limits.readTimeout);
    }
    ~Connection() {
        io_.close();
        closed_();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits for the next request's first bytes with no coroutine, then
    // serves them on one.
    static void awaitRequest(std::unique_ptr<Connection> self);

  private:
    friend class Session;

    // Serves requests on a coroutine; `afterWait`: their bytes were waited
    // for (rather than the stop sending the connection on at once).
    static void startSession(std::unique_ptr<Connection> self, bool afterWait);

    std::string peer_;
    ConnIO io_;
    const LoopShare& loop_;
    ConnectionSet::Member member_;
    std::function<void()> closed_;
    bool first_ = true;      // no request has begun yet
    bool afterPost_ = false; // the last request was a POST
};

// What a connection needs only while it reads or answers requests: its read
// buffer, and the request and the writer every request of a session reuses.
// A thread keeps a few between sessions, so a connection back from idle
// reuses their allocations while idle connections hold none.
struct SessionState {
    SessionState(ConnIO& io, const bool& serverStopping) : writer(io, serverStopping) {}
    ConnBuffer buf{kBufferSize};
    Request req;
    WireWriter writer;
};

constexpr size_t kKeptStates = 8;  // per thread

std::vector<std::unique_ptr<SessionState>>& keptStates() {
    thread_local std::vector<std::unique_ptr<SessionState>> kept;
    return kept;
}

std::unique_ptr<SessionState> takeState(ConnIO& io, const bool& serverStopping) {
    auto& kept = keptStates();
    if (kept.empty()) return std::make_unique<SessionState>(io, serverStopping);
    std::unique_ptr<SessionState> state = std::move(kept.back());
    kept.pop_back();
    state->writer.rebind(io, serverStopping);
    return state;
}

// Keeps `state` for the next session unless enough are kept, or its buffer
// holds bytes or has grown past its first size.
void giveState(std::unique_ptr<SessionState> state) {
    auto& kept = keptStates();
    if (kept.size() < kKeptStates && state->buf.empty() && state->buf.capacity() == kBufferSize) {
        kept.push_back(std::move(state));
    }
}

// One stretch of a connection's life on a coroutine: from the first bytes
// after a wait to the next wait or the close.
class Session {
  public:
    Session(Connection& c, SessionState& state, bool afterWait)
        : c_(c),
          io_(c.io_),
          buf_(state.buf),
          req_(state.req),
          writer_(state.writer),
          limits_(c.loop_.limits),
          afterWait_(afterWait) {}

    // Serves requests while their bytes keep coming. True when the
    // connection is to wait for its next request, with nothing read of it;
    // false when it is to close.
    bool run();

  private:
    bool startRequest();
    bool skipLineBreaksAfterPost();
    HeadRead readHead(size_t& headEnd);
    void refuse(HeadError err);
    After serveRequest(const HeadInfo& info);
    bool runHandler();
    void closeLingering();

    Connection& c_;
    ConnIO& io_;
    ConnBuffer& buf_;
    Request& req_;
    WireWriter& writer_;
    const ConnectionLimits& limits_;
    const bool afterWait_;
};

void Connection::awaitRequest(std::unique_ptr<Connection> self) {
    Connection& c = *self;
    if (c.member_.stopping()) {  // a stop that has begun would never end the wait
        startSession(std::move(self), false);
        return;
    }
    // The idle limit.
    if (!c.first_) c.io_.setReadDeadline(Clock::now() + c.loop_.limits.readTimeout);
    c.member_.setIdle(true);
    c.io_.awaitReadable([self = std::move(self)]() mutable { startSession(std::move(self), true); });
}

// Whatever ended the wait, the session finds out by reading: the bytes, the
// end of the stream, or a read failing as the idle limit or the stop made it.
void Connection::startSession(std::unique_ptr<Connection> self, bool afterWait) {
    StackPool& stacks = *self->loop_.stacks;
    Coroutine::start(stacks, [self = std::move(self), afterWait](Coroutine& co) mutable {
        // Until here a stop makes the pending read fail.
        self->member_.setIdle(false);
        self->io_.bind(co);
        std::unique_ptr<SessionState> state = takeState(self->io_, self->loop_.set->stopping());
        bool idle = Session(*self, *state, afterWait).run();
        giveState(std::move(state));
        self->io_.unbind();
        if (idle) {
            awaitRequest(std::move(self));
        } else {
            self.reset();  // closes the connection
        }
    });
}

bool Session::run() {
    for (;;) {
        if (!startRequest()) return false;
        if (!skipLineBreaksAfterPost()) return false;
        size_t headEnd = 0;
        HeadRead got = readHead(headEnd);
        if (got == HeadRead::Lost) return false;
        if (got == HeadRead::TooLarge) {
            refuse(HeadError::HeadTooLarge);
            return false;
        }
        HeadInfo info;
        HeadError err = parseHead(buf_.view().substr(0, headEnd), req_, info);
        buf_.consume(headEnd);
        if (err != HeadError::None) {
            refuse(err);
            return false;
        }
        After after = serveRequest(info);
        if (after == After::KeepOpen && c_.member_.stopping()) after = After::CloseLingering;
        if (after == After::Close) return false;
        if (after == After::CloseLingering) {
            closeLingering();
            return false;
        }
        if (buf_.empty()) return true;
    }
}

// Takes the first bytes of the next request: bytes already read after the
// last one, or new ones from the socket. The read clock of the first
// request started with the connection; of a later one it starts now. False
// when the connection is to close: the idle limit passed, the peer left, or
// the server is stopping (a request whose bytes had arrived on a new
// connection is still served).
bool Session::startRequest() {
    const bool first = c_.first_;
    c_.first_ = false;
    if (!buf_.empty()) {
        io_.setReadDeadline(Clock::now() + limits_.readTimeout);
        return true;
    }
    if (c_.member_.stopping() && !afterWait_) {
        if (first && io_.bytesPending()) return true;
        closeLingering();
        return false;
    }
    // Never waits long: the wait has seen bytes, the end of the stream or a
    // failure.
    long got = buf_.fill(io_, kMaxHeadBytes);
    if (got <= 0) {
        if (c_.member_.stopping()) closeLingering();
        return false;
    }
    if (!first) io_.setReadDeadline(Clock::now() + limits_.readTimeout);
    return true;
}

// Up to four CR or LF bytes after a POST are not part of the next request.
bool Session::skipLineBreaksAfterPost() {
    if (!c_.afterPost_) return true;
    for (int i = 0; i < 4; ++i) {
        if (buf_.empty() && buf_.fill(io_, kMaxHeadBytes) <= 0) return false;
        char c = *buf_.begin();
        if (c != '\r' && c != '\n') break;
        buf_.consume(1);
    }
    return true;
}

// Reads until the buffer holds a whole head, which then ends at `headEnd`.
HeadRead Session::readHead(size_t& headEnd) {
    size_t searched = 0;
    for (;;) {
        headEnd = findHeadEnd(buf_.view(), searched);
        if (headEnd != std::string_view::npos) return headEnd > kMaxHeadBytes ? HeadRead::TooLarge : HeadRead::Complete;
        if (buf_.size() >= kMaxHeadBytes) return HeadRead::TooLarge;
        searched = buf_.size();
        if (buf_.fill(io_, kMaxHeadBytes + 1) <= 0) return HeadRead::Lost;
    }
}

// Writes the fixed refusal for `err`, then closes lingering: the client may
// be sending the rest of the head or a body.
void Session::refuse(HeadError err) {
    std::string_view r = refusalResponse(err);
    io_.setWriteDeadline(Clock::now() + limits_.writeTimeout);
    if (io_.writeAll(r.data(), r.size())) closeLingering();
}

// Runs one parsed request through the handler (or answers it itself) and
// completes its response.
After Session::serveRequest(const HeadInfo& info) {
    io_.setWriteDeadline(Clock::now() + limits_.writeTimeout);
    req_.remoteAddr = c_.peer_;
    const bool http11 = req_.atLeast(1, 1);
    WireBody::Kind kind = info.chunked ? WireBody::Kind::Chunked
                          : info.contentLength > 0 ? WireBody::Kind::Length
                                                   : WireBody::Kind::None;
    const bool sendContinue = info.expectContinue && http11 && kind != WireBody::Kind::None;
    WireBody body(io_, buf_, kind, info.contentLength, sendContinue);
    if (body.done()) io_.setReadDeadline(Clock::time_point::max());
    req_.body = &body;

    WireWriter::RequestFacts facts;
    facts.head = req_.method == "HEAD";
    facts.http11 = http11;
    facts.clientClose = info.connectionClose;
    facts.clientKeepAlive = info.connectionKeepAlive;
    facts.expectContinue = sendContinue;
    writer_.start(body, facts);

    bool keep = false;
    if (info.badExpect) {
        // An expectation we cannot meet (RFC 9110 §10.1.1).
        writer_.header().set("Connection", "close");
        writer_.writeHeader(417);
        writer_.finish();
    } else if (req_.method == "OPTIONS" && info.asterisk) {
        // The server itself answers OPTIONS *; a short body is read and dropped.
        body.drain(kOptionsBodyDrain);
        writer_.header().set("Content-Length", "0");
        writer_.writeHeader(200);
        keep = writer_.finish();
    } else {
        if (!runHandler()) return After::Close;
        keep = writer_.finish();
    }
    io_.setWriteDeadline(Clock::time_point::max());
    if (keep && !info.h2Preface) {
        c_.afterPost_ = req_.method == "POST";
        return After::KeepOpen;
    }
    if (io_.writeFailed()) return After::Close;
    // Unread body bytes, or bytes of a next request: the client is sending.
    return body.done() && buf_.empty() ? After::Close : After::CloseLingering;
}

// Calls the root handler. False when it crashed; the crash is logged.
bool Session::runHandler() {
    try {
        (*c_.loop_.handler)(writer_, req_);
        return true;
    } catch (const boost::context::detail::forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        logPanic(c_.peer_, e.what());
    } catch (...) {
        logPanic(c_.peer_, "unknown exception");
    }
    return false;
}

// Closes after the answer while the client may still be sending: a close
// with unread bytes would reset the connection, and a reset can destroy the
// answer before the client reads it (RFC 9112 §9.6).
void Session::closeLingering() {
    io_.shutdownSend();
    io_.setReadDeadline(Clock::now() + kLingerTime);
    char scratch[kLingerReadSize];
    size_t dropped = 0;
    while (dropped < kLingerBytes) {
        long got = io_.readSome(scratch, sizeof scratch);
        if (got <= 0) break;
        dropped += static_cast<size_t>(got);
    }
    io_.close();
}

}  // namespace

void startConnection(boost::asio::ip::tcp::socket socket, const LoopShare& loop, std::function<void()> closed) {
    Connection::awaitRequest(std::make_unique<Connection>(std::move(socket), loop, std::move(closed)));
}

}  // namespace http
