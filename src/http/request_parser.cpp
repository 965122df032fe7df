#include "http/request_parser.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "http/ascii.h"
#include "http/headers.h"
#include "http/url.h"

// Request targets (RFC 9112 §3.2) and what parseHead makes of them.
//
//   target                      form       path         rawPath      rawQuery   host from
//   /a/b?x=1                    origin     /a/b         (none)       x=1        Host header
//   /a%20b                      origin     "/a b"       (none: escapePath gives /a%20b back)
//   /a%2Fb                      origin     /a/b         /a%2Fb
//   /caf%c3%a9                  origin     /café        /caf%c3%a9   (lower-case hex differs from escapePath)
//   /a!b                        origin     /a!b         /a!b         ("!" is escaped by escapePath)
//   /x%00y                      origin     "/x\0y"      (none)       accepted; the file server answers 404
//   /?                          origin     /            (none)       ""
//   /p?a=%zz                    origin     /p           (none)       a=%zz      the query is kept raw, never decoded here
//   http://h:8080/p?q           absolute   /p           (none)       q          the authority "h:8080"
//   http://h  or  http://h?q    absolute   /            (none)       "" or q    the authority "h"
//   *                           asterisk   ""           (none)       ""         Host header
//   h.example:443 (CONNECT)     authority  ""           (none)       ""         the target
//   /p (CONNECT)                origin     /p           as above
//
// Refused with plain 400:
//   ""                          empty target (two spaces in the request line)
//   /a\x01b, /a?\x7f            a control byte (0x00-0x1F, 0x7F) anywhere in the target
//   /a#frag, /a?x#f             "#": a fragment is never part of a request target (RFC 9112 §3.2, RFC 3986 §3.5)
//   /a%zz, /a%4, /a%            an invalid percent escape in the path
//   a/b, ?q, h.example          no leading "/", not "*", no "scheme://"
//   1ttp://h/, ht@p://h/        an invalid scheme (RFC 3986 §3.1)
//   http:/p, mailto:x           an absolute URI without an authority
//   http:///p                   an empty authority (RFC 9110 §4.2.1)
//   http://u@h/                 userinfo (RFC 9110 §4.2.4)
//   http://h"/, http://h{x}/    an authority byte outside the host characters (see kHostByte)
//   h.example:443 (not CONNECT) authority form is for CONNECT only (RFC 9112 §3.2.3)
//   h.example (CONNECT)         authority form needs ":port"
//
// Accepted as data although RFC 3986 wants them escaped: raw bytes 0x80-0xFF
// and the printable ASCII " < > \ ^ ` { | }. Clients such as command-line
// tools send them unescaped, their meaning is unambiguous, and the path keeps
// the form sent in rawPath. RFC 9112 §3.2 leaves the choice between 400 and
// accepting to the server.

namespace http {
namespace {

// Classes of request-target bytes.
enum : unsigned char {
    kStay,     // written as is by escapePath: A-Z a-z 0-9 - . _ ~ $ & + , / : ; = @
    kOther,    // allowed, but escapePath writes it as %XX
    kPercent,  // "%"
    kQuestion, // "?"
    kBad,      // control bytes, space and "#": the target is refused
};

constexpr std::array<unsigned char, 256> makeTargetClass() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum)
            t[c] = kStay;
        else if (c < 0x20 || c == 0x7f || c == ' ' || c == '#')
            t[c] = kBad;
        else
            t[c] = kOther;
    }
    for (unsigned char c : std::string_view("-._~$&+,/:;=@"))
        t[c] = kStay;
    t['%'] = kPercent;
    t['?'] = kQuestion;
    return t;
}
constexpr auto kTargetClass = makeTargetClass();

// Bytes a host with its port may hold (RFC 3986 §3.2.2: reg-name, IP
// literals in brackets, pct-encoded), ASCII only; no "@" (no userinfo).
constexpr std::array<bool, 256> makeHostByte() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (unsigned char c : std::string_view("-._~!$&'()*+,;=:[]%"))
        t[c] = true;
    return t;
}
constexpr auto kHostByte = makeHostByte();

// tchar of RFC 9110 §5.6.2.
constexpr std::array<bool, 256> makeTokenByte() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~"))
        t[c] = true;
    return t;
}
constexpr auto kTokenByte = makeTokenByte();

