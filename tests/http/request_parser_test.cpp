/*
 * Tests how the head of an HTTP/1 request goes from raw bytes to a Request and a HeadInfo.
 * findHeadEnd first locates the blank line, possibly over several calls as bytes arrive. parseHead
 * then takes exactly that stretch and either fills in the request and its framing facts or returns
 * a HeadError, which refusalResponse turns into the bytes of an answer. Most tests are tables of
 * literal heads, so a rule is usually pinned from both sides, by a row that is accepted and a row
 * that is refused.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "http/url.h"

namespace {

using namespace std::literals;
using http::HeadError;
using http::HeadInfo;
using http::Request;

// findHeadEnd returns this while the blank line has not arrived yet.
constexpr size_t npos = std::string_view::npos;

HeadError parse(std::string_view head, Request& req, HeadInfo& info) { return http::parseHead(head, req, info); }

// For tests that look at the error alone. The request and info are fresh for each call, so no case
// can lean on the one before.
HeadError parse(std::string_view head) {
    Request req;
    HeadInfo info;
    return http::parseHead(head, req, info);
}

// A GET head for `target` with a Host header.
std::string getHead(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

// Gives errors a readable form in failure messages. There is no default label, so a compiler that
// warns about unhandled enumerators points here when HeadError grows.
const char* name(HeadError e) {
    switch (e) {
    case HeadError::None:
        return "None";
    case HeadError::HeadTooLarge:
        return "HeadTooLarge";
    case HeadError::Malformed:
        return "Malformed";
    case HeadError::UnsupportedVersion:
        return "UnsupportedVersion";
    case HeadError::MissingHost:
        return "MissingHost";
    case HeadError::MalformedHost:
        return "MalformedHost";
    case HeadError::InvalidHeaderName:
        return "InvalidHeaderName";
    case HeadError::InvalidHeaderValue:
        return "InvalidHeaderValue";
    case HeadError::UnsupportedTransferEncoding:
        return "UnsupportedTransferEncoding";
    }
    return "?";
}

TEST(RequestParser, FindsHeadEndAfterCrlfOrBareLfBlankLine) {
    struct Case {
        std::string_view buf;
        size_t end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 27},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\n\r\n", 27},
        {"GET / HTTP/1.1\nHost: h\n\n", 24},
        {"GET / HTTP/1.1\r\nHost: h\n\r\n", 26},
        {"GET / HTTP/1.1\nHost: h\r\n\n", 25},
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"\r\n", 2}, // empty request line: a head of its own, refused by parseHead
        {"\n", 1},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r", npos},
        {"GET / HTTP/1.1\r\nHost: h\r\n", npos},
        {"GET / HTTP/1.1\r\r\n\r\r\n", npos}, // a CR alone does not end a line
        {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", 25},
        {"", npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.buf)));
        EXPECT_EQ(http::findHeadEnd(c.buf, 0), c.end);
    }
}

TEST(RequestParser, FindHeadEndResumedByteByByteAgreesWithOneSearch) {
    std::string_view heads[] = {
        "GET / HTTP/1.1\r\nHost: h\r\n\r\nrest",    "GET / HTTP/1.1\nHost: h\n\nrest",
        "GET / HTTP/1.1\r\nHost: h\n\r\nrest",      "\r\nGET",
        "GET / HTTP/1.1\r\nA: b\r\r\nC: d\r\n\r\n",
    };
    for (std::string_view all : heads) {
        SCOPED_TRACE(testing::PrintToString(std::string(all)));
        size_t want = http::findHeadEnd(all, 0);
        size_t from = 0, got = npos;
        for (size_t len = 1; len <= all.size() && got == npos; ++len) {
            got = http::findHeadEnd(all.substr(0, len), from);
            // Everything so far has been searched, yet a blank line can straddle this point. In
            // the first head the last LF is byte 26 and arrives with from at 26, so findHeadEnd
            // must still look back at the CR and LF before it.
            from = len;
        }
        EXPECT_EQ(got, want);
    }
}

TEST(RequestParser, ParsesTypicalGet) {
    Request req;
    HeadInfo info;
    ASSERT_EQ(parse("GET /api/artists?name=x HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: curl/7.88\r\n"
                    "Accept: */*\r\n\r\n",
                    req, info),
              HeadError::None);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/api/artists?name=x");
    EXPECT_EQ(req.path, "/api/artists");
    // Empty because escaping the decoded path gives back the text that was sent.
    EXPECT_EQ(req.rawPath, "");
    EXPECT_EQ(req.rawQuery, "name=x");
    EXPECT_EQ(req.host, "localhost:8080");
    EXPECT_EQ(req.protoMajor, 1);
    EXPECT_EQ(req.protoMinor, 1);
    // Three header lines came in, but Host moved to req.host.
    ASSERT_EQ(req.header.fields().size(), 2u);
    EXPECT_EQ(req.header.get("User-Agent"), "curl/7.88");
    EXPECT_EQ(req.header.get("Accept"), "*/*");
    // -1 stands for no Content-Length, as 0 is a valid length.
    EXPECT_EQ(info.contentLength, -1);
    EXPECT_FALSE(info.chunked);
}

