#include "tmpl/escaper.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The HTML escapes byte by byte, written out independently of the escaper.
std::string referenceHtml(std::string_view s, bool unquoted) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '"': out += "&#34;"; continue;
        case '&': out += "&amp;"; continue;
        case '\'': out += "&#39;"; continue;
        case '+': out += "&#43;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '\0': out += "\xEF\xBF\xBD"; continue;
        default: break;
        }
        if (unquoted) {
            switch (c) {
            case '\t': out += "&#9;"; continue;
            case '\n': out += "&#10;"; continue;
            case '\f': out += "&#12;"; continue;
            case '\r': out += "&#13;"; continue;
            case ' ': out += "&#32;"; continue;
            case '=': out += "&#61;"; continue;
            case '`': out += "&#96;"; continue;
            default: break;
            }
        }
        out += c;
    }
    return out;
}

// The escapers look at several bytes at once: every byte value, at every
// position of a value long enough to span whole blocks and a tail, and
// next to a second special byte, must come out as the byte-wise rules say.
TEST(EscapeHtml, EveryByteAtEveryPositionMatchesTheByteRules) {
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"; // 46 bytes
    for (bool unquoted : {false, true}) {
        for (int b = 0; b < 256; ++b) {
            for (size_t pos = 0; pos < filler.size(); ++pos) {
                std::string s = filler;
                s[pos] = static_cast<char>(b);
                if (pos + 1 < s.size()) s[s.size() - 1 - pos % 17] = '<';
                std::string out;
                if (unquoted) {
                    tmpl::escapeHtmlUnquoted(s, out);
                } else {
                    tmpl::escapeHtml(s, out);
                }
                ASSERT_EQ(out, referenceHtml(s, unquoted)) << "byte " << b << " at " << pos << (unquoted ? " unquoted" : "");
            }
        }
    }
}

} // namespace
