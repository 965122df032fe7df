/*
 * Drives an incremental decoder for chunked bodies and checks the data it gives, where it stops
 * and which status it ends with. A helper offers the input in pieces to one decoder, collects the
 * output and offers again what a step left over, so one table of bodies can be run whole, split at
 * each offset, or byte by byte through a one-byte buffer. Other tests call the decoder directly to
 * check a full output buffer and the state kept after the end or an error.
 */
#include "http/chunked.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using http::ChunkedDecoder;
using Status = ChunkedDecoder::Status;

// Gives the status as text so that a failed check prints "Done" rather than a raw value.
const char* name(Status s) {
    switch (s) {
    case Status::NeedMore:
        return "NeedMore";
    case Status::Done:
        return "Done";
    case Status::Error:
        return "Error";
    }
    return "?";
}

struct Result {
    std::string data;
    size_t consumed = 0;
    // Stays NeedMore when there is no input at all, because then no step runs.
    Status status = Status::NeedMore;
};

// Feeds `in` in pieces cut at `cuts` (ascending offsets) through an output
// buffer of `outCap` bytes. Bytes a step leaves unconsumed are offered again,
// together with the next piece.
Result decode(std::string_view in, const std::vector<size_t>& cuts, size_t outCap) {
    ChunkedDecoder dec;
    Result r;
    std::vector<char> out(outCap);
    // One round more than there are cuts: the last runs to the end of the input, so an empty
    // `cuts` means a single piece.
    for (size_t k = 0; k <= cuts.size(); ++k) {
        size_t end = k < cuts.size() ? cuts[k] : in.size();
        while (r.consumed < end) {
            auto s = dec.step(in.data() + r.consumed, end - r.consumed, out.data(), out.size());
            // Framing bytes are consumed without giving output, so data can never outnumber the
            // input used.
            EXPECT_LE(s.produced, s.consumed);
            EXPECT_LE(s.consumed, end - r.consumed);
            r.data.append(out.data(), s.produced);
            r.consumed += s.consumed;
            r.status = s.status;
            // Leaving at once keeps `consumed` at the exact end of the body, or at the faulty
            // byte, with later bytes untouched.
            if (s.status != Status::NeedMore) return r;
            // No progress means the decoder needs input beyond this piece; without the break the
            // same bytes would be offered forever.
            if (s.consumed == 0) break;
        }
    }
    return r;
}

Result decodeWhole(std::string_view in, size_t outCap = 4096) { return decode(in, {}, outCap); }

struct Valid {
    std::string_view body; // the chunked body, followed by bytes of the next request
    std::string_view data;
    // In the first row 3 bytes of size line, 7 of data with its CRLF and 5 of ending give 15;
    // "GET" is not counted.
    size_t bodySize; // bytes up to and including the final CRLF
};

const Valid kValid[] = {
    {"5\r\nhello\r\n0\r\n\r\nGET", "hello", 15},
    {"0\r\n\r\n", "", 5},
    {"3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\nX", "abcdefg", 22},
    {"A\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", "01234567890123456789", 35},
    {"0005\r\nhello\r\n000\r\n\r\n", "hello", 20},
    {"5;ext=1;q=\"a b\"\r\nhello\r\n0;last\r\n\r\n", "hello", 34},
    {"5 ; ext\r\nhello\r\n0\t;x\r\n\r\n", "hello", 24},
    {"2\r\n\r\n\r\n0\r\n\r\n", "\r\n", 12},                         // data may hold CRLF
    {"1\r\nx\r\n0\r\nTrailer: v\r\nOther: w\r\n\r\nNEXT", "x", 33}, // trailers dropped
};

TEST(ChunkedDecoder, DecodesWholeInput) {
    for (const auto& c : kValid) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.body)));
        Result r = decodeWhole(c.body);
        EXPECT_STREQ(name(r.status), "Done");
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.consumed, c.bodySize);
    }
}

TEST(ChunkedDecoder, DecodesSameInputSplitAtEveryByte) {
    for (const auto& c : kValid) {
        // Cuts at 0 and at the full size make one piece empty, which must change nothing.
        for (size_t cut = 0; cut <= c.body.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(std::string(c.body)) + " cut at " + std::to_string(cut));
            Result r = decode(c.body, {cut}, 4096);
            EXPECT_STREQ(name(r.status), "Done");
            EXPECT_EQ(r.data, c.data);
            EXPECT_EQ(r.consumed, c.bodySize);
        }
    }
}

