/*
 * Checks how a Range header value turns into byte ranges for a file of known size, and how such
 * ranges are then written into a response. Parsing takes the value and the size and gives ranges
 * plus an error kind; ranges in turn feed the Content-Range text and the multipart layout. The
 * multipart tests compare the length computed in advance with the size of a body that is really
 * built, and cover a total too large for int64_t.
 */
#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::ByteRange;
using http::RangeError;

// Turns ranges into text so that a mismatch prints readably: {0, 10} and {20, 10} give "0+10 20+10
// ". Order shows up in the text, and an empty list gives an empty string.
std::string show(const std::vector<ByteRange>& ranges) {
    std::string out;
    for (const auto& r : ranges)
        out += std::to_string(r.start) + "+" + std::to_string(r.length) + " ";
    return out;
}

TEST(ByteRange, ParsesAgainstTheFileSize) {
    struct Case {
        std::string value;
        int64_t size;
        std::vector<ByteRange> ranges;
        RangeError error;
    };
    const RangeError ok = RangeError::none, bad = RangeError::invalid, off = RangeError::noOverlap;
    // An empty list with `ok` differs from one with `off`: the first leaves no range to apply, the
    // second is an error. Ends are clamped to the size, so 90-500 of 100 bytes gives start 90 and
    // length 10.
    const Case cases[] = {
        {"", 100, {}, ok},
        {"bytes=0-9", 100, {{0, 10}}, ok},
        {"bytes=-10", 100, {{90, 10}}, ok},
        {"bytes=95-", 100, {{95, 5}}, ok},
        {"bytes=90-500", 100, {{90, 10}}, ok},
        {"bytes=99-99", 100, {{99, 1}}, ok},
        {"bytes=-200", 100, {{0, 100}}, ok},
        {"bytes=0-", 100, {{0, 100}}, ok},
        {"bytes= 0 - 9 ,\t, 20-29 \r\n", 100, {{0, 10}, {20, 10}}, ok},
        {"bytes=20-29,0-9", 100, {{20, 10}, {0, 10}}, ok},  // request order kept
        {"bytes=0-9,5-14", 100, {{0, 10}, {5, 10}}, ok},    // overlaps kept
        {"bytes=0-49,50-99", 100, {{0, 50}, {50, 50}}, ok}, // exactly the size
        {"bytes=200-300,0-1", 100, {{0, 2}}, ok},           // one dropped, one left
        {"bytes=", 100, {}, ok},
        {"bytes=,,", 100, {}, ok},
        // lengths adding up past the size: whole file
        {"bytes=0-49,50-99,0-0", 100, {}, ok},
        {"bytes=0-,0-", 100, {}, ok},
        // no overlap
        {"bytes=200-", 100, {}, off},
        {"bytes=100-100", 100, {}, off},
        {"bytes=100-,300-400", 100, {}, off},
        {"bytes=-0", 100, {}, off}, // selects nothing
        {"bytes=-0,0-9", 100, {{0, 10}}, ok},
        {"bytes=0-", 0, {}, off},
        {"bytes=-5", 0, {}, off}, // a suffix of an empty file selects nothing
        // invalid
        {"bytes=5-2", 100, {}, bad},
        {"bytes=200-100", 100, {}, bad}, // checked before overlap
        {"bytes=abc", 100, {}, bad},
        {"bytes=5", 100, {}, bad},
        {"bytes=-", 100, {}, bad},
        {"bytes=--5", 100, {}, bad},
        {"bytes=+5-6", 100, {}, bad},
        {"bytes=5-+6", 100, {}, bad},
        {"bytes=1-2-3", 100, {}, bad},
        {"bytes=0x1-2", 100, {}, bad},
        {"bytes=1 2-3", 100, {}, bad},
        {"items=0-9", 100, {}, bad},
        {"Bytes=0-9", 100, {}, bad},
        {" bytes=0-9", 100, {}, bad},
        {"bytes=99999999999999999999-", 100, {}, bad},
        {"bytes=-99999999999999999999", 100, {}, bad},
        {"bytes=0-9,x", 100, {}, bad},
        {"bytes=0-99,0-5,abc", 100, {}, bad}, // checked past the size rule
        {"bytes=200-,x", 100, {}, bad},
        {"bytes=5-2", 0, {}, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " size " + std::to_string(c.size));
        http::RangeSet got = http::parseRange(c.value, c.size);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(show(got.ranges), show(c.ranges));
    }
}

