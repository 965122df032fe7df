// File: plain_markup.h
//
// The escaping analysis's fast path over ordinary markup. From element text
// with nothing held, most of a page is text and tags that leave the
// analysis's context exactly as they found it and are written unchanged:
// end tags, and start tags of elements whose content is markup, with
// attributes that are valueless or have a quoted value no lexer reads (or a
// URL without a character reference). skipPlainMarkup() walks over such a
// run without touching the context or the output, and stops at the first
// tag or attribute that is anything else, or that the text cuts off: the
// exact scanner reads on from there, in the context it would have had.
// Private to the template engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tmpl/context.h"

namespace tmpl {

// Where the exact scanner reads on, and in what context.
struct PlainStop {
    size_t at = 0;
    // Text: at a "<" or the end of the text, in element text. Tag: at the
    // first byte of an attribute, or whitespace, "/" or the end of the text
    // between attributes. BeforeValue: after the "=" of an attribute of kind
    // `attr`. Both in a start tag of an element whose content is markup,
    // with every other field of the context at rest.
    // TagName: at the byte that ended the name of a start tag, `back` bytes
    // after its "<", of element `elem`, whose content is not markup.
    State state = State::Text;
    AttrKind attr = AttrKind::None;
    Element elem = Element::Other;
    uint8_t back = 0; // at most 1 + the longest such name
    size_t tagStart() const { return at - back; }
};

// Walks s[i, n) (i <= n) from element text with nothing held and returns
// where the exact scanner must read on (`at` is n when nowhere).
// Everything before that point leaves the context as it was and is written
// as it is. Reads nothing outside s[0, n).
PlainStop skipPlainMarkup(const char* s, size_t i, size_t n);

} // namespace tmpl
