#include "tmpl/escaper.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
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

// The raw-memory form reads whole blocks and writes past its result within
// the room it is given: for every length up to a few blocks, every byte at
// every position must still come out as the rules say, and nothing may be
// written past the room.
TEST(EscapeHtml, RawMemoryFormMatchesTheByteRulesAtEveryLength) {
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"; // 46 bytes
    for (size_t len = 0; len <= filler.size(); ++len) {
        for (int b = 0; b < 256; ++b) {
            for (size_t pos = 0; pos < len; ++pos) {
                std::string s = filler.substr(0, len);
                s[pos] = static_cast<char>(b);
                const size_t room = s.size() * tmpl::kHtmlMaxGrowth + tmpl::kHtmlSlack;
                std::string buf(room + 8, '#');
                char* end = tmpl::escapeHtmlTo(s, buf.data());
                ASSERT_EQ(std::string(buf.data(), end), referenceHtml(s, false)) << "byte " << b << " at " << pos << " of " << len;
                ASSERT_EQ(buf.substr(room), "########") << "length " << len;
            }
        }
    }
}

// A value that ends at the end of readable memory: reading ahead must stop
// at the page, whatever the value's length.
TEST(EscapeHtml, RawMemoryFormNeverReadsPastTheValuesPage) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    char* first = static_cast<char*>(m);
    ASSERT_EQ(mprotect(first + page, page, PROT_NONE), 0);
    for (size_t len = 0; len <= 40; ++len) {
        char* value = first + page - len;
        std::memset(value, 'x', len);
        if (len > 0) value[len - 1] = '&';
        std::string_view s(value, len);
        std::string buf(len * tmpl::kHtmlMaxGrowth + tmpl::kHtmlSlack, '\0');
        char* end = tmpl::escapeHtmlTo(s, buf.data());
        EXPECT_EQ(std::string(buf.data(), end), referenceHtml(s, false)) << "length " << len;
    }
    munmap(m, 2 * page);
}

// URLs the URL rules keep as they are come out as plain HTML escaping of
// themselves in a quoted attribute.
TEST(EscapeUrl, UrlsTheRulesKeepComeOutHtmlEscaped) {
    const std::string_view urls[] = {"/static/img/a.svg", "https://example.com/a?b=c&d=e#f", "mailto:a@b.c",
                                     "HTTP://x",          "a/b:c",                          "?q='1'+2"};
    tmpl::Escaping esc;
    esc.inner = tmpl::Escaping::Inner::Url;
    esc.urlPart = tmpl::Escaping::UrlPart::Start;
    esc.outer = tmpl::Escaping::Outer::Html;
    for (std::string_view url : urls) {
        SCOPED_TRACE(std::string(url));
        std::string full, html;
        ASSERT_TRUE(tmpl::escapeValue(tmpl::Value::string(url), esc, full));
        tmpl::escapeHtml(url, html);
        EXPECT_EQ(full, html);
    }
}

} // namespace
