/*
 * Checks how conditional request headers decide between answering at once with 304 or 412 and
 * letting the request go on. Each table row builds a request, passes it with a recording writer to
 * the check, and compares either the recorded answer or the Range value handed back. The rows pin
 * the order of the checks: If-Match or If-Unmodified-Since first, then If-None-Match or
 * If-Modified-Since, then If-Range. Separate tests cover header removal for 304 and the scan of
 * tag lists for a star.
 */
#include "http/conditional.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/http_date.h"
#include "support/recording_writer.h"

namespace {

// The same instant as kAt. kSecondBefore and kSecondAfter differ from it by one second, the
// smallest step an HTTP date can express.
constexpr std::time_t kMod = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kAt = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kSecondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kSecondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;        // 0: not answered
    // Also empty when a Range header was sent but If-Range did not match, so that the range is
    // ignored.
    std::string range; // Range value handed on when not answered
    // The second number is the part below a second: {kMod, 500000000} must still compare equal to
    // kAt, since HTTP dates carry whole seconds.
    http::ModTime mod = {kMod, 0};
};

TEST(Conditional, ChecksHeadersInOrder) {
    // A modification time of 0 seconds counts as unknown for If-Modified-Since and
    // If-Unmodified-Since, so both are skipped. If-Range still compares it: the 1970 date matches
    // and keeps the range.
    const http::ModTime epoch{0, 0};
    // No ETag is set on the writer, and only a star matches: "abc" in If-Match gives 412, while in
    // If-None-Match it lets the request through and still shuts out If-Modified-Since.
    const Case cases[] = {
        {"no conditions", "GET", {}, 0, ""},
        // If-Modified-Since
        {"ims equal", "GET", {{"If-Modified-Since", kAt}}, 304, ""},
        {"ims later", "GET", {{"If-Modified-Since", kSecondAfter}}, 304, ""},
        {"ims a second earlier", "GET", {{"If-Modified-Since", kSecondBefore}}, 0, ""},
        {"ims equal, sub-second mtime", "GET", {{"If-Modified-Since", kAt}}, 304, "", {kMod, 500000000}},
        {"ims asctime", "HEAD", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304, ""},
        {"ims unparseable", "GET", {{"If-Modified-Since", "yesterday"}}, 0, ""},
        {"ims on POST", "POST", {{"If-Modified-Since", kAt}}, 0, ""},
        {"ims, time unknown", "GET", {{"If-Modified-Since", kAt}}, 0, "", epoch},
        // If-None-Match
        {"inm tag beats ims", "GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kAt}}, 0, ""},
        {"inm star GET", "GET", {{"If-None-Match", "*"}}, 304, ""},
        {"inm star HEAD", "HEAD", {{"If-None-Match", "*"}}, 304, ""},
        {"inm star PUT", "PUT", {{"If-None-Match", "*"}}, 412, ""},
        {"inm star in list", "GET", {{"If-None-Match", "W/\"a\", *"}}, 304, ""},
        // If-Match
        {"im tag", "GET", {{"If-Match", "\"abc\""}}, 412, ""},
        {"im star", "GET", {{"If-Match", "*"}}, 0, ""},
        {"im star after tag", "GET", {{"If-Match", "\"a\" , *"}}, 0, ""},
        {"im empty", "GET", {{"If-Match", ""}}, 412, ""},
        {"im malformed before star", "GET", {{"If-Match", "abc, *"}}, 412, ""},
        {"im star beats ius", "GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondBefore}}, 0, ""},
        // If-Unmodified-Since
        {"ius a second before", "GET", {{"If-Unmodified-Since", kSecondBefore}}, 412, ""},
        {"ius equal", "GET", {{"If-Unmodified-Since", kAt}}, 0, ""},
        {"ius unparseable", "GET", {{"If-Unmodified-Since", "soon"}}, 0, ""},
        {"ius, time unknown", "DELETE", {{"If-Unmodified-Since", kSecondBefore}}, 0, "", epoch},
        {"ius before inm", "GET", {{"If-Unmodified-Since", kSecondBefore}, {"If-None-Match", "*"}}, 412, ""},
        // Range and If-Range
        {"range", "GET", {{"Range", "bytes=0-1"}}, 0, "bytes=0-1"},
        {"if-range equal", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kAt}}, 0, "bytes=0-1"},
        {"if-range older", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kSecondBefore}}, 0, ""},
        {"if-range newer", "HEAD", {{"Range", "bytes=0-1"}, {"If-Range", kSecondAfter}}, 0, ""},
        {"if-range tag", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 0, ""},
        {"if-range junk", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "junk"}}, 0, ""},
        {"if-range on POST", "POST", {{"Range", "bytes=0-1"}, {"If-Range", kSecondBefore}}, 0, "bytes=0-1"},
        {"if-range, epoch mtime",
         "GET",
         {{"Range", "bytes=0-1"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}},
         0,
         "bytes=0-1",
         epoch},
        {"if-range, zero mtime",
         "GET",
         {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 01 Jan 0001 00:00:00 GMT"}},
         0,
         "",
         {http::ModTime::kZeroSeconds, 0}},
        {"ims wins over range", "GET", {{"Range", "bytes=0-1"}, {"If-Modified-Since", kAt}}, 304, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request req;
        req.method = c.method;
        for (const auto& [k, v] : c.headers)
            req.header.add(k, v);
        testing_support::RecordingWriter w;
        // These go in before the call because the check may send the answer itself; Last-Modified
        // has to survive in it.
        w.header().set("Last-Modified", kAt);
        w.header().set("Content-Type", "text/plain; charset=utf-8");
        http::ConditionalResult got = http::checkConditions(w, req, c.mod);
        EXPECT_EQ(got.answered, c.status != 0);
        if (c.status != 0) {
            EXPECT_EQ(w.status(), c.status);
            EXPECT_EQ(w.body, "");
            EXPECT_EQ(w.get("Last-Modified"), kAt);
            if (c.status == 304) {
                EXPECT_FALSE(w.headers().has("Content-Type"));
            }
        } else {
            EXPECT_EQ(got.range, c.range);
            // When the request goes on, the writer must be left unused, so that a status can still
            // be chosen later.
            EXPECT_EQ(w.extraStatusCalls, 0);
            EXPECT_FALSE(w.sent.has("Last-Modified")); // no status fixed yet
        }
    }
}

