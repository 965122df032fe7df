// The URL escapers and the srcset list: RFC 3986 character sets, with the
// stripping the URL parser does before it reads a scheme.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "tmpl/escaper.h"

namespace tmpl {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

constexpr bool isUnreserved(unsigned char c) { return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
constexpr bool isReserved(unsigned char c) {
    return std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}
constexpr bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes a URL keeps as they are: unreserved and reserved characters.
constexpr std::array<bool, 256> kUrlPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = isUnreserved(static_cast<unsigned char>(c)) || isReserved(static_cast<unsigned char>(c));
    return t;
}();

// `s` stripped as the URL parser strips it: C0 controls and spaces at both
// ends, then every tab, LF and CR. A view into `s` when nothing inside had
// to go, else the text built in `scratch`.
std::string_view stripUrl(std::string_view s, std::string& scratch) {
    auto c0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && c0OrSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && c0OrSpace(s.back()))
        s.remove_suffix(1);
    if (std::none_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) return s;
    scratch.clear();
    for (char c : s) {
        if (c != '\t' && c != '\n' && c != '\r') scratch.push_back(c);
    }
    return scratch;
}

// True when the stripped URL `s` has no scheme or has http, https or mailto.
bool schemeAllowed(std::string_view s) {
    // RFC 3986 §4.2: a ":" before any "/", "?" or "#" ends a scheme.
    size_t end = 0;
    while (end < s.size() && s[end] != ':' && s[end] != '/' && s[end] != '?' && s[end] != '#')
        ++end;
    if (end == s.size() || s[end] != ':') return true;
    std::string_view scheme = s.substr(0, end);
    auto is = [&](std::string_view name) {
        if (scheme.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = scheme[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return false;
        }
        return true;
    };
    return is("http") || is("https") || is("mailto");
}

void percent(unsigned char c, std::string& out) {
    out.push_back('%');
    out.push_back(kHexUpper[c >> 4]);
    out.push_back(kHexUpper[c & 15]);
}

// Whether s[i] is a % that starts a valid %XX escape.
bool validPercent(std::string_view s, size_t i) {
    return s[i] == '%' && i + 2 < s.size() && isHexDigit(static_cast<unsigned char>(s[i + 1])) &&
           isHexDigit(static_cast<unsigned char>(s[i + 2]));
}

bool isSrcsetSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One candidate of a srcset list from s[i] on (past leading spaces and
// commas): its URL and its descriptor, trailing spaces removed. `i` moves
// past it. False when no candidate is left.
bool nextCandidate(std::string_view s, size_t& i, std::string_view& url, std::string_view& descriptor) {
    while (i < s.size() && (isSrcsetSpace(s[i]) || s[i] == ','))
        ++i;
    if (i >= s.size()) return false;
    const size_t u = i;
    while (i < s.size() && !isSrcsetSpace(s[i]))
        ++i;
    url = s.substr(u, i - u);
    descriptor = {};
    if (url.back() == ',') {
        while (!url.empty() && url.back() == ',')
            url.remove_suffix(1);
        return true;
    }
    while (i < s.size() && isSrcsetSpace(s[i]))
        ++i;
    const size_t d = i;
    while (i < s.size() && s[i] != ',')
        ++i;
    descriptor = s.substr(d, i - d);
    while (!descriptor.empty() && isSrcsetSpace(descriptor.back()))
        descriptor.remove_suffix(1);
    return true;
}

} // namespace

bool urlAllowed(std::string_view s, std::string& stripped) {
    stripped.clear();
    std::string_view v = stripUrl(s, stripped);
    if (v.data() != stripped.data()) stripped.assign(v);
    return schemeAllowed(stripped);
}

void normalizeUrl(std::string_view s, std::string& out) {
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (kUrlPlain[c] || validPercent(s, i)) continue;
        out.append(s.data() + run, i - run);
        percent(c, out);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

bool urlStartKeptAsIs(std::string_view s) {
    if (s.empty()) return false;
    // Four bytes a step, judged together: a URL value is rarely refused.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (!(kUrlPlain[p[i]] & kUrlPlain[p[i + 1]] & kUrlPlain[p[i + 2]] & kUrlPlain[p[i + 3]])) return false;
    }
    for (; i < n; ++i) {
        if (!kUrlPlain[p[i]]) return false;
    }
    return schemeAllowed(s);
}

void escapeUrlQuery(std::string_view s, std::string& out) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            percent(c, out);
        }
    }
}

void escapeUrlPart(std::string_view s, Escaping::UrlPart part, std::string& out) {
    switch (part) {
    case Escaping::UrlPart::Query:
        escapeUrlQuery(s, out);
        return;
    case Escaping::UrlPart::Start: {
        // Bytes a URL keeps include no control, space, tab or newline, so
        // such a value strips and normalizes to itself.
        if (urlStartKeptAsIs(s)) {
            out.append(s);
            return;
        }
        std::string withoutTabs;
        const std::string_view stripped = stripUrl(s, withoutTabs);
        if (!schemeAllowed(stripped)) {
            out.push_back('#');
            out.append(kMarker);
            return;
        }
        normalizeUrl(stripped, out);
        return;
    }
    case Escaping::UrlPart::Path:
        normalizeUrl(s, out);
        return;
    }
}

void encodeSrcsetUrl(std::string_view url, std::string& out) {
    for (char c : url) {
        if (c == ',' || isSrcsetSpace(c)) {
            percent(static_cast<unsigned char>(c), out);
        } else {
            out.push_back(c);
        }
    }
}

bool validSrcsetDescriptor(std::string_view d) {
    if (d.size() < 2) return false;
    char unit = d.back();
    std::string_view num = d.substr(0, d.size() - 1);
    if (unit == 'w') {
        for (char c : num) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    if (unit != 'x') return false;
    // A valid floating-point number: digits, optional fraction, optional exponent.
    size_t i = 0, digits = 0;
    while (i < num.size() && num[i] >= '0' && num[i] <= '9')
        ++i, ++digits;
    if (i < num.size() && num[i] == '.') {
        ++i;
        size_t frac = 0;
        while (i < num.size() && num[i] >= '0' && num[i] <= '9')
            ++i, ++frac;
        if (frac == 0) return false;
        digits += frac;
    }
    if (digits == 0) return false;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
        ++i;
        if (i < num.size() && (num[i] == '+' || num[i] == '-')) ++i;
        size_t exp = 0;
        while (i < num.size() && num[i] >= '0' && num[i] <= '9')
            ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == num.size();
}

void escapeSrcset(std::string_view s, std::string& out) {
    std::string result;
    std::string stripped;
    size_t i = 0;
    std::string_view url;
    std::string_view descriptor;
    while (nextCandidate(s, i, url, descriptor)) {
        if (url.empty() || !urlAllowed(url, stripped) || (!descriptor.empty() && !validSrcsetDescriptor(descriptor))) {
            out.push_back('#');
            out.append(kMarker);
            return;
        }
        if (!result.empty()) result.append(", ");
        std::string normalized;
        normalizeUrl(stripped, normalized);
        encodeSrcsetUrl(normalized, result);
        if (!descriptor.empty()) {
            result.push_back(' ');
            result.append(descriptor);
        }
    }
    out.append(result);
}

} // namespace tmpl
