/*
 * Runs the response helpers against a RecordingWriter and compares the status, headers and body it
 * captured. Headers are often set before the call, because what a helper drops, replaces or keeps
 * depends on what an earlier handler left there. Redirects and status texts are table driven, and
 * each redirect row gets a fresh writer and request so that no header carries over to the next.
 */
#include "http/responses.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/recording_writer.h"

namespace {

using testing_support::RecordingWriter;

TEST(Error, ReplacesItsOwnHeadersAndKeepsTheOthers) {
    RecordingWriter w;
    // The stale length has to go: the error body is 16 bytes with its newline, so a client told 99
    // would wait for 83 more.
    w.header().set("Content-Length", "99");
    // Two values are added so that the one-element list expected below shows the whole header
    // being replaced, not appended to or changed only in its first value.
    w.header().add("Content-Type", "application/json");
    w.header().add("Content-Type", "text/html");
    w.header().set("Access-Control-Allow-Origin", "*");
    http::error(w, "Erreur template", 500);
    EXPECT_EQ(w.status(), 500);
    EXPECT_FALSE(w.headers().has("Content-Length"));
    EXPECT_EQ(w.headers().values("Content-Type"), std::vector<std::string_view>{"text/plain; charset=utf-8"});
    EXPECT_EQ(w.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(w.body, "Erreur template\n");
}

TEST(NotFound, IsThePlainTextErrorWith404) {
    RecordingWriter w;
    http::notFound(w);
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body, "404 page not found\n");
}

struct RedirectCase {
    std::string method;
    std::string target;
    std::string presetType;  // Content-Type set before the redirect, "" for none
    std::string location;
    // Content-Type expected afterwards; "" means the header must be absent.
    std::string type;
    std::string body;
};

TEST(Redirect, CleansLocalTargetsAndWritesBodyOnlyForGet) {
    // In "/a/../b?next=/x/../y" the ".." cancels "/a" and leaves "/b", while the same pattern
    // after the "?" stays. Cleaning "/a//./b/" keeps its trailing slash.
    const std::vector<RedirectCase> cases = {
        {"GET", "/static/", "", "/static/", "text/html; charset=utf-8",
         "<a href=\"/static/\">Moved Permanently</a>.\n\n"},
        {"HEAD", "/static/", "", "/static/", "text/html; charset=utf-8", ""},
        {"POST", "/static/", "", "/static/", "", ""},
        {"DELETE", "/api", "", "/api", "", ""},
        // the path part is cleaned, the query left alone
        {"GET", "/a/../b?next=/x/../y", "", "/b?next=/x/../y", "text/html; charset=utf-8",
         "<a href=\"/b?next=/x/../y\">Moved Permanently</a>.\n\n"},
        {"HEAD", "/a//./b/", "", "/a/b/", "text/html; charset=utf-8", ""},
        // targets with a scheme or a host are left as they are
        {"POST", "http://example.com/a/../b", "", "http://example.com/a/../b", "", ""},
        {"POST", "//example.com/a/../b", "", "//example.com/a/../b", "", ""},
        // the body escapes the target for HTML
        {"GET", "/q?a=1&b=<i>\"'", "", "/q?a=1&b=<i>\"'", "text/html; charset=utf-8",
         "<a href=\"/q?a=1&amp;b=&lt;i&gt;&#34;&#39;\">Moved Permanently</a>.\n\n"},
        // a type set earlier suppresses both the type and the body
        {"GET", "/static/", "application/json", "/static/", "application/json", ""},
        {"HEAD", "/static/", "application/json", "/static/", "application/json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.presetType);
        RecordingWriter w;
        if (!c.presetType.empty()) w.header().set("Content-Type", c.presetType);
        // Only the method is set: each target starts with "/" or a scheme, so none needs resolving
        // against the request's own path.
        http::Request r;
        r.method = c.method;
        http::redirect(w, r, c.target, 301);
        EXPECT_EQ(w.status(), 301);
        EXPECT_EQ(w.get("Location"), c.location);
        // Checked apart from the value, since get() gives "" for a missing header and could not
        // tell it from an empty one.
        EXPECT_EQ(w.headers().has("Content-Type"), !c.type.empty());
        EXPECT_EQ(w.get("Content-Type"), c.type);
        EXPECT_EQ(w.body, c.body);
    }
}

TEST(StatusText, NamesEveryStatusTheServiceSends) {
    // The last two rows have no phrase and must give empty text, not one borrowed from their
    // class, such as "OK" for 299.
    const std::vector<std::pair<int, std::string_view>> cases = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {304, "Not Modified"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {412, "Precondition Failed"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {505, "HTTP Version Not Supported"},
        {299, ""},
        {999, ""},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(http::statusText(code), text);
    }
}

}  // namespace