// Token bytes in canonical case: [1] upper-cases letters (first byte of a
// name, and after "-"), [0] lower-cases them; 0 for a byte that is not a tchar.
constexpr std::array<std::array<unsigned char, 256>, 2> makeCanonicalByte() {
    std::array<std::array<unsigned char, 256>, 2> t{};
    for (int c = 0; c < 256; ++c) {
        if (!kTokenByte[c]) continue;
        t[1][c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
        t[0][c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return t;
}
constexpr auto kCanonicalByte = makeCanonicalByte();

// A field value byte that is refused: controls other than tab, and DEL.
constexpr std::array<bool, 256> makeBadValueByte() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = c != '\t';
    t[0x7f] = true;
    return t;
}
constexpr auto kBadValueByte = makeBadValueByte();

// Skips whole 8-byte words holding no byte below 0x20 and no 0x7f, so long
// values cost a fraction of a byte-by-byte scan. Returns the offset of the
// first word that needs a closer look, at most `n`.
size_t skipPlainValueBytes(const char* p, size_t i, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        uint64_t below20 = (w - 0x20 * kOnes) & ~w & kHigh;
        uint64_t del = w ^ (0x7f * kOnes);
        del = (del - kOnes) & ~del & kHigh;
        if (below20 | del) break;
        i += 8;
    }
    return i;
}

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// Moves `pos` past a line end (CRLF or LF) at `pos`. False when there is none.
bool skipLineEnd(std::string_view head, size_t& pos) {
    if (pos < head.size() && head[pos] == '\n') {
        pos += 1;
        return true;
    }
    if (pos + 1 < head.size() && head[pos] == '\r' && head[pos + 1] == '\n') {
        pos += 2;
        return true;
    }
    return false;
}

// "HTTP/" DIGIT "." DIGIT (RFC 9112 §2.3; the name is case-sensitive).
bool parseVersion(std::string_view v, int& major, int& minor) {
    if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return false;
    if (v[5] < '0' || v[5] > '9' || v[7] < '0' || v[7] > '9') return false;
    major = v[5] - '0';
    minor = v[7] - '0';
    return true;
}

bool validHost(std::string_view s) {
    for (unsigned char c : s)
        if (!kHostByte[c]) return false;
    return true;
}

// Path and query of an origin-form target, or of the part of an absolute
// URL after its authority (which may start with "?" or be empty).
bool parsePathAndQuery(std::string_view s, Request& req) {
    const size_t n = s.size();
    size_t i = 0;
    bool plain = true; // only kStay bytes: the path is its own escaped form
    bool escapes = false;
    for (; i < n; ++i) {
        unsigned char k = kTargetClass[static_cast<unsigned char>(s[i])];
        if (k == kStay) continue;
        if (k == kQuestion) break;
        if (k == kBad) return false;
        plain = false;
        if (k == kPercent) escapes = true;
    }
    std::string_view raw = s.substr(0, i);
    if (i < n) {
        std::string_view query = s.substr(i + 1);
        for (unsigned char c : query)
            if (kTargetClass[c] == kBad) return false;
        req.rawQuery.assign(query);
    }
    if (escapes) {
        std::optional<std::string> decoded = percentDecode(raw);
        if (!decoded) return false;
        req.path = std::move(*decoded);
    } else {
        req.path.assign(raw);
    }
    if (req.path.empty()) req.path.push_back('/'); // absolute URL with an empty path
    if (!plain && escapePath(req.path) != raw) req.rawPath.assign(raw);
    return true;
}

// Fills the path forms (or host, for authority form) from the target.
bool parseTarget(std::string_view t, bool connect, Request& req, HeadInfo& info, bool& hostFromTarget) {
    if (t.empty()) return false;
    if (t[0] == '/') return parsePathAndQuery(t, req);
    if (t == "*") {
        info.asterisk = true;
        return true;
    }
    if (connect) {
        // authority-form: uri-host ":" port (RFC 9112 §3.2.3)
        size_t colon = t.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || !validHost(t)) return false;
        for (char c : t.substr(colon + 1))
            if (c < '0' || c > '9') return false;
        req.host.assign(t);
        hostFromTarget = true;
        return true;
    }
    // absolute-form: scheme "://" authority [path] ["?" query] (RFC 3986 §3)
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t i = 0;
    if (!alpha(t[0])) return false;
    while (i < t.size() && (alpha(t[i]) || (t[i] >= '0' && t[i] <= '9') || t[i] == '+' || t[i] == '-' || t[i] == '.'))
        ++i;
    if (t.substr(i, 3) != "://") return false;
    size_t start = i + 3;
    size_t end = t.find_first_of("/?", start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view authority = t.substr(start, end - start);
    if (authority.empty() || !validHost(authority)) return false;
    req.host.assign(authority);
    hostFromTarget = true;
    return parsePathAndQuery(t.substr(end), req);
}

// method SP request-target SP HTTP-version line-end (RFC 9112 §3); `pos`
// moves past it.
bool parseRequestLine(std::string_view head, size_t& pos, Request& req, HeadInfo& info, bool& hostFromTarget) {
    const char* p = head.data();
    const size_t n = head.size();
    size_t i = 0;
    while (i < n && kTokenByte[static_cast<unsigned char>(p[i])])
        ++i;
    if (i == 0 || i == n || p[i] != ' ') return false;
    std::string_view method = head.substr(0, i);
    // A line end inside what this takes for the target makes the target invalid.
    const void* sp = std::memchr(p + i + 1, ' ', n - i - 1);
    if (sp == nullptr) return false;
    size_t targetEnd = static_cast<const char*>(sp) - p;
    std::string_view target = head.substr(i + 1, targetEnd - i - 1);
    pos = targetEnd + 1;
    if (!parseVersion(head.substr(pos, 8), req.protoMajor, req.protoMinor)) return false;
    pos += 8;
    if (!skipLineEnd(head, pos)) return false;
    req.method.assign(method);
    req.target.assign(target);
    return parseTarget(target, method == "CONNECT", req, info, hostFromTarget);
}

// What the header lines said, gathered in one pass and judged afterwards in
// the order the refusals are checked.
struct HeaderFacts {
    int hostCount = 0;
    std::string_view host;
    bool badName = false;
    bool badValue = false;
    int transferEncodingCount = 0;
    std::string_view transferEncoding;
    int contentLengthCount = 0;
    std::string_view contentLength;
    bool contentLengthConflict = false;
    bool expectContinue = false;
    bool badExpect = false;
};

void scanConnectionTokens(std::string_view value, HeadInfo& info) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view token = trimBlanks(value.substr(0, comma));
        if (equalsIgnoreCase(token, "close"))
            info.connectionClose = true;
        else if (equalsIgnoreCase(token, "keep-alive"))
            info.connectionKeepAlive = true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

// Where the name of the header line at `pos` ends: at the colon right after
// its token bytes (`valid` true), or, when the name is empty or holds a byte
// that is not a token byte, at the line's first colon (`valid` false).
// npos when the line holds no colon.
size_t findNameEnd(std::string_view head, size_t pos, bool& valid) {
    const char* p = head.data();
    const size_t n = head.size();
    size_t i = pos;
    while (i < n && kTokenByte[static_cast<unsigned char>(p[i])])
        ++i;
    valid = i > pos && i < n && p[i] == ':';
    if (valid) return i;
    const void* lf = std::memchr(p + i, '\n', n - i);
    size_t lineEnd = lf ? static_cast<const char*>(lf) - p : n;
    const void* c = std::memchr(p + i, ':', lineEnd - i);
    if (c == nullptr) return std::string_view::npos;
    return static_cast<const char*>(c) - p;
}

// Puts a field name of token bytes in canonical form: upper case first and
// after "-", lower case elsewhere.
void canonicalizeName(std::string& name) {
    bool upper = true;
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        c = static_cast<char>(kCanonicalByte[upper][u]);
        upper = u == '-';
    }
}

