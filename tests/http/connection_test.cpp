/*
 * Runs a real server on a local port and talks to it through raw sockets, comparing the bytes that
 * come back and how the connection ends. A typical test starts a server with a small handler,
 * opens a client, sends literal request text, then reads one response or everything up to the
 * close. One shared handler picks a framing case by path; other tests bring their own handler and,
 * where timing matters, their own limits. Some handlers pass what they saw back to the test
 * through shared flags and counters.
 */
#include "http/connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/request_parser.h"
#include "http/responses.h"
#include "support/stderr_capture.h"
#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RawClient;
using testing_support::TestServer;

// Replaces the value of every Date header by "X" so responses compare exactly.
std::string noDate(const std::string& s) {
    // Static, so the pattern is compiled once. Both line ends are matched and written back, which
    // leaves the neighbouring headers as they were.
    static const std::regex date("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    return std::regex_replace(s, date, "\r\nDate: X\r\n");
}

// Sends one request on a connection of its own. Pass `head` for HEAD requests: their
// Content-Length announces a body that does not come.
std::string roundTrip(uint16_t port, const std::string& request, bool head = false) {
    RawClient c(port);
    c.send(request);
    return noDate(c.readResponse(head));
}

// A handler that answers according to the path, for framing cases.
void framingHandler(http::ResponseWriter& w, http::Request& r) {
    const std::string& p = r.path;
    if (p == "/small") {
        // No headers are set, so the server has to supply them: Content-Length: 5 and a type
        // worked out from the bytes, text/plain here.
        w.write("hello");
    } else if (p == "/html") {
        // The two leading spaces must not stop the body from being recognised as HTML.
        w.write("  <!DOCTYPE html><p>x");
    } else if (p == "/typed") {
        w.header().set("Content-Type", "application/json; charset=utf-8");
        w.write("{}\n");
    } else if (p == "/big") {
        // Two writes that together pass what the server holds back to work out a length: the
        // response becomes chunked, with both pieces in one chunk of 3000 bytes (bb8 in
        // hexadecimal).
        w.write(std::string(1500, 'a'));
        w.write(std::string(1500, 'b'));
    } else if (p == "/last") {
        w.write(std::string(1500, 'a'));
        // Same bytes as /big, but the last piece also ends the body, so the write after it is
        // refused.
        EXPECT_TRUE(w.writeLast(std::string(1500, 'b')));
        EXPECT_FALSE(w.write("late"));
    } else if (p == "/lastonly") {
        EXPECT_TRUE(w.writeLast(std::string(1500, 'a') + std::string(1500, 'b')));
    } else if (p == "/lastsmall") {
        EXPECT_TRUE(w.writeLast("hello"));
        EXPECT_FALSE(w.write("late"));
    } else if (p == "/lastafterchunk") {
        // 3000 bytes become a chunk of their own, which leaves "tail" to be a second chunk of 4.
        w.write(std::string(3000, 'x'));
        EXPECT_TRUE(w.writeLast("tail"));
    } else if (p == "/exact2048") {
        // A body of 2048 bytes still gets a Content-Length; the 3000-byte ones above are chunked.
        w.write(std::string(2048, 'c'));
    } else if (p == "/nocontent") {
        w.header().set("Content-Type", "text/plain");
        // A 204 has no body: the length set here is dropped from the answer and the write below
        // returns false.
        w.header().set("Content-Length", "5");
        w.writeHeader(204);
        EXPECT_FALSE(w.write("x"));
    } else if (p == "/notmodified") {
        w.header().set("Content-Type", "text/plain");
        w.header().set("Last-Modified", "Mon, 02 Jan 2006 15:04:05 GMT");
        w.writeHeader(304);
    } else if (p == "/badlength") {
        // "five" is not a number, so it is logged and dropped, and the length is computed from the
        // body.
        w.header().set("Content-Length", "five");
        w.write("hello");
    } else if (p == "/declared") {
        w.header().set("Content-Length", "3");
        w.header().set("Content-Type", "text/plain");
        EXPECT_FALSE(w.write("abcdef"));
    } else if (p == "/headers") {
        // CR and LF are each turned into a space and the outer blanks are trimmed, giving "two
        // lines". Left as they are, they would let a value start a header line of its own.
        w.header().set("X-B", " two\r\nlines ");
        w.header().add("X-A", "1");
        w.header().add("X-A", "2");
        // A space is not allowed in a header name, so this header is left out of the answer.
        w.header().set("Bad Name", "dropped");
        w.writeHeader(201);
        // writeHeader(201) has fixed the header set; changes after it must not reach the client.
        w.header().set("X-Late", "not sent");
        w.writeHeader(500);  // ignored
    } else if (p == "/empty") {
        // nothing: 200 with a zero length
    } else if (p == "/close") {
        w.header().set("Connection", "close");
        w.write("bye");
    } else {
        http::notFound(w);
    }
}

TEST(Connection, FramesResponsesExactly) {
    TestServer s(framingHandler);
    // Headers set by a handler come first in name order, then Date and what the server adds. So
    // /close shows Connection before Date, while a close asked for by the client shows it at the
    // end.
    struct Case {
        std::string request;
        std::string response;
        bool head = false;
    } cases[] = {
        {"GET /small HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello"},
        {"GET /html HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 21\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "  <!DOCTYPE html><p>x"},
        {"GET /typed HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: X\r\nContent-Length: 3\r\n\r\n{}\n"},
        {"HEAD /small HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n", true},
        {"GET /nocontent HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nDate: X\r\n\r\n"},
        {"GET /notmodified HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nLast-Modified: Mon, 02 Jan 2006 15:04:05 GMT\r\nDate: X\r\n\r\n"},
        {"GET /badlength HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello"},
        {"GET /headers HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 201 Created\r\nX-A: 1\r\nX-A: 2\r\nX-B: two  lines\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
        {"GET /empty HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
        {"GET /small HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello"},
        {"GET /small HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: keep-alive\r\n\r\nhello"},
        {"GET /small HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\nhello"},
        {"GET /close HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: X\r\nContent-Length: 3\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbye"},
    };
    testing_support::StderrCapture log;  // the invalid length is logged
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(roundTrip(s.port(), c.request, c.head), c.response);
    }
    log.restore();
    EXPECT_NE(log.text().find("http: invalid Content-Length of \"five\""), std::string::npos);
    EXPECT_NE(log.text().find("http: superfluous writeHeader call from"), std::string::npos);
}

// A last write gives the same bytes as write() followed by the handler's
// return: the end of a chunked body is sent once, and the connection goes on.
TEST(Connection, LastWriteEndsTheBodyOnce) {
    TestServer s(framingHandler);
    const std::string chunkedHead =
        "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string ab = std::string(1500, 'a') + std::string(1500, 'b');
    struct Case {
        std::string path;
        std::string response;
    } cases[] = {
        {"/big", chunkedHead + "bb8\r\n" + ab + "\r\n0\r\n\r\n"},
        {"/last", chunkedHead + "bb8\r\n" + ab + "\r\n0\r\n\r\n"},
        {"/lastonly", chunkedHead + "bb8\r\n" + ab + "\r\n0\r\n\r\n"},
        {"/lastafterchunk", chunkedHead + "bb8\r\n" + std::string(3000, 'x') + "\r\n4\r\ntail\r\n0\r\n\r\n"},
        {"/lastsmall", "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RawClient client(s.port());
        // The second request travels in the same send. A missing or doubled end chunk would shift
        // the start of its response and fail the second comparison.
        client.send("GET " + c.path + " HTTP/1.1\r\nHost: a\r\n\r\nGET /small HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_EQ(noDate(client.readResponse()), c.response);
        EXPECT_EQ(noDate(client.readResponse()),
                  "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello");
    }
    // HTTP/1.0: no chunks; the body ends with the connection.
    RawClient c10(s.port());
    c10.send("GET /lastonly HTTP/1.0\r\n\r\n");
    EXPECT_EQ(noDate(c10.readAll()), "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + ab);
    EXPECT_TRUE(c10.closed());
}

TEST(Connection, ChunksLongBodiesForHttp11AndClosesForHttp10) {
    TestServer s(framingHandler);
    std::string body = std::string(1500, 'a') + std::string(1500, 'b');
    {
        RawClient c(s.port());
        c.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
        std::string r = noDate(c.readResponse());
        std::string want = "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n";
        ASSERT_EQ(r.substr(0, want.size()), want);
        // De-chunk and compare the body.
        std::string rest = r.substr(want.size()), got;
        // Each round reads a hexadecimal size up to the line end, takes that many bytes from after
        // it, and skips the CRLF closing the chunk. The zero size must be followed by exactly one
        // blank line.
        for (;;) {
            size_t eol = rest.find("\r\n");
            size_t n = std::stoul(rest.substr(0, eol), nullptr, 16);
            if (n == 0) {
                EXPECT_EQ(rest.substr(eol), "\r\n\r\n");
                break;
            }
            got += rest.substr(eol + 2, n);
            rest = rest.substr(eol + 2 + n + 2);
        }
        EXPECT_EQ(got, body);
        // The connection stays usable.
        c.send("GET /small HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_NE(c.readResponse().find("hello"), std::string::npos);
    }
    {
        RawClient c(s.port());
        // The client asks for keep-alive, but HTTP/1.0 has no chunks and the body has no announced
        // length, so only closing can mark its end.
        c.send("GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        std::string r = noDate(c.readAll());
        EXPECT_TRUE(c.closed());
        EXPECT_EQ(r, "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body);
    }
    // 17 bytes of status line and 9 of "Date: X", line ends included, put the length header at
    // offset 26, so nothing else comes before it.
    EXPECT_EQ(roundTrip(s.port(), "GET /exact2048 HTTP/1.1\r\nHost: a\r\n\r\n").find("Content-Length: 2048\r\n"), 26u);
}

TEST(Connection, KeepsAliveAndServesPipelinedRequestsInOrder) {
    TestServer s(framingHandler);
    RawClient c(s.port());
    // Two requests in one send: the second must be kept in the server's input until the first is
    // answered.
    c.send("GET /small HTTP/1.1\r\nHost: a\r\n\r\nGET /empty HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(c.readResponse().find("hello"), std::string::npos);
    EXPECT_NE(c.readResponse().find("Content-Length: 0"), std::string::npos);
    // A POST may be followed by a stray CRLF before the next request.
    c.send("POST /small HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi\r\nGET /empty HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(c.readResponse().find("hello"), std::string::npos);
    EXPECT_NE(c.readResponse().find("Content-Length: 0"), std::string::npos);
    // HTTP/1.0 without keep-alive closes after the answer.
    c.send("GET /small HTTP/1.0\r\n\r\n");
    c.readAll();
    EXPECT_TRUE(c.closed());
}

// Connections on one loop take turns, and one waits in the middle of a long
// response while the other is served: each request sees only its own head
// and body, and each response goes to its own client whole.
TEST(Connection, ConnectionsTakingTurnsKeepTheirOwnRequestsAndResponses) {
    // The size matters: a response small enough for the socket buffers could be finished before
    // the other clients send. It is declared before the server because the handler refers to it.
    const std::string big(16 << 20, 'b');
    http::ServerConfig config;
    // With one thread, a write that blocked the loop would stall clients a and b.
    config.threads = 1;
    config.handler = [&big](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/big") {
            w.header().set("Content-Length", std::to_string(big.size()));
            w.write(big);
            return;
        }
        std::string body(64, '\0');
        // Cuts the string to what was read. max() turns a negative read result into 0, since
        // casting it to size_t would give a huge size.
        body.resize(static_cast<size_t>(std::max(0L, r.body->read(body.data(), body.size()))));
        w.write(r.method + " " + r.path + " ?" + r.rawQuery + " tag=" + std::string(r.header.get("X-Tag")) + " body=" + body);
    };
    TestServer s(std::move(config));
    RawClient slow(s.port());
    slow.send("GET /big HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");  // not read until the end
    RawClient a(s.port());
    RawClient b(s.port());
    struct Case {
        // A reference, so the rows alternate between two open connections. A tag left over from
        // a's first request would show in /three, which expects an empty one.
        RawClient& client;
        std::string request;
        std::string body;  // of the response
    } cases[] = {
        {a, "GET /one?x=1 HTTP/1.1\r\nHost: a\r\nX-Tag: first\r\n\r\n", "GET /one ?x=1 tag=first body="},
        {b, "POST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "POST /two ? tag= body=abc"},
        {a, "GET /three HTTP/1.1\r\nHost: a\r\n\r\n", "GET /three ? tag= body="},
        {b, "GET /four?y HTTP/1.1\r\nHost: a\r\nX-Tag: second\r\n\r\n", "GET /four ?y tag=second body="},
    };
    for (const Case& c : cases) {
        c.client.send(c.request);
        std::string r = c.client.readResponse();
        EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), c.body) << c.request;
    }
    std::string r = slow.readAll(10s);
    EXPECT_TRUE(slow.closed());
    ASSERT_NE(r.find("\r\n\r\n"), std::string::npos);
    // A plain comparison inside EXPECT_TRUE, so a mismatch does not print two 16 MiB strings.
    EXPECT_TRUE(r.substr(r.find("\r\n\r\n") + 4) == big);
}

TEST(Connection, RefusesMalformedHeadsAndCloses) {
    TestServer s(framingHandler);
    struct Case {
        std::string request, response;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request: missing required Host header"},
        {"GET / HTTP/3.0\r\nHost: a\r\n\r\n",
         "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\nContent-Type: text/plain; "
         "charset=utf-8\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported: unsupported protocol version"},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
         "Unsupported transfer encoding"},
        {"GET\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(s.port());
        client.send(c.request);
        // Compared without noDate, as these refusals carry no Date. They have no Content-Length
        // either: the close ends the body.
        EXPECT_EQ(client.readAll(), c.response);
        EXPECT_TRUE(client.closed());
    }
}

TEST(Connection, RefusesHeadsOverTheLimitWith431) {
    TestServer s(framingHandler);
    RawClient c(s.port());
    // The value alone is as long as the limit, so the text before it takes the head over. No blank
    // line follows: the refusal cannot wait for a complete head.
    std::string big = "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(http::kMaxHeadBytes, 'x');
    c.send(big);
    std::string r = c.readAll(5s);
    EXPECT_EQ(r,
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n431 Request Header Fields Too Large");
}

TEST(Connection, ReadLimitDropsSlowHeadsButLetsHandlersAnswerSlowBodies) {
    // -1 when reading the body failed, 1 when it was read to the end. Atomic because the handler
    // sets it outside the test's own thread.
    std::atomic<int> bodyResult{0};
    TestServer s(
        [&](http::ResponseWriter& w, http::Request& r) {
            char buf[64];
            long n;
            while ((n = r.body->read(buf, sizeof buf)) > 0) {
            }
            bodyResult = n < 0 ? -1 : 1;
            w.writeHeader(n < 0 ? 400 : 200);
        },
        300ms, 2s);
    {  // nothing sent: closed without a reply
        RawClient c(s.port());
        // The 2 s wait is far beyond the 300 ms read limit, so the empty result comes from the
        // server closing.
        EXPECT_EQ(c.readAll(2s), "");
        EXPECT_TRUE(c.closed());
    }
    {  // an incomplete head: closed without a reply
        RawClient c(s.port());
        c.send("GET / HTTP/1.1\r\nHost:");
        EXPECT_EQ(c.readAll(2s), "");
        EXPECT_TRUE(c.closed());
    }
    {  // a body that does not arrive in time: the handler still answers
        RawClient c(s.port());
        // Only 3 of the 10 declared bytes are sent. Reading fails at the 300 ms limit, yet the 2 s
        // write limit has not run out, so the handler's 400 still goes out before the close.
        c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
        std::string r = noDate(c.readAll(2s));
        EXPECT_EQ(r, "HTTP/1.1 400 Bad Request\r\nDate: X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(bodyResult, -1);
    }
    {  // an idle kept-alive connection is closed after the limit
        RawClient c(s.port());
        c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_NE(c.readResponse().find("200 OK"), std::string::npos);
        EXPECT_TRUE(c.closedWithin(2s));
    }
}

TEST(Connection, WriteLimitClosesTheConnection) {
    TestServer s(
        [](http::ResponseWriter& w, http::Request&) {
            // Sleeps past the 200 ms write limit, so the write fails and not a byte reaches the
            // client.
            std::this_thread::sleep_for(400ms);
            EXPECT_FALSE(w.write(std::string(5000, 'x')));
        },
        2s, 200ms);
    RawClient c(s.port());
    c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.readAll(2s), "");
    EXPECT_TRUE(c.closed());
}

TEST(Connection, HandlerCrashCostsOnlyItsConnection) {
    TestServer s([](http::ResponseWriter& w, http::Request& r) {
        // The exception leaves before anything was written, so the client gets an end of stream
        // with no response.
        if (r.path == "/boom") throw std::runtime_error("kaboom");
        w.write("fine");
    });
    testing_support::StderrCapture log;
    {
        RawClient c(s.port());
        c.send("GET /boom HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_EQ(c.readAll(2s), "");
        EXPECT_TRUE(c.closed());
    }
    EXPECT_NE(roundTrip(s.port(), "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n").find("fine"), std::string::npos);
    log.restore();
    std::string text = log.text();
    // The log line must hold a time, the client's address and the exception text. `multiline` lets
    // ^ match after other output.
    EXPECT_TRUE(std::regex_search(text, std::regex("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} http: panic serving "
                                                   "127\\.0\\.0\\.1:\\d+: kaboom\n",
                                                   std::regex::ECMAScript | std::regex::multiline)))
        << text;
}

TEST(Connection, ContinuesOnlyWhenTheHandlerReadsTheBody) {
    TestServer s([](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/read") {
            char buf[16];
            std::string got;
            long n;
            while ((n = r.body->read(buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
            w.write(got);
        } else {
            w.write("no");
        }
    });
    {
        RawClient c(s.port());
        // The four body bytes are held back until the interim answer. A server that waited for
        // them without sending 100 would leave both sides stuck.
        c.send("POST /read HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
        EXPECT_EQ(c.readResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
        c.send("data");
        std::string r = noDate(c.readResponse());
        EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 4\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ndata");
    }
    {
        RawClient c(s.port());
        // The handler does not read, so no 100 is sent. The body may or may not follow, so the
        // connection closes rather than leave the start of a next request in doubt.
        c.send("POST /skip HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
        std::string r = noDate(c.readAll(2s));
        EXPECT_EQ(r, "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Connection: close\r\n\r\nno");
    }
    {
        RawClient c(s.port());
        // An expectation other than 100-continue gets 417, although the body is already there.
        c.send("POST /read HTTP/1.1\r\nHost: a\r\nExpect: something-else\r\nContent-Length: 4\r\n\r\ndata");
        EXPECT_EQ(noDate(c.readAll(2s)),
                  "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: X\r\nContent-Length: 0\r\n\r\n");
    }
}

TEST(Connection, AnswersOptionsAsteriskItself) {
    bool called = false;
    // Runs only if the request reaches the handler, which it must not: "OPTIONS *" is about the
    // server, not a path.
    TestServer s([&](http::ResponseWriter&, http::Request&) { called = true; });
    EXPECT_EQ(roundTrip(s.port(), "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: X\r\n\r\n");
    EXPECT_FALSE(called);
}

TEST(Connection, DrainsSmallUnreadBodiesAndClosesOnLargeOnes) {
    TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("ok"); });
    {
        RawClient c(s.port());
        // 100 KiB is small enough for the server to read and throw away; left in the stream, it
        // would be parsed as the next request.
        std::string body(100 * 1024, 'b');
        c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(noDate(c.readResponse()).find("Connection: close"), std::string::npos);
        c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_NE(c.readResponse().find("ok"), std::string::npos);
    }
    {
        RawClient c(s.port());
        // A million bytes are announced and none sent. The answer comes with Connection: close
        // instead of waiting to drain them.
        c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n");
        EXPECT_NE(c.readResponse().find("Connection: close\r\n"), std::string::npos);
    }
    {  // a body that never comes whole does not delay the answer
        RawClient c(s.port());
        c.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
        std::string r = c.readResponse(false, 1s);
        EXPECT_FALSE(c.timedOut());
        EXPECT_NE(r.find("\r\n\r\nok"), std::string::npos);
    }
}

TEST(Connection, ReadsChunkedBodies) {
    TestServer s([](http::ResponseWriter& w, http::Request& r) {
        // Smaller than either chunk, so a chunk has to be handed out over several reads.
        char buf[4];
        std::string got;
        long n;
        while ((n = r.body->read(buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        w.write(n < 0 ? "error" : got);
    });
    RawClient c(s.port());
    c.send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n");
    EXPECT_NE(c.readResponse().find("\r\n\r\nhello world"), std::string::npos);
    // Sent on the same connection, so the end of the first body must have been found exactly. "zz"
    // is not a hexadecimal size: the read fails, and the connection closes because the next
    // request cannot be located.
    c.send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    std::string r = c.readResponse();
    EXPECT_NE(r.find("error"), std::string::npos);
    EXPECT_NE(r.find("Connection: close"), std::string::npos);
}

TEST(Connection, SendsFileRegionsAndClosesWhenTheFileIsShort) {
    char path[] = "/tmp/bandstand-sendfile-XXXXXX";
    // Unlinked right after creation: the file lives on through the descriptor alone and disappears
    // once that is closed, even if the test fails.
    int fd = ::mkstemp(path);
    ::unlink(path);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    TestServer s([fd](http::ResponseWriter& w, http::Request& r) {
        w.header().set("Content-Type", "text/plain");
        if (r.path == "/short") {
            // Promises 20 bytes from a file of 10. The head has gone out by the time the file
            // ends, so the shortage can only be shown by returning false and closing.
            w.header().set("Content-Length", "20");
            EXPECT_FALSE(w.sendFile(fd, 0, 20));
            return;
        }
        w.header().set("Content-Length", "4");
        // Offset 3 and length 4 pick "3456" from the digits. For HEAD the call succeeds as well
        // but sends no body.
        EXPECT_TRUE(w.sendFile(fd, 3, 4));
    });
    EXPECT_EQ(roundTrip(s.port(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain\r\nDate: X\r\n\r\n3456");
    EXPECT_EQ(roundTrip(s.port(), "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", true),
              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain\r\nDate: X\r\n\r\n");
    RawClient c(s.port());
    c.send("GET /short HTTP/1.1\r\nHost: a\r\n\r\n");
    std::string r = c.readAll(2s);
    EXPECT_TRUE(c.closed());
    EXPECT_NE(r.find("0123456789"), std::string::npos);
    ::close(fd);
}

TEST(Connection, LetsTheHttp2PrefaceThroughThenCloses) {
    TestServer s([](http::ResponseWriter& w, http::Request& r) {
        // For the preface this gives "PRI *": its first line parses as a request with method PRI
        // and target *.
        w.write(r.method + " " + r.target);
    });
    RawClient c(s.port());
    c.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    std::string r = c.readAll(2s);
    EXPECT_TRUE(c.closed());
    EXPECT_NE(r.find("PRI *"), std::string::npos) << r;
}

// A body of declared length written in one piece used to leave the socket
// corked, so the client waited for the kernel's 200 ms cork timer.
TEST(Connection, RegressionDeclaredLengthBodyIsNotHeldBack) {
    TestServer s([](http::ResponseWriter& w, http::Request&) {
        w.header().set("Content-Length", "3000");
        w.write(std::string(3000, 'x'));
    });
    RawClient c(s.port());
    for (int i = 0; i < 3; ++i) {
        c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        // 150 ms is below the 200 ms of the cork timer, so a held-back tail would time out here.
        std::string r = c.readResponse(false, 150ms);
        EXPECT_FALSE(c.timedOut());
        EXPECT_EQ(r.size() - r.find("\r\n\r\n") - 4, 3000u);
    }
}

TEST(Connection, ClientResetMidTransferCostsOnlyItsConnection) {
    char path[] = "/tmp/bandstand-reset-XXXXXX";
    int fd = ::mkstemp(path);
    ::unlink(path);
    std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 8; ++i) ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    std::atomic<int> failedSends{0};
    TestServer s([&](http::ResponseWriter& w, http::Request& r) {
        if (r.path == "/small") {
            w.write("alive");
            return;
        }
        w.header().set("Content-Length", std::to_string(8 << 20));
        if (!w.sendFile(fd, 0, 8 << 20)) ++failedSends;
    });
    {
        RawClient c(s.port());
        c.send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
        char buf[4096];
        // Waiting for the first bytes makes sure the response has started before the reset.
        ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);
        // Linger on with a zero timeout makes close drop unsent data and send a reset, so the
        // option must be set before the socket closes.
        linger l{1, 0};  // close with a reset
        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    // Polls for up to 1 s (50 times 20 ms), since the handler notices the reset in its own time.
    for (int i = 0; i < 50 && failedSends == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(failedSends, 1);
    EXPECT_NE(roundTrip(s.port(), "GET /small HTTP/1.1\r\nHost: a\r\n\r\n").find("alive"), std::string::npos);
    ::close(fd);
}

TEST(Connection, CleanStopFinishesRequestsInProgressAndClosesIdleConnections) {
    std::atomic<bool> reading{false};
    TestServer s([&](http::ResponseWriter& w, http::Request& r) {
        if (r.path != "/echo") {
            w.write("ok");
            return;
        }
        // Tells the test that the request is inside the handler, so the stop really comes in the
        // middle of it.
        reading = true;
        char buf[64];
        std::string got;
        long n;
        while ((n = r.body->read(buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        w.write("got " + got);
    });
    RawClient idle(s.port());
    idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(idle.readResponse().find("\r\n\r\nok"), std::string::npos);
    RawClient busy(s.port());
    // Two of five body bytes: the handler stays in its read loop until "cde" arrives after the
    // stop.
    busy.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab");
    for (int i = 0; i < 200 && !reading; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(reading);

    s.shutdown();
    // The idle connection ends at once, with an orderly end of stream.
    EXPECT_EQ(idle.readAll(2s), "");
    EXPECT_TRUE(idle.closed());
    EXPECT_FALSE(idle.reset());
    idle.shutdownWrite();
    bool refused = false;
    // The listening socket may take a moment to close after the stop, so this tries for up to
    // about 2 s.
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = testing_support::connectionRefused(s.port());
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
    // The request in progress is answered whole, then its connection closes.
    busy.send("cde");
    // The body is "got " plus all five bytes, 9 in length. Connection: close appears although the
    // client did not ask for it.
    EXPECT_EQ(noDate(busy.readAll(2s)),
              "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 9\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\ngot abcde");
    EXPECT_TRUE(busy.closed());
    EXPECT_FALSE(busy.reset());
    EXPECT_FALSE(s.wait().has_value());
}

// A client still sending when the server answers and closes gets the whole
// answer and an orderly end of stream: the server reads what it sends until
// it is done, instead of resetting the connection.
TEST(Connection, ClosesLingeringWhileTheClientIsStillSending) {
    TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("early"); });
    // 300000 bytes, written as 493e0 in the chunked case below. That is well above the 100 KiB
    // that another test sees drained.
    const std::string body(300 * 1000, 'b');
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string answered = "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nContent-Type: text/plain; "
                                 "charset=utf-8\r\nConnection: close\r\n\r\nearly";
    struct Case {
        const char* name;
        std::string request, response;
    } cases[] = {
        {"refused head", "POST / HTTP/1.1\r\n" + length + "\r\n" + body,
         "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request: missing required Host header"},
        {"unmet expectation", "POST / HTTP/1.1\r\nHost: a\r\nExpect: other\r\n" + length + "\r\n" + body,
         "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
        {"client asked to close", "POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + length + "\r\n" + body,
         answered},
        {"too much left to drain", "POST / HTTP/1.1\r\nHost: a\r\n" + length + "\r\n" + body, answered},
        {"chunked, left unread", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                     std::string("493e0\r\n") + body + "\r\n0\r\n\r\n",
         answered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether a reset overtakes the answer depends on timing, so each case is tried ten times.
        for (int i = 0; i < 10; ++i) {
            RawClient client(s.port());
            // The whole request must be accepted, even where the server answers before reading the
            // body.
            ASSERT_TRUE(client.send(c.request)) << "try " << i << ": " << std::strerror(errno);
            EXPECT_EQ(noDate(client.readAll(3s)), c.response) << "try " << i;
            EXPECT_TRUE(client.closed());
            EXPECT_FALSE(client.reset()) << "try " << i;
        }
    }
}

// A client that ignores the answer and keeps sending is cut off: after a
// bounded time when it sends slowly, a bounded amount when it sends fast.
TEST(Connection, LingeringCloseEndsWhileTheClientKeepsSending) {
    TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("no"); });
    // The trickle sends about 50 KiB a second at most, so a time limit has to end it; the flood
    // sends without pause and runs into the limit on the amount.
    struct Case {
        const char* name;
        size_t piece;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"trickle", 1024, 20ms},
        {"flood", 64 * 1024, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(s.port());
        // The declared length is far beyond what is sent, so the request body never completes.
        ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 1000000000000\r\n\r\n"));
        const auto start = std::chrono::steady_clock::now();
        const std::string piece(c.piece, 'x');
        size_t sent = 0;
        while (std::chrono::steady_clock::now() - start < 20s) {
            // A failed send is how the client learns that it was cut off. If that never happens,
            // the 20 s cap ends the loop and the time check fails.
            if (!client.send(piece)) break;
            sent += piece.size();
            std::this_thread::sleep_for(c.pause);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 6s);
        // 64 MiB. The trickle stays far below it, at about 300 KiB in 6 s, so this bound is for
        // the flood.
        EXPECT_LT(sent, size_t{64} << 20);
    }
}

}  // namespace
