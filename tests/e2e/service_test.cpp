// The whole service over real sockets: exact bytes for each kind of answer
// the layers produce together (router, CORS, API, framing).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/product_server.h"
#include "support/test_server.h"

namespace {

using testing_support::ProductServer;
using testing_support::RawClient;

// Swaps the value of a Date header for "X", so that "Date: Mon, 02 Jan 2006 15:04:05 GMT" becomes
// "Date: X". Only that fixed shape matches: a malformed date stays in the text and fails the exact
// comparison.
std::string noDate(const std::string& s) {
    static const std::regex date("\r\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
    return std::regex_replace(s, date, "\r\nDate: X\r\n");
}

TEST(Service, AnswersEachKindOfRequestExactly) {
    ProductServer s;
    // Expected on the two /api/artists answers, the 204 and the 404, but not on /api or /static.
    // The exact comparison also pins the place of these lines, ahead of Content-Type and Date.
    const std::string cors =
        "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Methods: GET,POST,PUT,DELETE,OPTIONS\r\n"
        "Access-Control-Allow-Origin: *\r\n";
    struct Case {
        std::string request, response;
        // Set for HEAD, whose answer ends at the blank line, so that the reader does not wait for
        // a body.
        bool head = false;
    } cases[] = {
        {"GET /api HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: X\r\nContent-Length: 41\r\n\r\n"
         "{\"artists\":\"/api/artists\",\"base\":\"/api\"}\n"},
        {"OPTIONS /api/artists HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 204 No Content\r\n" + cors + "Date: X\r\n\r\n"},
        {"GET /api/artists/7 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n" + cors +
             "Content-Type: application/json; charset=utf-8\r\nDate: X\r\nContent-Length: 22\r\n\r\n{\"error\":\"not found\"}\n"},
        {"GET /static HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /static/\r\nDate: X\r\n"
         "Content-Length: 43\r\n\r\n<a href=\"/static/\">Moved Permanently</a>.\n\n"},
        {"HEAD /static?a=1 HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /static/?a=1\r\nDate: X\r\n\r\n",
         true},
        {"POST /static HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: /static/\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
        {"GET * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
        {"GET /static/missing.css HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nDate: X\r\n"
         "Content-Length: 19\r\n\r\n404 page not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A new connection for each case keeps them independent: the "GET *" answer carries
        // Connection: close, so a shared connection could not serve the case after it.
        RawClient client(s.port());
        client.send(c.request);
        EXPECT_EQ(noDate(client.readResponse(c.head)), c.response);
    }
}

TEST(Service, ListsTheSeededCatalogueWithAnExactLength) {
    ProductServer s;
    RawClient c(s.port());
    // The filter is sent in capitals while the expected entry is named "Queen", so the match has
    // to ignore case.
    c.send("GET /api/artists?name=QUEEN HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string r = noDate(c.readResponse());
    std::string body =
        "[{\"id\":1,\"image\":\"\",\"name\":\"Queen\",\"members\":[\"Oren Vasquill\",\"Tobin Ashgrove\",\"Lucan Pellow\","
        "\"Ewan Kilbride\"],\"creationDate\":1970,\"firstAlbum\":\"Queen\",\"locations\":\"London, UK\","
        "\"concertDates\":\"1973-07-13\",\"relations\":\"none\"}]\n";
    // Content-Length is expected as the last header, so length, blank line and body can be
    // searched for as one run. The status line and the other headers are not compared here.
    EXPECT_NE(r.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body), std::string::npos) << r;
}

}  // namespace
