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

// URLs the quick check lets through come out as plain HTML escaping of
// themselves; the others take the full URL rules.
TEST(EscapeUrl, KeptAsIsOnlyWhenTheUrlRulesChangeNothing) {
    struct Case {
        std::string_view url;
        bool keptAsIs;
    };
    const Case cases[] = {
        {"/static/img/a.svg", true}, {"https://example.com/a?b=c&d=e#f", true}, {"mailto:a@b.c", true},
        {"HTTP://x", true},          {"a/b:c", true},                         {"?q='1'+2", true},
        {"", false},                 {"javascript:alert(1)", false},           {"JavaScript:x", false},
        {"data:text/html,x", false}, {" /a", false},                           {"/a b", false},
        {"/a%20b", false},           {"/a\tb", false},                         {"/é", false},
        {"/a\"b", false},            {"/<b>", false},                          {"vbscript:x", false},
    };
    tmpl::Escaping esc;
    esc.inner = tmpl::Escaping::Inner::Url;
    esc.urlPart = tmpl::Escaping::UrlPart::Start;
    esc.outer = tmpl::Escaping::Outer::Html;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(tmpl::urlStartKeptAsIs(c.url), c.keptAsIs);
        if (!c.keptAsIs) continue;
        std::string full, html;
        ASSERT_TRUE(tmpl::escapeValue(tmpl::Value::string(c.url), esc, full));
        tmpl::escapeHtml(c.url, html);
        EXPECT_EQ(full, html);
    }
}

// The render writes a string through the HTML escaper alone when the inner
// escaper keeps it: that must be exactly what escapeValue writes, and every
// value the inner escaper would change or mark must be left to escapeValue.
TEST(EscapeValue, InnerKeepsAsIsOnlyWhereTheHtmlEscaperAloneGivesTheSameBytes) {
    using E = tmpl::Escaping;
    auto escaping = [](E::Inner inner, E::UrlPart part, E::UrlWrap wrap, bool markerIfEmpty) {
        E e;
        e.inner = inner;
        e.urlPart = part;
        e.urlWrap = wrap;
        e.outer = E::Outer::Html;
        e.markerIfEmpty = markerIfEmpty;
        return e;
    };
    const E text = escaping(E::Inner::Text, E::UrlPart::Start, E::UrlWrap::None, false);
    const E textOpening = escaping(E::Inner::Text, E::UrlPart::Start, E::UrlWrap::None, true);
    const E urlStart = escaping(E::Inner::Url, E::UrlPart::Start, E::UrlWrap::None, false);
    const E urlPath = escaping(E::Inner::Url, E::UrlPart::Path, E::UrlWrap::None, false);
    const E urlInCss = escaping(E::Inner::Url, E::UrlPart::Start, E::UrlWrap::CssQuoted, false);
    const E urlInSrcset = escaping(E::Inner::Url, E::UrlPart::Start, E::UrlWrap::Srcset, false);
    const E jsString = escaping(E::Inner::JsString, E::UrlPart::Start, E::UrlWrap::None, false);
    struct Case {
        const E& esc;
        std::string_view value;
        bool kept;
    };
    const Case cases[] = {
        {text, "a <b> & 'c'", true},
        {text, "", true},
        {textOpening, "", false},
        {textOpening, "x", true},
        {urlStart, "/img/a.svg", true},
        {urlStart, "https://x/?a=1&b='2'", true},
        {urlStart, "javascript:x", false},
        {urlStart, "/a b", false},
        {urlStart, "", false},
        {urlPath, "/img/a.svg", false},
        {urlInCss, "/img/a.svg", false},
        {urlInSrcset, "/img/a.svg", false},
        {jsString, "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(tmpl::innerKeepsAsIs(c.esc, c.value), c.kept);
        if (!c.kept) continue;
        std::string full, html;
        ASSERT_TRUE(tmpl::escapeValue(tmpl::Value::string(c.value), c.esc, full));
        tmpl::escapeHtml(c.value, html);
        EXPECT_EQ(full, html);
    }
}

// The quick check looks at sixteen bytes at once: every byte value at every
// position after a leading "/" (so no scheme), for lengths across one and
// several blocks, must be judged as RFC 3986's character sets say.
TEST(EscapeUrl, KeptAsIsJudgesEveryByteAtEveryPosition) {
    auto plain = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
    };
    for (size_t len = 2; len <= 40; ++len) {
        for (int b = 0; b < 256; ++b) {
            for (size_t pos = 1; pos < len; ++pos) {
                std::string s(len, 'a');
                s[0] = '/';
                s[pos] = static_cast<char>(b);
                ASSERT_EQ(tmpl::urlStartKeptAsIs(s), plain(static_cast<unsigned char>(b))) << "byte " << b << " at " << pos << " of " << len;
            }
        }
    }
}

} // namespace
