#include "text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

size_t decode(const std::string& bytes, char32_t& cp) {
    return text::decodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), cp);
}

// Each sequence is the whole input: a valid one decodes to its code point
// with its full length; an invalid one (length 0) leaves the code point as
// it was, so that its first byte alone stands for U+FFFD.
TEST(Utf8, DecodesOnlyWellFormedSequences) {
    struct Case {
        std::string bytes;
        size_t length;
        char32_t cp;
    } cases[] = {
        {std::string(1, '\0'), 1, 0},
        {"A", 1, 'A'},
        {"\x7F", 1, 0x7F},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xEE\x80\x80", 3, 0xE000},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC3\xA9x", 2, 0xE9}, // what follows is not read into it
        // Not well formed: 0 and the code point untouched.
        {"\x80", 0, 0}, // a lone continuation byte
        {"\xBF", 0, 0},
        {"\xC0\xAF", 0, 0},         // overlong
        {"\xC1\xBF", 0, 0},         // overlong
        {"\xE0\x9F\xBF", 0, 0},     // overlong
        {"\xF0\x8F\xBF\xBF", 0, 0}, // overlong
        {"\xED\xA0\x80", 0, 0},     // a surrogate
        {"\xED\xBF\xBF", 0, 0},     // a surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // past U+10FFFF
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\xC3", 0, 0}, // cut short by the end
        {"\xE2\x82", 0, 0},
        {"\xF0\x9F\x8E", 0, 0},
        {"\xC3(", 0, 0}, // not continued
        {"\xE2\x28\xA1", 0, 0},
        {"\xE2\x82\x28", 0, 0},
        {"\xF0\x9F\x8E\x28", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        char32_t cp = 0;
        EXPECT_EQ(decode(c.bytes, cp), c.length);
        EXPECT_EQ(static_cast<uint32_t>(cp), static_cast<uint32_t>(c.cp));
    }
}

TEST(Utf8, ValidTextIsMadeOfValidSequencesOnly) {
    EXPECT_TRUE(text::validUtf8(""));
    EXPECT_TRUE(text::validUtf8("caf\xC3\xA9 \xF0\x9F\x8E\xB8"));
    EXPECT_FALSE(text::validUtf8("caf\xC3"));
    EXPECT_FALSE(text::validUtf8("\xC3\xA9\x80"));
    EXPECT_FALSE(text::validUtf8("\xED\xA0\x80"));
}

// Every code point but the surrogates, written and read back.
TEST(Utf8, ReadsBackEveryCodePointItWrites) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string bytes;
        text::appendUtf8(bytes, cp);
        char32_t back = 0xFFFFFFFF;
        ASSERT_EQ(decode(bytes, back), bytes.size()) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(static_cast<uint32_t>(back), static_cast<uint32_t>(cp));
        ASSERT_EQ(bytes.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
    }
}

} // namespace
