// File: sniff.h
//
// Content sniffing: the media type of a body from its first bytes.
#pragma once

#include <string_view>

namespace http {

// The media type for a body starting with `data` (only the first 512 bytes
// are looked at). Never empty: "application/octet-stream" when nothing matches.
// The result is a constant that outlives `data`, never a view into it.
std::string_view sniffContentType(std::string_view data);

}  // namespace http
