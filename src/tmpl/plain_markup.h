// File: plain_markup.h
//
// The escaping analysis's fast path over ordinary markup. From element text
// with nothing held, most of a page is text and tags that leave the
// analysis's context exactly as they found it and are written unchanged:
// end tags, and start tags of elements whose content is markup, with
// attributes that are valueless or have a quoted value no lexer reads (or a
// URL without a character reference). skipPlainMarkup() walks over such a
// run without touching the context or the output, and stops at the first
// "<" whose tag is anything else, or that the text cuts off: the exact
// scanner reads on from there, in the same context. Private to the
// template engine.
#pragma once

#include <cstddef>

namespace tmpl {

// Returns the index of the first "<" in s[i, n) (i <= n) from which the
// exact scanner must read, or n. Read from element text with nothing held,
// s[i, result) leaves the context as it was and is written as it is.
// Reads nothing outside s[0, n).
size_t skipPlainMarkup(const char* s, size_t i, size_t n);

} // namespace tmpl