// Takes what checkHead needs from the fields that carry it: Host, Expect,
// Connection, Content-Length and Transfer-Encoding (`name` in canonical
// form). False for Host, which goes to req.host instead of the header map.
bool noteFieldFacts(const std::string& name, std::string_view value, HeaderFacts& facts, HeadInfo& info) {
    switch (name.size()) {
    case 4:
        if (name == "Host") {
            if (facts.hostCount++ == 0) facts.host = value;
            return false;
        }
        break;
    case 6:
        if (name == "Expect" && !value.empty()) {
            if (equalsIgnoreCase(value, "100-continue"))
                facts.expectContinue = true;
            else
                facts.badExpect = true;
        }
        break;
    case 10:
        if (name == "Connection") scanConnectionTokens(value, info);
        break;
    case 14:
        if (name == "Content-Length") {
            if (facts.contentLengthCount++ == 0)
                facts.contentLength = value;
            else if (value != facts.contentLength)
                facts.contentLengthConflict = true;
        }
        break;
    case 17:
        if (name == "Transfer-Encoding" && facts.transferEncodingCount++ == 0) facts.transferEncoding = value;
        break;
    }
    return true;
}

// One "name: value" line starting at `pos`, which moves past its line end.
// False when the line is malformed: no colon, no line end, or obs-fold. A
// name that is not a token is kept as sent and noted in `facts`, as is a
// value holding a control byte.
bool scanHeaderLine(std::string_view head, size_t& pos, Request& req, HeaderFacts& facts, HeadInfo& info) {
    const char* p = head.data();
    const size_t n = head.size();
    // obs-fold (RFC 9112 §5.2) and whitespace before the first field (§2.2)
    if (p[pos] == ' ' || p[pos] == '\t') return false;

    // name: token bytes up to the colon
    bool validName;
    const size_t colon = findNameEnd(head, pos, validName);
    if (colon == std::string_view::npos) return false;
    if (!validName) facts.badName = true;
    const std::string_view name = head.substr(pos, colon - pos);

    // value: up to the line end, blanks around it dropped
    size_t i = colon + 1;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    const size_t valueStart = i;
    for (;; ++i) {
        i = skipPlainValueBytes(p, i, n);
        if (i == n) return false;
        unsigned char c = p[i];
        if (!kBadValueByte[c]) continue;
        if (c == '\n' || (c == '\r' && i + 1 < n && p[i + 1] == '\n')) break;
        facts.badValue = true;
    }
    size_t valueEnd = i;
    pos = i + (p[i] == '\r' ? 2 : 1);
    while (valueEnd > valueStart && (p[valueEnd - 1] == ' ' || p[valueEnd - 1] == '\t'))
        --valueEnd;
    const std::string_view value = head.substr(valueStart, valueEnd - valueStart);

    std::string key(name);
    if (validName) {
        canonicalizeName(key);
        if (!noteFieldFacts(key, value, facts, info)) return true;
    }
    req.header.addCanonical(std::move(key), std::string(value));
    return true;
}