TEST(RequestParser, RefusesEachMalformedHead) {
    // The missing blank line and the stray X after one show that parseHead wants the head exactly
    // as findHeadEnd cuts it, no more and no less. PRI passes only with * and 2.0 together, so
    // changing either gives the version error. 9223372036854775808 is one above the largest
    // int64_t and must be refused instead of wrapping. The head with a NUL needs the sv suffix:
    // without it the length would be taken up to the NUL and the rest of the head would be lost.
    struct Case {
        std::string_view head;
        // A line that starts with a space or tab is refused and not joined to the one before. This
        // also covers an indented Host line in first place, which is Malformed and not
        // MissingHost.
        HeadError want;
    } cases[] = {
        // request line
        {"\r\n", HeadError::Malformed},
        {"GET\r\n\r\n", HeadError::Malformed},
        {"GET /\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::Malformed}, // empty target
        {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", HeadError::Malformed},
        {" GET / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::Malformed}, // method not a token
        {"GET / HTTP/1.1\r\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"GET / http/1.1\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.10\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/x.1\r\nHost: h\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", HeadError::UnsupportedVersion},
        {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", HeadError::UnsupportedVersion},
        {"PRI * HTTP/3.0\r\n\r\n", HeadError::UnsupportedVersion},
        {"PRI / HTTP/2.0\r\n\r\n", HeadError::UnsupportedVersion},
        // header lines
        {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n  folded\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.1\r\n Host: h\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.1\r\nHost: h\r\n\tX: a\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.1\r\nHost: h\r\n", HeadError::Malformed}, // no blank line
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\nX", HeadError::Malformed},
        // Host
        {"GET / HTTP/1.1\r\n\r\n", HeadError::MissingHost},
        {"GET / HTTP/1.2\r\n\r\n", HeadError::MissingHost},
        {"GET / HTTP/1.1\r\nhost: a\r\nHOST: a\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: h\x01\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: h\xc3\xa9\r\n\r\n", HeadError::MalformedHost},
        // names and values
        {"GET / HTTP/1.1\r\nHost: h\r\n: v\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX Y: v\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX : v\r\n\r\n", HeadError::InvalidHeaderName}, // RFC 9112 §5.1
        {"GET / HTTP/1.1\r\nHost: h\r\nX(: v\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX\xc3\xa9: v\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x7fz\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rz\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\0z\r\n\r\n"sv, HeadError::InvalidHeaderValue},
        // framing
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n", HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1 2\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 5\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", HeadError::Malformed},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", HeadError::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.head)));
        EXPECT_STREQ(name(parse(c.head)), name(c.want));
    }
}

// The order is visible to clients, since it decides the status: a gzip Transfer-Encoding with a
// bad Content-Length answers 501, not 400. Names are all checked before values: with a bad value
// placed ahead of an empty name, the name error wins although the value comes first in the head. A
// new check in parseHead therefore has to be given its place in this sequence.
TEST(RequestParser, ReportsTheFirstRefusalInCheckOrder) {
    // Each head has two faults; the first in the order version, Host, name,
    // value, Transfer-Encoding, Content-Length is the one answered.
    struct Case {
        std::string_view head;
        HeadError want;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\nX: \x01\r\n\r\n", HeadError::Malformed}, // parse errors first
        {"GET %zz HTTP/2.0\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/2.0\r\n: v\r\n\r\n", HeadError::UnsupportedVersion},
        {"GET / HTTP/1.1\r\n: v\r\nX: \x01\r\n\r\n", HeadError::MissingHost},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n: v\r\n\r\n", HeadError::Malformed},
        {"GET / HTTP/1.1\r\nHost: a b\r\n: v\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: \x01\r\n: v\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: \x01\r\nTransfer-Encoding: gzip\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\nTransfer-Encoding: gzip\r\n\r\n",
         HeadError::UnsupportedTransferEncoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.head)));
        EXPECT_STREQ(name(parse(c.head)), name(c.want));
    }
}

// Host is required from HTTP/1.1 on, so the 1.0 head does without, and CONNECT names its host in
// the target. An empty Host counts as present. A higher minor version such as 1.9 is accepted.
TEST(RequestParser, AcceptsHostlessAndVersionVariants) {
    struct Case {
        std::string_view head;
        int major, minor;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 1, 0},
        {"CONNECT h:443 HTTP/1.1\r\n\r\n", 1, 1},
        {"GET / HTTP/1.9\r\nHost: h\r\n\r\n", 1, 9},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 1, 1}, // empty Host (RFC 9112 §3.2)
        {"GET / HTTP/1.1\nHost: h\n\n", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.head)));
        Request req;
        HeadInfo info;
        ASSERT_EQ(parse(c.head, req, info), HeadError::None);
        EXPECT_EQ(req.protoMajor, c.major);
        EXPECT_EQ(req.protoMinor, c.minor);
    }
}