TEST(Conditional, NotModifiedDropsEntityHeadersOnly) {
    testing_support::RecordingWriter w;
    w.header().set("Last-Modified", kAt);
    w.header().set("Content-Type", "text/css");
    w.header().set("Content-Length", "10");
    w.header().set("Content-Encoding", "gzip");
    w.header().set("Cache-Control", "no-cache");
    // Content-Type, Content-Length and Content-Encoding describe a body that a 304 does not carry;
    // Last-Modified and Cache-Control still matter to the client's cached copy.
    http::writeNotModified(w);
    EXPECT_EQ(w.status(), 304);
    EXPECT_EQ(w.get("Last-Modified"), kAt);
    EXPECT_EQ(w.get("Cache-Control"), "no-cache");
    EXPECT_FALSE(w.headers().has("Content-Type"));
    EXPECT_FALSE(w.headers().has("Content-Length"));
    EXPECT_FALSE(w.headers().has("Content-Encoding"));
}

TEST(Conditional, EtagListScanStopsAtMalformedMember) {
    // Well-formed tags and empty members are stepped over until a star is met. A missing comma, a
    // bare word, an open quote or a lowercase "w/" ends the scan, so a star after it does not
    // count.
    const std::pair<std::string, bool> cases[] = {
        {"*", true},           {" * ", true},
        {"\"a\",*", true},     {"W/\"a\", \"b\" ,, *", true},
        {"", false},           {"\"*\"", false},
        {"\"a\"", false},      {"\"a\" \"b\", *", false},
        {"a, *", false},       {"\"unterminated, *", false},
        {"w/\"a\", *", false},
    };
    for (const auto& [list, expected] : cases) {
        SCOPED_TRACE(list);
        EXPECT_EQ(http::etagListHasStar(list), expected);
    }
}

} // namespace