// 1*DIGIT that fits in int64_t.
bool parseContentLength(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        int d = c - '0';
        if (v > (INT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// The checks that follow parsing, in the order the refusals are answered.
HeadError checkHead(Request& req, const HeaderFacts& facts, HeadInfo& info, bool hostFromTarget) {
    // version
    if (req.protoMajor != 1) {
        if (req.protoMajor == 2 && req.protoMinor == 0 && req.method == "PRI" && info.asterisk)
            info.h2Preface = true;
        else
            return HeadError::UnsupportedVersion;
    }
    // Host (RFC 9112 §3.2)
    if (facts.hostCount == 0 && req.protoMajor == 1 && req.protoMinor >= 1 && req.method != "CONNECT")
        return HeadError::MissingHost;
    if (facts.hostCount > 1) return HeadError::Malformed;
    if (facts.hostCount == 1 && !validHost(facts.host)) return HeadError::MalformedHost;
    // field names and values
    if (facts.badName) return HeadError::InvalidHeaderName;
    if (facts.badValue) return HeadError::InvalidHeaderValue;
    // the absolute and authority forms name the host themselves (RFC 9112 §3.2.2)
    if (!hostFromTarget) req.host.assign(facts.host);

    // framing (RFC 9112 §6.3)
    if (facts.transferEncodingCount > 0 && req.atLeast(1, 1)) {
        if (facts.transferEncodingCount != 1 || !equalsIgnoreCase(facts.transferEncoding, "chunked"))
            return HeadError::UnsupportedTransferEncoding;
        info.chunked = true;
    }
    if (facts.contentLengthCount > 0) {
        if (info.chunked) {
            // Both framings at once may be a smuggling attempt: serve it as
            // chunked, then close (RFC 9112 §6.1).
            req.header.del("Content-Length");
            info.connectionClose = true;
        } else {
            if (facts.contentLengthConflict || !parseContentLength(facts.contentLength, info.contentLength))
                return HeadError::Malformed;
        }
    }
    info.badExpect = facts.badExpect;
    info.expectContinue = facts.expectContinue && !facts.badExpect;
    return HeadError::None;
}

#define BANDSTAND_REFUSAL_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
constexpr std::string_view kRefusalTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large" BANDSTAND_REFUSAL_HEADERS "431 Request Header Fields Too Large";
constexpr std::string_view kRefusalBadRequest = "HTTP/1.1 400 Bad Request" BANDSTAND_REFUSAL_HEADERS "400 Bad Request";
constexpr std::string_view kRefusalVersion =
    "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" BANDSTAND_REFUSAL_HEADERS
    "505 HTTP Version Not Supported: unsupported protocol version";
constexpr std::string_view kRefusalMissingHost = "HTTP/1.1 400 Bad Request: missing required Host header" BANDSTAND_REFUSAL_HEADERS
                                                 "400 Bad Request: missing required Host header";
constexpr std::string_view kRefusalMalformedHost =
    "HTTP/1.1 400 Bad Request: malformed Host header" BANDSTAND_REFUSAL_HEADERS "400 Bad Request: malformed Host header";
constexpr std::string_view kRefusalHeaderName =
    "HTTP/1.1 400 Bad Request: invalid header name" BANDSTAND_REFUSAL_HEADERS "400 Bad Request: invalid header name";
constexpr std::string_view kRefusalHeaderValue =
    "HTTP/1.1 400 Bad Request: invalid header value" BANDSTAND_REFUSAL_HEADERS "400 Bad Request: invalid header value";
constexpr std::string_view kRefusalTransferEncoding =
    "HTTP/1.1 501 Not Implemented" BANDSTAND_REFUSAL_HEADERS "Unsupported transfer encoding";
#undef BANDSTAND_REFUSAL_HEADERS

} // namespace

size_t findHeadEnd(std::string_view buf, size_t from) {
    const char* p = buf.data();
    const size_t n = buf.size();
    for (size_t i = from; i < n;) {
        const void* hit = std::memchr(p + i, '\n', n - i);
        if (hit == nullptr) break;
        size_t lf = static_cast<const char*>(hit) - p;
        // The line this LF ends is empty when it starts at 0 or right after
        // another LF (one CR before the LF is part of the line end).
        size_t start = lf;
        if (start > 0 && p[start - 1] == '\r') --start;
        if (start == 0 || p[start - 1] == '\n') return lf + 1;
        i = lf + 1;
    }
    return std::string_view::npos;
}

HeadError parseHead(std::string_view head, Request& req, HeadInfo& info) {
    info = HeadInfo{};
    req.method.clear();
    req.target.clear();
    req.path.clear();
    req.rawPath.clear();
    req.rawQuery.clear();
    req.host.clear();
    req.header.clear();
    if (head.size() > kMaxHeadBytes) return HeadError::HeadTooLarge;

    size_t pos = 0;
    bool hostFromTarget = false;
    if (!parseRequestLine(head, pos, req, info, hostFromTarget)) return HeadError::Malformed;
    HeaderFacts facts;
    for (;;) {
        if (pos == head.size()) return HeadError::Malformed; // no blank line
        if (skipLineEnd(head, pos)) break;
        if (!scanHeaderLine(head, pos, req, facts, info)) return HeadError::Malformed;
    }
    if (pos != head.size()) return HeadError::Malformed; // bytes after the blank line
    return checkHead(req, facts, info, hostFromTarget);
}

std::string_view refusalResponse(HeadError e) {
    switch (e) {
    case HeadError::None:
        return {};
    case HeadError::HeadTooLarge:
        return kRefusalTooLarge;
    case HeadError::Malformed:
        return kRefusalBadRequest;
    case HeadError::UnsupportedVersion:
        return kRefusalVersion;
    case HeadError::MissingHost:
        return kRefusalMissingHost;
    case HeadError::MalformedHost:
        return kRefusalMalformedHost;
    case HeadError::InvalidHeaderName:
        return kRefusalHeaderName;
    case HeadError::InvalidHeaderValue:
        return kRefusalHeaderValue;
    case HeadError::UnsupportedTransferEncoding:
        return kRefusalTransferEncoding;
    }
    return kRefusalBadRequest;
}

} // namespace http
