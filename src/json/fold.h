// File: fold.h
//
// Case-insensitive matching of member names against ASCII names, by Unicode
// simple case folding (CaseFolding.txt, statuses C and S): two texts match
// when they are equal after each character is replaced by its folded form.
// For an ASCII name this means: each ASCII letter matches itself in either
// case, "s" also matches U+017F (LATIN SMALL LETTER LONG S), "k" also
// matches U+212A (KELVIN SIGN), other ASCII bytes match only themselves, and
// no other character matches anything ASCII (U+0130 does not match "i": its
// folding to "i" is a Turkic or full folding, not a simple one).
#pragma once

#include <string_view>

namespace json {

// True when `text` (UTF-8) equals `asciiName` under simple case folding.
// `asciiName` must be ASCII. Bytes of `text` that are not valid UTF-8 match
// nothing.
bool equalFoldAscii(std::string_view text, std::string_view asciiName);

} // namespace json