// The combination of PRI, * and 2.0 gets past the version check and needs no Host. The head covers
// the preface only up to its first blank line, and h2Preface marks it for the caller.
TEST(RequestParser, LetsTheHttp2PrefaceThrough) {
    Request req;
    HeadInfo info;
    ASSERT_EQ(parse("PRI * HTTP/2.0\r\n\r\n", req, info), HeadError::None);
    EXPECT_TRUE(info.h2Preface);
    EXPECT_TRUE(info.asterisk);
    EXPECT_EQ(req.method, "PRI");
    EXPECT_EQ(req.protoMajor, 2);
    EXPECT_EQ(req.path, "");
}

TEST(RequestParser, RefusalBytesAreExact) {
    // Shared by all refusals and ending in the blank line, so each expected answer is status line,
    // headers, body. No Content-Length is sent; with Connection: close the end of the connection
    // marks the end of the body.
    const std::string headers = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    struct Case {
        HeadError e;
        std::string statusLine, body;
    } cases[] = {
        {HeadError::HeadTooLarge, "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
        {HeadError::Malformed, "HTTP/1.1 400 Bad Request", "400 Bad Request"},
        {HeadError::UnsupportedVersion, "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version",
         "505 HTTP Version Not Supported: unsupported protocol version"},
        {HeadError::MissingHost, "HTTP/1.1 400 Bad Request: missing required Host header",
         "400 Bad Request: missing required Host header"},
        {HeadError::MalformedHost, "HTTP/1.1 400 Bad Request: malformed Host header", "400 Bad Request: malformed Host header"},
        {HeadError::InvalidHeaderName, "HTTP/1.1 400 Bad Request: invalid header name", "400 Bad Request: invalid header name"},
        {HeadError::InvalidHeaderValue, "HTTP/1.1 400 Bad Request: invalid header value", "400 Bad Request: invalid header value"},
        {HeadError::UnsupportedTransferEncoding, "HTTP/1.1 501 Not Implemented", "Unsupported transfer encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.e));
        EXPECT_EQ(http::refusalResponse(c.e), c.statusLine + headers + c.body);
    }
    EXPECT_EQ(http::refusalResponse(HeadError::None), "");
}

TEST(RequestParser, RefusesHeadOverLimit) {
    const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
    const std::string end = "\r\n\r\n";
    // Pads the value so that the whole head, line ends included, is exactly kMaxHeadBytes long.
    // That size is still accepted.
    std::string head = start + std::string(http::kMaxHeadBytes - start.size() - end.size(), 'a') + end;
    ASSERT_EQ(head.size(), http::kMaxHeadBytes);
    EXPECT_STREQ(name(parse(head)), "None");
    // The extra byte goes into the value, so the head stays well formed and size is the only
    // reason left to refuse it.
    head.insert(start.size(), "a");
    EXPECT_STREQ(name(parse(head)), "HeadTooLarge");
}

TEST(RequestParser, ParsesTargetForms) {
    struct Case {
        std::string_view method, target;
        // rawPath is filled only when escaping path would not give back what was sent. /a%20b
        // decodes to a space and escapes to %20 again, so it stays empty; /a%2Fb decodes to /a/b,
        // which loses the difference between an encoded and a real slash, so the sent form is
        // kept. Lower-case hex is kept as well, as escaping writes upper case. Decoding does not
        // resolve dot segments: /static/%2e%2e/x yields a path with .. still in it.
        std::string path, rawPath, rawQuery, host;
        bool asterisk = false;
    } cases[] = {
        {"GET", "/", "/", "", "", "h"},
        {"GET", "/a/b?x=1&y", "/a/b", "", "x=1&y", "h"},
        {"GET", "/a?", "/a", "", "", "h"},
        {"GET", "/a??b?", "/a", "", "?b?", "h"},
        {"GET", "/a%20b", "/a b", "", "", "h"},
        {"GET", "/a%2Fb", "/a/b", "/a%2Fb", "", "h"},
        {"GET", "/a%2fb", "/a/b", "/a%2fb", "", "h"},
        {"GET", "/caf%C3%A9", "/caf\xc3\xa9", "", "", "h"},
        {"GET", "/caf%c3%a9", "/caf\xc3\xa9", "/caf%c3%a9", "", "h"},
        {"GET", "/caf\xc3\xa9", "/caf\xc3\xa9", "/caf\xc3\xa9", "", "h"}, // raw non-ASCII accepted
        {"GET", "/api/%61rtists", "/api/artists", "/api/%61rtists", "", "h"},
        {"GET", "/a!b", "/a!b", "/a!b", "", "h"},
        {"GET", "/a|b{c}", "/a|b{c}", "/a|b{c}", "", "h"},
        {"GET", "/static/%2e%2e/x", "/static/../x", "/static/%2e%2e/x", "", "h"},
        {"GET", "/x%00y", "/x\0y"s, "", "", "h"},
        {"GET", "/%25", "/%", "", "", "h"},
        {"GET", "/p?a=%zz", "/p", "", "a=%zz", "h"}, // the query is not decoded here
        {"GET", "//a//b", "//a//b", "", "", "h"},
        {"GET", "http://ex.com:8080/p?q", "/p", "", "q", "ex.com:8080"},
        {"GET", "http://ex.com", "/", "", "", "ex.com"},
        {"GET", "HTTP://ex.com?q=1", "/", "", "q=1", "ex.com"},
        {"GET", "https://[::1]:8443/a%2Fb", "/a/b", "/a%2Fb", "", "[::1]:8443"},
        {"OPTIONS", "*", "", "", "", "h", true},
        {"GET", "*", "", "", "", "h", true},
        {"CONNECT", "ex.com:443", "", "", "", "ex.com:443"},
        {"CONNECT", "[::1]:443", "", "", "", "[::1]:443"},
        {"CONNECT", "/rpc", "/rpc", "", "", "h"},
    };
    for (const auto& c : cases) {
        // The Host header is h throughout, so another expected host shows that the authority in
        // the target won over the header.
        std::string head = std::string(c.method) + " " + std::string(c.target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
        SCOPED_TRACE(testing::PrintToString(head));
        Request req;
        HeadInfo info;
        ASSERT_STREQ(name(parse(head, req, info)), "None");
        EXPECT_EQ(req.target, c.target);
        EXPECT_EQ(req.path, c.path);
        EXPECT_EQ(req.rawPath, c.rawPath);
        EXPECT_EQ(req.rawQuery, c.rawQuery);
        EXPECT_EQ(req.host, c.host);
        EXPECT_EQ(info.asterisk, c.asterisk);
    }
}

// Targets refused with a plain 400; the table in request_parser.cpp says why.
TEST(RequestParser, RefusesBadTargets) {
    // A # is refused in the query as well as in the path, while a bad percent escape matters only
    // before the question mark: /a%4?x fails here, /p?a=%zz parses above. Without a leading slash
    // a GET target has to be an absolute URL with a host, or * alone. CONNECT needs a host and a
    // numeric port, unless its target starts with a slash.
    struct Case {
        std::string_view method, target;
    } cases[] = {
        {"GET", "/a\x01"},
        {"GET", "/a\x1f"},
        {"GET", "/a\x7f"},
        {"GET", "/a?b\x01"},
        {"GET", "/a?\x7f"},
        {"GET", "/a\tb"},
        {"GET", "/a#f"},
        {"GET", "/a?x#f"},
        {"GET", "#"},
        {"GET", "/a%zz"},
        {"GET", "/a%4"},
        {"GET", "/a%"},
        {"GET", "/%%41"},
        {"GET", "/a%4?x"},
        {"GET", "a/b"},
        {"GET", "?q"},
        {"GET", "ex.com"},
        {"GET", "ex.com:80"},
        {"GET", "**"},
        {"GET", "1ttp://h/"},
        {"GET", "ht@p://h/"},
        {"GET", "http:/p"},
        {"GET", "mailto:x"},
        {"GET", "http:///p"},
        {"GET", "http://?q"},
        {"GET", "http://u@h/"},
        {"GET", "http://h\"/"},
        {"GET", "http://h{x}/"},
        {"GET", "http://h\xc3\xa9/"},
        {"GET", "http://h/%zz"},
        {"GET", "http://h/#"},
        {"CONNECT", "ex.com"},
        {"CONNECT", ":443"},
        {"CONNECT", "ex.com:44x"},
        {"CONNECT", "u@ex.com:443"},
        {"CONNECT", "http://ex.com/"},
        {"CONNECT", "[::1]"},
    };
    for (const auto& c : cases) {
        std::string head = std::string(c.method) + " " + std::string(c.target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
        SCOPED_TRACE(testing::PrintToString(head));
        // A bad host inside the target is a fault of the request line, so it comes out as
        // Malformed and not as MalformedHost.
        EXPECT_STREQ(name(parse(head)), "Malformed");
    }
}

// The raw path is kept exactly when escapePath would not give it back, for
// every single byte a path may hold.
TEST(RequestParser, KeepsRawPathOnlyWhenEscapePathDiffers) {
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        // These three have a meaning of their own in the target: ? starts the query, % an escape,
        // and a space ends the target, so the byte would not reach the path as it is.
        if (c == '?' || c == '%' || c == ' ') continue;
        std::string raw = std::string("/a") + c + "b";
        SCOPED_TRACE(b);
        Request req;
        HeadInfo info;
        HeadError e = parse(getHead(raw), req, info);
        // Compares b and not c, since char may be signed and bytes from 0x80 up would then count
        // as below 0x20.
        if (b < 0x20 || b == 0x7f || c == '#') {
            EXPECT_STREQ(name(e), "Malformed");
            continue;
        }
        ASSERT_STREQ(name(e), "None");
        EXPECT_EQ(req.path, raw);
        // A letter escapes to itself and leaves rawPath empty, while ! is changed by escapePath,
        // so /a!b is kept.
        EXPECT_EQ(req.rawPath, http::escapePath(raw) == raw ? "" : raw);
    }
}

// Letters are upper-cased at the start and after each hyphen and lower-cased elsewhere; underscore
// and dot start no new word, so x_y.z~1 becomes X_y.z~1. Values lose spaces and tabs at both ends
// but keep those inside.
TEST(RequestParser, CanonicalisesNamesAndTrimsValues) {
    struct Case {
        std::string_view line;
        std::string name, value;
    } cases[] = {
        {"content-type: text/html", "Content-Type", "text/html"},
        {"X-FORWARDED-FOR:1.2.3.4", "X-Forwarded-For", "1.2.3.4"},
        {"x-a-b: \t v \t ", "X-A-B", "v"},
        {"accept:   ", "Accept", ""},
        {"a--b: x y", "A--B", "x y"},
        {"x_y.z~1: v", "X_y.z~1", "v"},
        {"Cookie: a=b; c=d", "Cookie", "a=b; c=d"},
        {"X: caf\xc3\xa9", "X", "caf\xc3\xa9"}, // obs-text is allowed in values
        {"X: a:b:c", "X", "a:b:c"},
        {"X: \tinner\ttab\t", "X", "inner\ttab"},
        {"abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-abcdefghij-xY: v", // longer than 64 bytes
         "Abcdefghij-Abcdefghij-Abcdefghij-Abcdefghij-Abcdefghij-Abcdefghij-Xy", "v"},
    };
    for (const auto& c : cases) {
        std::string head = "GET / HTTP/1.1\r\nHost: h\r\n" + std::string(c.line) + "\r\n\r\n";
        SCOPED_TRACE(testing::PrintToString(head));
        Request req;
        HeadInfo info;
        ASSERT_STREQ(name(parse(head, req, info)), "None");
        ASSERT_EQ(req.header.fields().size(), 1u);
        EXPECT_EQ(req.header.fields()[0].name, c.name);
        // The parser's spelling must equal canonicalHeaderKey's, or a field stored under one would
        // be missed by a lookup using the other.
        EXPECT_EQ(req.header.fields()[0].name, http::canonicalHeaderKey(c.line.substr(0, c.line.find(':'))));
        EXPECT_EQ(req.header.fields()[0].value, c.value);
    }
}

TEST(RequestParser, TakesHostOutOfTheHeaderMap) {
    Request req;
    HeadInfo info;
    // Host sits between the two A lines, so taking it out must leave their order alone. Its name
    // matches in any letter case and its value arrives trimmed.
    ASSERT_EQ(parse("GET / HTTP/1.1\r\nA: 1\r\nhOST:  example.com:80 \r\nA: 2\r\n\r\n", req, info), HeadError::None);
    EXPECT_EQ(req.host, "example.com:80");
    EXPECT_FALSE(req.header.has("Host"));
    EXPECT_EQ(req.header.values("A"), (std::vector<std::string_view>{"1", "2"}));
}

TEST(RequestParser, ReadsFramingHeaders) {
    struct Case {
        std::string_view head;
        // -1 means that no length applies: none was sent, or chunked overrode it. Leading zeros
        // are allowed, 007 being 7, and a repeated length is accepted when the values agree.
        int64_t contentLength;
        bool chunked;
        // Whether Content-Length stays in the header map. It is removed when chunked wins, so code
        // that reads the map later cannot pick up a length that does not frame the body. Under
        // chunked even the invalid x raises no error.
        bool lengthInMap;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: h\r\n\r\n", -1, false, false},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 0, false, true},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:  42 \r\n\r\n", 42, false, true},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 007\r\n\r\n", 7, false, true},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n", INT64_MAX, false, true},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", 5, false, true},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", -1, true, false},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  ChUnKeD \r\n\r\n", -1, true, false},
        // chunked wins over a length, valid or not (RFC 9112 §6.3)
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", -1, true, false},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", -1, true, false},
        // HTTP/1.0 ignores Transfer-Encoding
        {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", -1, false, false},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.head)));
        Request req;
        HeadInfo info;
        ASSERT_STREQ(name(parse(c.head, req, info)), "None");
        EXPECT_EQ(info.contentLength, c.contentLength);
        EXPECT_EQ(info.chunked, c.chunked);
        EXPECT_EQ(req.header.has("Content-Length"), c.lengthInMap);
        // a request that carried both framings is answered, then closed (RFC 9112 §6.1)
        EXPECT_EQ(info.connectionClose, c.chunked && std::string_view(c.head).find("Content-Length") != std::string_view::npos);
    }
}

