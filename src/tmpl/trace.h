// File: trace.h
//
// What the parser and the escaping analysis record for a caller that asks
// for diagnostics (the template checker): where each failure lies in the
// source, where each node came from, and the context the analysis stood in
// when it refused. Nothing here is filled, or costs anything, unless the
// caller passes a trace; the verdicts are the same either way.
//
//   tmpl::ParseTrace pt;
//   tmpl::Template t;
//   if (tmpl::parse(source, t, nullptr, &pt) != tmpl::ParseStatus::Ok) ... pt.errors
//   tmpl::AnalysisTrace at;
//   if (tmpl::analyse(t, {}, &at) != tmpl::Refusal::None) ... at.refusals
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tmpl/analysis.h"
#include "tmpl/context.h"
#include "tmpl/template.h"

namespace tmpl {

// The statement a tag opened with, as far as the parser read it.
enum class Statement : uint8_t { None, Print, If, Elif, Else, Endif, For, Endfor, Other };

struct ParseError {
    ParseStatus status = ParseStatus::Ok;
    size_t offset = 0;                       // byte offset of what is wrong
    size_t tagAt = 0;                        // the "{" of the tag it lies in (UnclosedBlock: the block's tag)
    Statement statement = Statement::None;   // the tag's statement
    Statement innermost = Statement::None;   // UnexpectedTag: the innermost open block (If or For), None when none
    size_t innermostAt = 0;                  // ... and its tag
};

// A name an expression looks up that the parser cannot resolve itself.
struct NameUse {
    enum class Kind : uint8_t {
        Global,    // a name no loop binds: the caller's, or nobody's
        Field,     // `.name` on a value
        LoopField, // `loop.name` that is not one of loop's fields
    };
    Kind kind = Kind::Global;
    size_t offset = 0;               // the name's first byte
    std::string name;
    std::vector<std::string> scope;  // Global: the loop variables in scope, innermost first
};

// One piece of a text node's literal text: text joined across a removed
// {# #} comment has one piece per side.
struct TextPiece {
    uint32_t node = 0;
    size_t inNode = 0; // where the piece starts in the node's text
    size_t source = 0; // where it starts in the source
};

struct ParseTrace {
    // Every failure found, in source order. The parser goes on past a tag
    // that fails when it can tell where the tag ends, keeping the blocks
    // it opens and closes; it stops at a tag or comment that never closes
    // and at nesting past its limits.
    std::vector<ParseError> errors;
    // Per node: the source offset of its tag's "{" (Print, If, For) or of
    // its text's first byte.
    std::vector<size_t> nodeAt;
    std::vector<TextPiece> pieces;
    // Per If node, in order of its arms: the "{" of the if, elif or else
    // tag that opens each arm, as (node, offset) pairs in source order.
    std::vector<std::pair<uint32_t, size_t>> armAt;
    // Per block (If or For node): the "{" of its endif or endfor.
    std::vector<std::pair<uint32_t, size_t>> endAt;
    std::vector<NameUse> names;

    // The source offset of byte `inNode` of node `node`'s text (for a tag
    // node, of its tag).
    size_t sourceOffset(uint32_t node, size_t inNode) const;
};

// The names the scanner last read in a start or end tag.
struct PlaceNames {
    std::string tag;  // lower-cased
    std::string attr; // lower-cased
};

// Where the analysis stood: a context and the names that go with it.
struct Place {
    Context context;
    PlaceNames names;
};

// One refusal of the escaping analysis.
struct TracedRefusal {
    Refusal refusal = Refusal::None;
    // The node where the refusal was decided: the text node, the printed
    // value, or the if or for block whose arms or body disagree. EndsInside:
    // the node count (the end of the template).
    uint32_t node = 0;
    size_t inNode = 0; // Text: the byte of its text where the scanner refused
    Place at;          // the context at the refusal (EndsInside: at the end)
    // BranchesDiffer: where each way through the block ends (an if: each
    // arm in order, then, without an else, the context before it; a loop:
    // its body, then its else part; start-tag contexts that never met: each
    // of them). LoopUnstable: where the body started, then where a pass
    // over it ended.
    std::vector<Place> ends;
};

struct AnalysisTrace {
    // Every refusal found, in the order found; the first is analyse()'s
    // verdict. Traced, the analysis goes on past a refused value (in the
    // context it stood in before it), an if whose arms disagree (from the
    // end of its first arm) and a loop that does not come back (from where
    // it started); any other refusal ends it.
    std::vector<TracedRefusal> refusals;
};

} // namespace tmpl