TEST(ByteRange, HugeListForSmallFileKeepsNoRanges) {
    std::string value = "bytes=0-0";
    for (int i = 0; i < 100000; ++i)
        value += ",0-0";
    // 100001 one-byte ranges add up to far more than 10 bytes, so the list is discarded without an
    // error.
    http::RangeSet got = http::parseRange(value, 10);
    EXPECT_EQ(got.error, RangeError::none);
    EXPECT_TRUE(got.ranges.empty());
    // Zero capacity shows that the result holds no leftover storage for the discarded ranges.
    EXPECT_EQ(got.ranges.capacity(), 0u);
}

TEST(ByteRange, ErrorMessages) {
    EXPECT_EQ(http::rangeErrorMessage(RangeError::invalid), "invalid range");
    EXPECT_EQ(http::rangeErrorMessage(RangeError::noOverlap), "invalid range: failed to overlap");
}

TEST(ByteRange, ContentRangeNamesFirstAndLastByte) {
    EXPECT_EQ(http::contentRange({90, 10}, 100), "bytes 90-99/100");
    EXPECT_EQ(http::contentRange({0, 1}, 1), "bytes 0-0/1");
}

TEST(ByteRange, MultipartLengthMatchesTheLaidOutBody) {
    // Offsets of one and two digits make the part headers differ in size, so a length that assumed
    // equal headers would fail.
    const std::vector<ByteRange> ranges = {{0, 5}, {95, 5}, {9, 1}, {10, 90}};
    http::MultipartLayout layout("3d6b6a416f9b5", "text/plain; charset=utf-8", 100);
    std::string body, part;
    for (size_t i = 0; i < ranges.size(); ++i) {
        layout.partHeader(part, i, ranges[i]);
        body += part;
        body += std::string(static_cast<size_t>(ranges[i].length), 'x');
    }
    layout.closing(part);
    body += part;
    EXPECT_EQ(layout.contentLength(ranges), static_cast<int64_t>(body.size()));
    // 97 bytes cover the first header (90), five data bytes and a CRLF. That CRLF belongs to the
    // second part's header, since the first header has none in front.
    EXPECT_EQ(body.substr(0, 97),
              "--3d6b6a416f9b5\r\nContent-Range: bytes 0-4/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "xxxxx\r\n");
    EXPECT_EQ(body.substr(body.size() - 21), "\r\n--3d6b6a416f9b5--\r\n");
    EXPECT_EQ(layout.contentType(), "multipart/byteranges; boundary=3d6b6a416f9b5");
}

TEST(ByteRange, MultipartLengthPastInt64IsReported) {
    const int64_t size = INT64_MAX;
    // "1-" selects INT64_MAX - 1 bytes and "0-0" one more, so the sum just equals the size and
    // both ranges are kept. The part headers then push the total past int64_t, which is reported
    // as -1.
    http::RangeSet set = http::parseRange("bytes=1-,0-0", size);
    ASSERT_EQ(set.ranges.size(), 2u);
    http::MultipartLayout layout("b", "text/plain", size);
    EXPECT_EQ(layout.contentLength(set.ranges), -1);
}

TEST(ByteRange, RandomBoundaryIsThirtyHexDigitsAndVaries) {
    std::string a = http::randomBoundary(), b = http::randomBoundary();
    EXPECT_EQ(a.size(), 30u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

} // namespace
