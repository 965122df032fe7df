/*
 * Pins the exact bytes that the JSON writer's append functions produce. Strings, integers and
 * string maps each have a table of inputs and expected text, so a new edge case is one more row.
 * The other two tests check that output goes behind what the buffer already holds and that members
 * stay in order with twenty keys. The tests share no state, as each output string is a local one.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Starts from an empty buffer, so the result is just what appendString added, the enclosing quotes
// included.
std::string str(std::string_view s) {
    std::string out;
    json::appendString(out, s);
    return out;
}

TEST(Writer, EscapesStringsByTheTable) {
    struct Case {
        // An owning string rather than a C string, because input may hold a zero byte: that row
        // gives the length 3 explicitly, as construction from the literal alone would stop at the
        // first NUL and test an empty string.
        std::string in;
        std::string want;
    } cases[] = {
        {"", R"("")"},
        {"plain ASCII 123", R"("plain ASCII 123")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8\""},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""}, // the neighbours stay
        // Each byte that begins no valid sequence is one U+FFFD.
        {"\xff", R"("\ufffd")"},
        {"a\x80z", R"("a\ufffdz")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                     // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},           // surrogate D800
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // above U+10FFFF
        {"\xe2\x82", R"("\ufffd\ufffd")"},                     // cut short at the end
        {"\xe2\x82z", R"("\ufffd\ufffdz")"},                   // cut short before ASCII
        {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},
        {"\xf0\x9f\x8e", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(str(c.in), c.want);
    }
}

TEST(Writer, WritesIntegersInPlainDecimal) {
    struct Case {
        // The minimum is the hard row: its magnitude, 9223372036854775808, is one more than
        // int64_t can hold, so the digits can't be had by negating the value in that type.
        int64_t in;
        std::string want;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-5, "-5"},
        {1970, "1970"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        // The leading "x" must survive, which shows that digits are appended and the buffer is not
        // overwritten.
        std::string out = "x";
        json::appendInt(out, c.in);
        EXPECT_EQ(out, "x" + c.want);
    }
}

TEST(Writer, AppendsToWhatTheBufferHolds) {
    std::string out = "[";
    json::appendString(out, "a");
    out.push_back(',');
    json::appendNull(out);
    out.push_back(']');
    EXPECT_EQ(out, R"(["a",null])");
}

TEST(Writer, OrdersMapMembersByKeyBytes) {
    struct Case {
        std::vector<json::StringMember> in;
        std::string want;
    } cases[] = {
        {{}, "{}"},
        {{{"error", "not found"}}, R"({"error":"not found"})"},
        {{{"base", "/api"}, {"artists", "/api/artists"}}, R"({"artists":"/api/artists","base":"/api"})"},
        // Byte order: upper case before lower case, a prefix first, non-ASCII last.
        {{{"b", "1"}, {"\xc3\xa9", "2"}, {"B", "3"}, {"ba", "4"}, {"a", "5"}},
         "{\"B\":\"3\",\"a\":\"5\",\"b\":\"1\",\"ba\":\"4\",\"\xc3\xa9\":\"2\"}"},
        {{{"<k>", "v&"}}, R"({"\u003ck\u003e":"v\u0026"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        std::string out;
        json::appendStringMap(out, c.in);
        EXPECT_EQ(out, c.want);
    }
}

TEST(Writer, OrdersLargeMapsToo) {
    std::vector<std::string> keys;
    // Keys go in from k20 down to k1, so neither input order nor numeric order gives the expected
    // text: byte order puts k10 and k11 right after k1, and k9 last.
    for (int i = 20; i > 0; --i)
        keys.push_back("k" + std::to_string(i));
    std::vector<json::StringMember> members;
    for (const auto& k : keys)
        members.push_back({k, "v"});
    std::string out;
    json::appendStringMap(out, members);
    EXPECT_EQ(out.substr(0, 25), R"({"k1":"v","k10":"v","k11")");
    EXPECT_EQ(out.substr(out.size() - 9), R"("k9":"v"})");
}

} // namespace
