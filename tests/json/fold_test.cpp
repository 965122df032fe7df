#include "json/fold.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "text/utf8.h"

namespace {

TEST(EqualFoldAscii, MatchesBySimpleCaseFolding) {
    struct Case {
        std::string text;
        std::string name;
        bool want;
    } cases[] = {
        {"id", "id", true},
        {"ID", "id", true},
        {"iD", "id", true},
        {"CREATIONdate", "creationDate", true},
        {"creationdate", "creationDate", true},
        {"NAME", "name", true},
        {"member\xC5\xBF", "members", true}, // U+017F long s
        {"\xC5\xBFpeed", "speed", true},
        {"\xE2\x84\xAA"
         "ey",
         "key", true}, // U+212A Kelvin sign
        {"\xC4\xB0"
         "d",
         "id", false}, // U+0130: Turkic / full folding only
        {"\xC4\xB1"
         "d",
         "id", false}, // U+0131 dotless i
        {"\xEF\xBC\xA9"
         "d",
         "id", false}, // U+FF29 fullwidth I
        {"name ", "name", false},
        {"nam", "name", false},
        {"", "name", false},
        {"", "", true},
        {"n\xC3\xA1me", "name", false},
        {"image\xff", "image", false},
        {"na_e", "na-e", false},
        {"@", "`", false}, // neighbours of the letters are not letters
        {"[", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.name);
        EXPECT_EQ(json::equalFoldAscii(c.text, c.name), c.want);
    }
}

// The rule above, checked against the Unicode data utf8proc carries: the
// only characters outside ASCII whose case folding is one ASCII letter are
// U+017F and U+212A.
TEST(EqualFoldAscii, AgreesWithUnicodeCaseFoldingData) {
    for (utf8proc_int32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string in;
        text::appendUtf8(in, static_cast<char32_t>(cp));
        utf8proc_uint8_t* folded = nullptr;
        utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()),
                                          static_cast<utf8proc_ssize_t>(in.size()), &folded, UTF8PROC_CASEFOLD);
        bool foldsToAsciiLetter = n == 1 && std::isalpha(folded[0]);
        char letter = foldsToAsciiLetter ? static_cast<char>(folded[0]) : 0;
        std::free(folded);
        if (!foldsToAsciiLetter) continue;
        SCOPED_TRACE(cp);
        EXPECT_TRUE(cp == 0x017F || cp == 0x212A);
        EXPECT_TRUE(json::equalFoldAscii(in, std::string(1, letter)));
    }
}

} // namespace
