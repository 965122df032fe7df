#include "server/router.h"

#include <array>
#include <cassert>
#include <utility>

#include "http/responses.h"
#include "http/url.h"

namespace server {
namespace {

constexpr int kRedirectStatus = 301;

// Bytes the URL path rule writes as they are (the set http::escapePath keeps).
constexpr std::array<bool, 256> kStaysUnescaped = [] {
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (unsigned char c : std::string_view("-._~$&+,/:;=@")) t[c] = true;
    return t;
}();

bool staysUnescaped(std::string_view s) {
    for (unsigned char c : s)
        if (!kStaysUnescaped[c]) return false;
    return true;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when every "%" in `s` starts a two-hex-digit escape.
bool validEscapes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
        i += 2;
    }
    return true;
}

// Compares one escaped path segment, percent-decoded, with a pattern
// segment; a segment with an invalid escape is compared as it is.
bool segmentMatches(std::string_view escaped, std::string_view literal) {
    if (escaped.find('%') == std::string_view::npos || !validEscapes(escaped)) return escaped == literal;
    size_t j = 0;
    for (size_t i = 0; i < escaped.size(); ++i, ++j) {
        unsigned char c = escaped[i];
        if (c == '%') {
            c = static_cast<unsigned char>(hexValue(escaped[i + 1]) * 16 + hexValue(escaped[i + 2]));
            i += 2;
        }
        if (j >= literal.size() || static_cast<unsigned char>(literal[j]) != c) return false;
    }
    return j == literal.size();
}

// True when http::cleanPath would return `path` unchanged: it begins with
// "/" and has no empty segment but a trailing one, and no "." or "..".
bool isClean(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view seg = path.substr(start, slash - start);
        if (seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        if (seg.empty()) return false;
        start = slash + 1;
    }
}

// True for an absolute-form target ("http://host", "http://host?q") whose
// path is empty: its escaped path is "" rather than "/", so it is cleaned
// and redirected to "/".
bool absoluteWithEmptyPath(std::string_view target) {
    size_t sep = target.find("://");
    if (sep == 0 || sep == std::string_view::npos) return false;
    for (size_t i = 0; i < sep; ++i) {
        unsigned char c = target[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(alpha || (i > 0 && other))) return false;
    }
    size_t end = target.find_first_of("/?#", sep + 3);
    return end == std::string_view::npos || target[end] != '/';
}

// The escaped path of `r`. The usual request (path sent in the form the URL
// path rule writes) needs no copy; otherwise it is built in `storage`.
std::string_view escapedPathOf(const http::Request& r, std::string& storage) {
    if (!r.target.empty() && r.target[0] != '/' && absoluteWithEmptyPath(r.target)) return {};
    if (r.rawPath.empty() && staysUnescaped(r.path)) return r.path;
    storage = http::escapedPath(r);
    return storage;
}

void appendQuery(std::string& target, std::string_view rawQuery) {
    if (rawQuery.empty()) return;
    target.push_back('?');
    target.append(rawQuery);
}

}  // namespace

void Mux::handle(std::string pattern, http::Handler handler) {
    assert(!pattern.empty() && pattern[0] == '/');
    Node* node = &root_;
    std::string_view rest = std::string_view(pattern).substr(1);
    bool subtree = true;  // "/" itself
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        Node* child = nullptr;
        for (Node& c : node->children)
            if (c.segment == seg) child = &c;
        if (!child) {
            node->children.push_back(Node{std::string(seg), {}, {}, {}});
            child = &node->children.back();
        }
        node = child;
        subtree = slash != std::string_view::npos;
        rest = subtree ? rest.substr(slash + 1) : std::string_view();
    }
    (subtree ? node->subtree : node->exact) = std::move(handler);
}

Mux::Match Mux::match(std::string_view path) const {
    Match m;
    if (root_.subtree) m.handler = &root_.subtree;
    std::string_view rest = path;
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    const Node* node = &root_;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        const Node* child = nullptr;
        for (const Node& c : node->children)
            if (segmentMatches(seg, c.segment)) {
                child = &c;
                break;
            }
        if (!child) return m;
        if (slash == std::string_view::npos) {
            // last segment: only an exact pattern ends here
            if (child->exact) {
                m.handler = &child->exact;
                m.exact = true;
            }
            m.slashOwnPath = static_cast<bool>(child->subtree);
            return m;
        }
        // more follows: a subtree pattern ending here claims the path
        node = child;
        if (node->subtree) m.handler = &node->subtree;
        rest.remove_prefix(slash + 1);
    }
}

void Mux::serve(http::ResponseWriter& w, http::Request& r) const {
    // the asterisk form names the server, not a path
    if (r.target == "*") {
        if (r.atLeast(1, 1)) w.header().set("Connection", "close");
        w.writeHeader(400);
        return;
    }

    std::string escapedStorage;
    std::string_view escaped = escapedPathOf(r, escapedStorage);

    // cleaning, except for CONNECT
    std::string cleanedStorage;
    std::string_view cleaned = escaped;
    if (r.method != "CONNECT" && !isClean(escaped)) {
        cleanedStorage = http::cleanPath(escaped);
        cleaned = cleanedStorage;
    }

    Match m = match(cleaned);

    // trailing-slash redirect, to the decoded path cleaned
    if (!m.exact && m.slashOwnPath) {
        std::string target = http::escapePath(http::cleanPath(r.path));
        target.push_back('/');
        appendQuery(target, r.rawQuery);
        http::redirect(w, r, target, kRedirectStatus);
        return;
    }

    // cleaning redirect, straight to the cleaned escaped path
    if (cleaned != escaped) {
        std::string target(cleaned);
        appendQuery(target, r.rawQuery);
        http::redirect(w, r, target, kRedirectStatus);
        return;
    }

    if (!m.handler) {
        http::notFound(w);
        return;
    }
    (*m.handler)(w, r);
}

}  // namespace server
