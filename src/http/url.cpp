/*
 * Converts request paths between decoded and percent-encoded form and normalises their segments.
 * One decoding loop serves both paths and query components, differing only in how it treats "+".
 * The escaped path is the client's own spelling when that decodes to exactly the request's path,
 * and a fresh encoding otherwise. The functions work on bytes and keep no state between calls.
 */
#include "http/url.h"

#include "http/request.h"

namespace http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool pathByteStays(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '$': case '&': case '+':
        case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

// Bytes a client may send unescaped in a path that still counts as a valid
// encoding of its decoded form.
bool validEncodedByte(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
        case '@': case '[': case ']': case '/': case '%':
            return true;
        default:
            return false;
    }
}

std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the input: "%41" has size 3 and passes at i = 0, while
            // "%4" has size 2 and fails.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

std::string escapePath(std::string_view decoded) {
    std::string out;
    out.reserve(decoded.size());
    for (unsigned char c : decoded) {
        if (pathByteStays(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view s) { return unescape(s, false); }

std::optional<std::string> queryUnescape(std::string_view s) { return unescape(s, true); }

std::string escapedPath(const Request& req) {
    if (!req.rawPath.empty()) {
        bool valid = true;
        // "%" passes this byte check, so a broken escape is caught by percentDecode() below
        // instead.
        for (unsigned char c : req.rawPath)
            if (!validEncodedByte(c)) { valid = false; break; }
        if (valid) {
            auto decoded = percentDecode(req.rawPath);
            // For the path "/a/b" sent as "/a%2Fb" the raw form is returned, so the escaped slash
            // stays distinct from a separator.
            if (decoded && *decoded == req.path) return req.rawPath;
        }
    }
    return escapePath(req.path);
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    // Segments are appended to `out`, which always starts with "/".
    std::string out = "/";
    // `out` already holds the root slash, so a leading one is skipped; "a/b" and "/a/b" give the
    // same result.
    size_t i = path[0] == '/' ? 1 : 0;
    const size_t n = path.size();
    while (i < n) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = n;
        std::string_view seg = path.substr(i, j - i);
        if (seg.empty() || seg == ".") {
            // dropped
        } else if (seg == "..") {
            // remove the last segment of out, if any
            if (out.size() > 1) {
                // Searching from size - 2 passes over the trailing slash: "/a/b/" has size 5, the
                // search from index 3 finds the slash at 2, and the resize leaves "/a/".
                size_t k = out.rfind('/', out.size() - 2);
                out.resize(k + 1);
            }
        } else {
            out.append(seg);
            out.push_back('/');
        }
        // After the last segment j is n, so i becomes n + 1 and the loop ends.
        i = j + 1;
    }
    // `out` ends in "/" unless it is "/"; drop it unless the input ended in "/".
    if (out.size() > 1 && path.back() != '/') out.pop_back();
    return out;
}

}  // namespace http
