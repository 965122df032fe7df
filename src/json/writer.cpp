/*
 * Turns strings, integers and string maps into compact JSON appended to the caller's buffer, after
 * whatever it already holds. For strings, a 256-entry table sorts each byte into copy, escape or
 * check, and stretches that need no change are copied in one append. Maps are written by ordering
 * pointers to the members and passing each key and value through the string writer.
 */
#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "text/utf8.h"

namespace json {
namespace {

// Byte classes of the string writer: 0 copies the byte, 1 needs an escape,
// 2 starts a non-ASCII sequence that must be checked.
constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    t['<'] = 1;
    t['>'] = 1;
    t['&'] = 1;
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = 2;
    return t;
}
constexpr std::array<uint8_t, 256> kClass = makeClasses();

constexpr char kHexLower[] = "0123456789abcdef";

void appendU4(std::string& out, unsigned v) {
    char b[6] = {'\\', 'u', kHexLower[(v >> 12) & 15], kHexLower[(v >> 8) & 15], kHexLower[(v >> 4) & 15], kHexLower[v & 15]};
    out.append(b, 6);
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '"':
        out.append("\\\"", 2);
        break;
    case '\\':
        out.append("\\\\", 2);
        break;
    case '\b':
        out.append("\\b", 2);
        break;
    case '\f':
        out.append("\\f", 2);
        break;
    case '\n':
        out.append("\\n", 2);
        break;
    case '\r':
        out.append("\\r", 2);
        break;
    case '\t':
        out.append("\\t", 2);
        break;
    default:
        appendU4(out, c);
        break;
    }
}

} // namespace

void appendString(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // s must not view out's own storage, because growing out can move the bytes still to be read.
    out.push_back('"');
    size_t run = 0; // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        uint8_t cls = kClass[p[i]];
        if (cls == 0) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = 0;
        if (cls == 2) {
            len = text::decodeUtf8(p + i, n - i, cp);
            // An ordinary valid sequence just extends the pending run; a malformed byte, U+2028 or
            // U+2029 goes on to be escaped.
            if (len != 0 && cp != 0x2028 && cp != 0x2029) {
                i += len;
                continue;
            }
        }
        // The pending run goes out before the escape to keep the order: for a<b, "a" is appended
        // here, then the escape, and run becomes 2.
        out.append(s.data() + run, i - run);
        if (cls == 1) {
            appendEscape(out, p[i]);
            ++i;
        } else if (len == 0) {
            appendU4(out, text::kReplacementChar);
            ++i;
        } else {
            appendU4(out, cp);
            i += len;
        }
        run = i;
    }
    out.append(s.data() + run, n - run);
    out.push_back('"');
}

void appendInt(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char b[24];
    auto res = std::to_chars(b, b + sizeof b, v);
    out.append(b, static_cast<size_t>(res.ptr - b));
}

void appendStringMap(std::string& out, std::span<const StringMember> members) {
    // Sort pointers, not the caller's array; small maps need no allocation.
    const StringMember* small[8];
    // Must outlive order, which points into it when there are more than eight members.
    std::vector<const StringMember*> large;
    const StringMember** order = small;
    if (members.size() > std::size(small)) {
        large.resize(members.size());
        order = large.data();
    }
    for (size_t i = 0; i < members.size(); ++i)
        order[i] = &members[i];
    // std::string_view compares with char_traits<char>, i.e. as unsigned bytes.
    std::stable_sort(order, order + members.size(), [](const StringMember* a, const StringMember* b) { return a->key < b->key; });
    out.push_back('{');
    for (size_t i = 0; i < members.size(); ++i) {
        if (i != 0) out.push_back(',');
        appendString(out, order[i]->key);
        out.push_back(':');
        appendString(out, order[i]->value);
    }
    out.push_back('}');
}

} // namespace json
