// File: url.h
//
// Path forms of a request target and the path cleaning rules.
//   decoded path  every %XX resolved; what handlers read
//   raw path      the path as sent, kept only when it differs from
//                 escapePath(decoded)
//   escaped path  the raw path when it is a valid encoding of the decoded
//                 path, otherwise escapePath(decoded); routing works on it
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Request;

// Writes a decoded path for a URL: A-Z a-z 0-9 and - . _ ~ $ & + , / : ; = @
// stay; every other byte becomes %XX with upper-case hex digits.
std::string escapePath(std::string_view decoded);

// Resolves every %XX. Returns nullopt when a "%" is not followed by two hex
// digits. "+" is left alone (it means a space only in query strings).
std::optional<std::string> percentDecode(std::string_view s);

// The escaped path of `req` (see above).
std::string escapedPath(const Request& req);

// Cleans a path as bytes: a missing leading "/" is added, runs of "/" become
// one, "." segments go, each ".." removes itself and the segment before it
// (never climbing above the root), an empty result is "/", and a trailing
// "/" of the input is kept unless the result is "/".
std::string cleanPath(std::string_view path);

// Decodes an application/x-www-form-urlencoded component: "+" is a space,
// %XX a byte. Returns nullopt on a broken escape.
std::optional<std::string> queryUnescape(std::string_view s);

}  // namespace http
