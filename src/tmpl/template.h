// File: template.h
//
// A parsed template: literal text, printed expressions ({{ e }}), if/elif/
// else blocks and for/else loops, held as one flat array of nodes in source
// order. A block node is followed by the nodes of its bodies and records
// where its subtree ends, so walking never needs more than one level of
// recursion per nested block, and blocks nest at most kMaxNesting deep.
//
// Expressions are compiled to a short stack program (expr.h). Loop
// variables and `loop` are resolved while parsing; other names are looked
// up among the caller's globals when rendering reaches them.
//
// The template keeps views into the source text: the source must outlive it.
// Typical use, once per request:
//
//   tmpl::Template t;
//   if (tmpl::parse(source, t) != tmpl::ParseStatus::Ok) ... "Erreur template"
//   if (tmpl::analyse(t) != tmpl::Refusal::None) ... write nothing
//   tmpl::render(t, globals, sink);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/expr.h"

namespace tmpl {

// Deepest nesting of if/for blocks a template may use.
inline constexpr int kMaxNesting = 64;

enum class ParseStatus : uint8_t {
    Ok,
    UnclosedTag,         // "{{" or "{%" without its closing "}}" / "%}"
    UnclosedComment,     // "{#" without "#}"
    MalformedTag,        // a tag whose words are not one of the statements
    MalformedExpression, // an expression that does not parse
    BadLiteral,          // a string escape or an integer out of range
    UnknownFilter,       // a filter name the engine does not have
    FilterArguments,     // a filter given the wrong number of arguments
    UnexpectedTag,       // elif/else/endif/endfor with no block to close
    UnclosedBlock,       // an if or for left open at the end
    TooDeep,             // blocks or expressions nested too deeply
};

// How the value of a {{ }} is escaped, fixed by the escaping analysis.
struct Escaping {
    enum class Inner : uint8_t {
        Drop,      // inside a comment: evaluated, nothing written
        Text,      // printed as is, then the outer escaper
        JsValue,   // a JavaScript literal between spaces
        JsString,  // JavaScript string escape
        JsRegexp,  // JavaScript regular-expression escape
        CssValue,  // CSS filter
        CssString, // CSS escape
        Url,       // URL rules for `urlPart`
        Srcset,    // a whole srcset list
        SrcsetDescriptor,
    };
    enum class UrlPart : uint8_t { Start, Path, Query };
    enum class UrlWrap : uint8_t { None, CssQuoted, CssUnquoted, Srcset };
    enum class Outer : uint8_t { None, Html, HtmlUnquoted };

    Inner inner = Inner::Drop;
    UrlPart urlPart = UrlPart::Start;
    UrlWrap urlWrap = UrlWrap::None;
    Outer outer = Outer::None;
    bool markerIfEmpty = false; // the value opens an unquoted attribute value
};

struct Node {
    enum class Kind : uint8_t { Text, Print, If, For };
    Kind kind = Kind::Text;
    uint32_t end = 0;      // index one past this node's subtree
    std::string_view text; // Text: the literal text
    uint32_t expr = 0;     // Print: the expression; For: the list expression
    uint32_t first = 0;    // If: first branch; For: index where the else body starts
    uint32_t count = 0;    // If: number of branches; For: loop depth (0 = outermost)
    // Filled by the analysis: offsets into Template::output().
    uint32_t outOffset = 0; // Text: rewritten text; Print: text written before the value
    uint32_t outLength = 0;
    Escaping escaping; // Print
};

// One arm of an if: `cond` (kNoExpr for else) and its body [begin, end).
struct Branch {
    uint32_t cond = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
};

inline constexpr uint32_t kNoExpr = UINT32_MAX;

struct ParseTrace;

class Template {
  public:
    // An empty template whose arrays start in the storage the thread kept
    // (support/reusable_storage.h) when it has some, and give it back when it goes.
    Template();
    ~Template();
    Template(Template&&) = default;
    Template& operator=(Template&&) = default;

    const std::vector<Node>& nodes() const { return nodes_; }
    std::vector<Node>& nodes() { return nodes_; }
    const std::vector<Branch>& branches() const { return branches_; }
    const Program& program() const { return program_; }
    // True once analyse() has accepted the template.
    bool analysed() const { return analysed_; }
    // Rewritten text and value prefixes, filled by the analysis.
    std::string_view output(const Node& n) const { return std::string_view(output_).substr(n.outOffset, n.outLength); }
    // All of it: output(n) is [n.outOffset, n.outOffset + n.outLength) of this.
    std::string_view outputText() const { return output_; }

  private:
    template <bool> friend class BasicParser;
    template <bool> friend class BasicAnalyser;
    std::vector<Node> nodes_;
    std::vector<Branch> branches_;
    Program program_;
    std::vector<char> joined_; // text joined across removed comments; never reallocated
    std::string output_;
    bool analysed_ = false;
};

// Parses `source` into `out` (which must be fresh). `errorOffset`, when
// given, receives the byte offset of the failure. On failure `out` must be
// thrown away. `trace`, when given, receives every failure the parser can
// find and where each node came from (trace.h); the status and offset
// returned are those of the first failure, as without it.
ParseStatus parse(std::string_view source, Template& out, size_t* errorOffset = nullptr, ParseTrace* trace = nullptr);

} // namespace tmpl