TEST(ChunkedDecoder, DecodesByteByByteIntoOneByteBuffer) {
    for (const auto& c : kValid) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.body)));
        std::vector<size_t> cuts;
        for (size_t i = 1; i < c.body.size(); ++i)
            cuts.push_back(i);
        Result r = decode(c.body, cuts, 1);
        EXPECT_STREQ(name(r.status), "Done");
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.consumed, c.bodySize);
    }
}

TEST(ChunkedDecoder, RefusesMalformedFraming) {
    struct Case {
        std::string_view body;
        size_t consumedAtError; // the byte that was wrong is the last one consumed
    } cases[] = {
        {"g\r\n", 1}, // bad hex
        {"5x\r\nhello\r\n", 2},
        {"-5\r\n", 1},
        {"\r\n", 1}, // no size
        {";ext\r\n", 1},
        {"5\nhello\r\n0\r\n\r\n", 2}, // bare LF after the size
        {"5\r\rhello", 3},
        {"5;a\nb\r\n", 4},             // LF inside an extension
        {"5\r\nhelloX\r\n", 9},        // data longer than its size
        {"5\r\nhello\n0\r\n\r\n", 9},  // missing CR after data
        {"5\r\nhello\rX", 10},         // missing LF after data
        {"0\r\n\n", 4},                // bare LF as the final line
        {"0\r\nTrailer: v\n\r\n", 14}, // bare LF ending a trailer
        {"0\r\nTrailer: v\r\r\n", 15},
        {"0\r\n\rX", 5},
        {"10000000000000000\r\n", 17}, // 2^64: size overflow
        {"8000000000000000\r\n", 16},  // 2^63
        {"00000000000000000000008000000000000000\r\n", 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.body)));
        Result r = decodeWhole(c.body);
        EXPECT_STREQ(name(r.status), "Error");
        EXPECT_EQ(r.consumed, c.consumedAtError);
        for (size_t cut = 0; cut <= c.body.size(); ++cut) {
            SCOPED_TRACE(cut);
            // A buffer of 3 bytes also splits the data across steps; the error has to be found
            // wherever the input is cut.
            EXPECT_STREQ(name(decode(c.body, {cut}, 3).status), "Error");
        }
    }
}

TEST(ChunkedDecoder, AcceptsLargestSize) {
    // 2^63 - 1, the largest value a signed 64-bit size can hold; the malformed cases include the
    // next one, 2^63.
    Result r = decodeWhole("7fffffffffffffff\r\nabc");
    EXPECT_STREQ(name(r.status), "NeedMore");
    EXPECT_EQ(r.data, "abc");
}

TEST(ChunkedDecoder, WaitsForMoreAtEveryIncompletePrefix) {
    std::string_view body = "3;x\r\nabc\r\n0\r\nT: v\r\n\r\n";
    for (size_t len = 0; len < body.size(); ++len) {
        SCOPED_TRACE(len);
        EXPECT_STREQ(name(decodeWhole(body.substr(0, len)).status), "NeedMore");
    }
}

TEST(ChunkedDecoder, StopsWhenOutputIsFull) {
    ChunkedDecoder dec;
    char out[2];
    // With no room for output the size line is still taken, 3 bytes with its CRLF, and decoding
    // stops before the data.
    auto s = dec.step("5\r\nhello\r\n0\r\n\r\n", 15, out, 0);
    EXPECT_EQ(s.consumed, 3u);
    EXPECT_EQ(s.produced, 0u);
    EXPECT_STREQ(name(s.status), "NeedMore");
    s = dec.step("hello\r\n0\r\n\r\n", 12, out, 2);
    EXPECT_EQ(s.consumed, 2u);
    EXPECT_EQ(std::string(out, s.produced), "he");
}

TEST(ChunkedDecoder, ConsumesNothingAfterDoneOrError) {
    ChunkedDecoder dec;
    char out[8];
    // 5 of the 19 bytes are the body; the request after it must be left for whoever reads next.
    auto s = dec.step("0\r\n\r\nGET / HTTP/1.1", 19, out, sizeof out);
    EXPECT_EQ(s.consumed, 5u);
    EXPECT_STREQ(name(s.status), "Done");
    EXPECT_TRUE(dec.done());
    // Done is sticky: even a well-formed new body is left alone by this decoder.
    s = dec.step("1\r\nx\r\n", 6, out, sizeof out);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_STREQ(name(s.status), "Done");

    ChunkedDecoder bad;
    EXPECT_STREQ(name(bad.step("z", 1, out, sizeof out).status), "Error");
    s = bad.step("0\r\n\r\n", 5, out, sizeof out);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_STREQ(name(s.status), "Error");
    // An error also persists until reset, after which the same decoder reads a new body.
    bad.reset();
    EXPECT_STREQ(name(bad.step("0\r\n\r\n", 5, out, sizeof out).status), "Done");
}

} // namespace