TEST(RequestParser, ReadsExpectAndConnectionTokens) {
    struct Case {
        std::string_view fields;
        // expectContinue and badExpect exclude each other here: one unknown expectation, in the
        // same line or a later one, turns the whole request bad. close and keepAlive are
        // independent and a head can set both, so the caller has to decide which counts.
        // Connection is matched by whole tokens across repeated lines, so closed does not count as
        // close.
        bool expectContinue, badExpect, close, keepAlive;
    } cases[] = {
        {"", false, false, false, false},
        {"Expect: 100-continue\r\n", true, false, false, false},
        {"Expect: 100-Continue\r\n", true, false, false, false},
        {"Expect: 100-continue, foo\r\n", false, true, false, false},
        {"Expect: foo\r\n", false, true, false, false},
        {"Expect: 100-continue\r\nExpect: foo\r\n", false, true, false, false},
        {"Expect:\r\n", false, false, false, false},
        {"Connection: close\r\n", false, false, true, false},
        {"Connection: Keep-Alive\r\n", false, false, false, true},
        {"Connection: upgrade, CLOSE\r\n", false, false, true, false},
        {"Connection: keep-alive ,\tclose\r\n", false, false, true, true},
        {"Connection: foo\r\nconnection: keep-alive\r\n", false, false, false, true},
        {"Connection: closed, keep-alive-x\r\n", false, false, false, false},
    };
    for (const auto& c : cases) {
        std::string head = "POST / HTTP/1.1\r\nHost: h\r\n" + std::string(c.fields) + "\r\n";
        SCOPED_TRACE(testing::PrintToString(head));
        Request req;
        HeadInfo info;
        ASSERT_STREQ(name(parse(head, req, info)), "None");
        EXPECT_EQ(info.expectContinue, c.expectContinue);
        EXPECT_EQ(info.badExpect, c.badExpect);
        EXPECT_EQ(info.connectionClose, c.close);
        EXPECT_EQ(info.connectionKeepAlive, c.keepAlive);
    }
}

TEST(RequestParser, ReusedRequestKeepsNothingFromTheLastHead) {
    Request req;
    HeadInfo info;
    // Fills path, rawPath, query, host, a header, a length and the close flag, so each has
    // something to leave behind.
    ASSERT_EQ(parse("POST /a%2Fb?q HTTP/1.1\r\nHost: h\r\nX: 1\r\nContent-Length: 3\r\nConnection: close\r\n\r\n", req, info),
              HeadError::None);
    // HTTP/1.0 allows a head without Host, which is what makes a leftover host visible.
    ASSERT_EQ(parse("GET / HTTP/1.0\r\n\r\n", req, info), HeadError::None);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/");
    EXPECT_EQ(req.rawPath, "");
    EXPECT_EQ(req.rawQuery, "");
    EXPECT_EQ(req.host, "");
    EXPECT_TRUE(req.header.empty());
    EXPECT_EQ(info.contentLength, -1);
    EXPECT_FALSE(info.connectionClose);
}

} // namespace
