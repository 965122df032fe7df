// File: analysis.h
//
// The escaping analysis. Before anything is written it follows the
// template's literal text through the HTML tokenizer's states (and the
// JavaScript, CSS, URL and srcset lexers inside scripts, styles and
// attribute values), fixes for every {{ }} how its value is escaped, and
// computes the rewritten literal text (HTML comments dropped, JS and CSS
// comments replaced, a "<" that opens nothing written as "&lt;").
//
// It evaluates nothing: both arms of every if and the body of every loop
// are analysed, and a template whose branches leave the markup in
// different states, whose loops do not come back to where they started, or
// that ends anywhere but in element text is refused. The work is bounded
// by a fixed multiple of the template's size.
#pragma once

#include <cstdint>
#include <string_view>

#include "tmpl/template.h"

namespace tmpl {

enum class Refusal : uint8_t {
    None,
    ValueInMarkup,  // a value in a tag or attribute name, a doctype, srcdoc or a script's type
    AmbiguousValue, // a value after a cut-off token, in a URL of unknown part or after a script scheme
    AmbiguousSlash, // a "/" in script where a division and a regexp cannot be told apart
    UnclosedInner,  // a string, regexp, template or comment open where a script, style or attribute ends
    ScriptEscape,   // "<!--" that would reach a script's output
    BranchesDiffer, // the arms of an if end in different contexts
    LoopUnstable,   // a loop body does not come back to its starting context
    EndsInside,     // the template ends inside a tag, attribute, comment, script, style or title
    Unsupported,    // plaintext, a character reference the analysis cannot read, nesting past its limits
    TooComplex,     // the analysis would exceed its work bound
};

// How the analysis reads literal text; the defaults are the service's.
struct AnalysisOptions {
    // Takes the two fast paths: runs of ordinary markup crossed by
    // plainMarkupEnd(), and a value in element text or in a quoted value
    // no lexer reads settled without the scanner. Off, every byte and value
    // goes through the exact scanner: the result must be the same (the
    // template fuzzer and the tests check it).
    bool fastPaths = true;
};

struct AnalysisTrace;

// Analyses `t` (freshly parsed) and, when it is accepted, records the
// escaping and the rewritten text in it. Returns Refusal::None on success.
// `trace`, when given, receives where a refusal was decided and in what
// context (trace.h); the verdict is the same without it.
Refusal analyse(Template& t, AnalysisOptions options = {}, AnalysisTrace* trace = nullptr);

// Runs the analysis's literal-text transitions over `text` from element
// text, with no template tags, and tells whether it ends in element text
// with nothing pending. Used to check rendered output.
bool endsInText(std::string_view text);

} // namespace tmpl
