// File: writer.h
//
// The JSON writer: compact text appended to a caller's buffer, so one
// response can be built with a single allocation (or none, when the buffer is
// reused). No function here fails: every value of these types has a JSON
// form. Callers add the response's trailing newline themselves.
//
// Strings are written with these escapes, which keep the text safe to embed
// in HTML and valid as JavaScript (ECMAScript string literals forbid raw
// U+2028 and U+2029 in older editions):
//   quotation mark, backslash               a backslash before it
//   backspace, FF, LF, CR, tab              the short escapes b f n r t
//   other controls below U+0020, < > &      u00XX, lower-case hex digits
//   U+2028, U+2029                          u2028, u2029
//   a byte that begins no valid UTF-8 sequence      ufffd
// (each escape with its backslash).
// Everything else, "/" and DEL included, is copied unchanged.
//
//   std::string out;
//   json::appendString(out, "a<b");   // "a\u003cb" with its quotes
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace json {

// Appends `s` as a JSON string, quotes included, with the escapes above.
void appendString(std::string& out, std::string_view s);

// Appends `v` in plain decimal, with a leading "-" when negative.
void appendInt(std::string& out, int64_t v);

// Appends the literal null.
inline void appendNull(std::string& out) { out.append("null", 4); }

// One member of a string-to-string map.
struct StringMember {
    std::string_view key;
    std::string_view value;
};

// Appends an object of string members in ascending byte order of their keys,
// whatever order `members` has. Keys are expected to be distinct; duplicates
// are all written, in a stable order.
void appendStringMap(std::string& out, std::span<const StringMember> members);

} // namespace json
