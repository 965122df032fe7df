#include "http/wire_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_server.h"

namespace {

using testing_support::RawClient;
using testing_support::TestServer;

// When the held-back bytes are fewer than 512 and the next write overflows
// the buffer, the type is sniffed from the held-back bytes followed by the
// start of that write, up to 512 bytes in all.
TEST(WireWriter, SniffsTheFirst512BytesAcrossTheWriteThatOverflowsTheBuffer) {
    const std::string tail(3000, 'x');
    struct Case {
        std::string held;  // first write, kept back
        std::string more;  // second write, past the buffer
        std::string type;
    } cases[] = {
        {"  <!DOC", "TYPE html><p>" + tail, "text/html; charset=utf-8"},
        {"hello", "world\x01" + tail, "application/octet-stream"},
        {"hello", std::string(506, 'x') + "\x01" + tail, "application/octet-stream"},  // byte 511
        {"hello", std::string(507, 'x') + "\x01" + tail, "text/plain; charset=utf-8"},  // byte 512: not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more.substr(0, 16));
        TestServer s([&c](http::ResponseWriter& w, http::Request&) {
            w.write(c.held);
            w.write(c.more);
        });
        RawClient client(s.port());
        client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        const std::string response = client.readResponse();
        const std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find("\r\nContent-Type: " + c.type + "\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
    }
}

}  // namespace
