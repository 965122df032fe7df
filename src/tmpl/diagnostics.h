// File: diagnostics.h
//
// Diagnostics for template authors: every failure the engine's parser can
// find, or the escaping analysis's refusal, each with its place in the
// source, the context the analysis stood in, and what to write instead;
// and warnings for names the render could not resolve (a field a record
// lacks, a name nobody binds), which would cut the page off where a record
// first reaches them. Positions and contexts come from the engine itself
// (parse() and analyse() with a trace, trace.h): nothing here reads the
// template's syntax a second time.
//
//   tmpl::DataNames names{{"artists"}, {"ID", "Name"}};
//   for (const tmpl::Diagnostic& d : tmpl::checkTemplate(source, names))
//       std::cerr << tmpl::formatDiagnostic("index.html", source, d, false);
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/analysis.h"
#include "tmpl/template.h"
#include "tmpl/trace.h"

namespace tmpl {

// A place for people: line and column from 1. Columns count Unicode code
// points (a tab is one); a line ends at "\n", and a "\r" before it belongs
// to the line end.
struct LineColumn {
    size_t line = 1;
    size_t column = 1;
    std::string_view text; // the whole line, without its line end
};

// The line and column of byte `offset` (at most source.size()) of `source`.
LineColumn lineColumn(std::string_view source, size_t offset);

struct Note {
    size_t offset = 0;
    bool showSource = false; // print the line and a caret under the place
    std::string text;
};

struct Diagnostic {
    enum class Severity : uint8_t { Error, Warning };
    Severity severity = Severity::Error;
    size_t offset = 0;
    std::string message;
    std::vector<Note> notes;
};

// The names the template's data offers: the globals the caller binds, and
// the fields of each record among them.
struct DataNames {
    std::vector<std::string_view> globals;
    std::vector<std::string_view> fields;
};

// Every diagnostic for `source`, in source order: the parse failures when
// it does not parse; else the escaping refusal, if any, and the warnings
// about names that `data` does not have.
std::vector<Diagnostic> checkTemplate(std::string_view source, const DataNames& data);

// The message for parse failure `e` of `source`.
std::string parseMessage(const ParseError& e, std::string_view source);

// `d` as a compiler prints it: "FILE:LINE:COLUMN: error: MESSAGE", the
// source line with a caret under the column (the line's tabs repeated so
// that it lines up), then each note. `colour` adds terminal colours.
std::string formatDiagnostic(std::string_view file, std::string_view source, const Diagnostic& d, bool colour);

} // namespace tmpl
