#include "http/connection.h"

#include <boost/context/fiber.hpp>
#include <boost/stacktrace.hpp>
#include <exception>
#include <sstream>
#include <string>

#include "http/conn_buffer.h"
#include "http/conn_io.h"
#include "http/log.h"
#include "http/request_parser.h"
#include "http/wire_body.h"
#include "http/wire_writer.h"

namespace http {
namespace {

constexpr size_t kMaxStackTrace = 64 * 1024;
constexpr std::chrono::milliseconds kLingerAfter431{500};
constexpr size_t kOptionsBodyDrain = 4096;
constexpr size_t kIdleBufferSize = 4096;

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

}  // namespace

void serveConnection(boost::asio::ip::tcp::socket socket, const Handler& handler, const ConnectionLimits& limits,
                     boost::asio::yield_context yield) {
    std::string peer = remoteAddress(socket);
    ConnIO io(std::move(socket), yield);
    ConnBuffer buf(kIdleBufferSize);
    bool first = true;
    bool afterPost = false;
    // Reused by every request of the connection, so their buffers are too.
    Request req;
    WireWriter w(io);

    for (;;) {
        // Wait for the request to begin: the read clock of the first request
        // starts with the connection, later ones when their bytes arrive.
        if (first) {
            io.setReadDeadline(Clock::now() + limits.readTimeout);
        } else if (buf.empty()) {
            io.setReadDeadline(Clock::now() + limits.readTimeout);  // idle limit
            if (buf.fill(io, kMaxHeadBytes) <= 0) return;
            io.setReadDeadline(Clock::now() + limits.readTimeout);
        } else {
            io.setReadDeadline(Clock::now() + limits.readTimeout);
        }
        first = false;

        // Up to four CR or LF bytes after a POST are not part of the next request.
        if (afterPost) {
            for (int i = 0; i < 4; ++i) {
                if (buf.empty() && buf.fill(io, kMaxHeadBytes) <= 0) return;
                char c = *buf.begin();
                if (c != '\r' && c != '\n') break;
                buf.consume(1);
            }
        }

        // Read the head.
        size_t searched = 0;
        size_t headEnd;
        for (;;) {
            headEnd = findHeadEnd(buf.view(), searched);
            if (headEnd != std::string_view::npos || buf.size() >= kMaxHeadBytes) break;
            searched = buf.size();
            if (buf.fill(io, kMaxHeadBytes + 1) <= 0) return;
        }
        if (headEnd == std::string_view::npos || headEnd > kMaxHeadBytes) {
            // Half-close and linger, so the client reads the refusal before
            // the close resets what it is still sending.
            std::string_view r = refusalResponse(HeadError::HeadTooLarge);
            io.setWriteDeadline(Clock::now() + limits.writeTimeout);
            io.writeAll(r.data(), r.size());
            io.shutdownSend();
            io.sleep(kLingerAfter431);
            return;
        }

        HeadInfo info;
        HeadError err = parseHead(buf.view().substr(0, headEnd), req, info);
        buf.consume(headEnd);
        io.setWriteDeadline(Clock::now() + limits.writeTimeout);
        if (err != HeadError::None) {
            std::string_view r = refusalResponse(err);
            io.writeAll(r.data(), r.size());
            return;
        }
        req.remoteAddr = peer;

        const bool http11 = req.atLeast(1, 1);
        WireBody::Kind kind = info.chunked ? WireBody::Kind::Chunked
                              : info.contentLength > 0 ? WireBody::Kind::Length
                                                       : WireBody::Kind::None;
        const bool sendContinue = info.expectContinue && http11 && kind != WireBody::Kind::None;
        WireBody body(io, buf, kind, info.contentLength, sendContinue);
        if (body.done()) io.setReadDeadline(Clock::time_point::max());
        req.body = &body;

        WireWriter::RequestFacts facts;
        facts.head = req.method == "HEAD";
        facts.http11 = http11;
        facts.clientClose = info.connectionClose;
        facts.clientKeepAlive = info.connectionKeepAlive;
        facts.expectContinue = sendContinue;
        w.start(body, facts);

        bool keep;
        if (info.badExpect) {
            // An expectation we cannot meet (RFC 9110 §10.1.1).
            w.header().set("Connection", "close");
            w.writeHeader(417);
            w.finish();
            return;
        }
        if (req.method == "OPTIONS" && info.asterisk) {
            // The server itself answers OPTIONS *; a short body is read and dropped.
            body.drain(kOptionsBodyDrain);
            w.header().set("Content-Length", "0");
            w.writeHeader(200);
            keep = w.finish();
        } else {
            try {
                handler(w, req);
            } catch (const boost::context::detail::forced_unwind&) {
                throw;
            } catch (const std::exception& e) {
                logPanic(peer, e.what());
                return;
            } catch (...) {
                logPanic(peer, "unknown exception");
                return;
            }
            keep = w.finish();
        }
        io.setWriteDeadline(Clock::time_point::max());
        if (!keep || info.h2Preface) return;
        afterPost = req.method == "POST";
        if (buf.empty()) buf.shrink(kIdleBufferSize);
    }
}

}  // namespace http
