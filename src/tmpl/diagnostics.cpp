// Diagnostics for template authors: the parser's failures and the escaping
// analysis's refusal as traced by the engine, warnings about names, and the
// compiler-style text they are printed as.
#include "tmpl/diagnostics.h"

#include <algorithm>

#include "tmpl/context_names.h"
#include "tmpl/lexer.h"

namespace tmpl {
namespace {

// Wording for messages only, which the parser cannot see from here. A filter added to the parser
// has to be added to this list by hand, and the same goes for the loop fields below.
constexpr std::string_view kFilters = "length, join, upper, lower, first, last, default";
constexpr std::string_view kLoopFields = "index, index0, first, last, length";

// The name (letters, digits, "_") that starts at `offset`, or the one
// character there, or "" at the end.
std::string_view tokenAt(std::string_view source, size_t offset) {
    if (offset >= source.size()) return {};
    const char* p = source.data() + offset;
    const char* end = source.data() + source.size();
    if (TagLexer::isNameStart(*p)) return {p, static_cast<size_t>(TagLexer::nameEnd(p + 1, end) - p)};
    size_t n = 1;
    // Takes in the UTF-8 continuation bytes, so that a message never quotes half a character: "é"
    // is 0xC3 0xA9, the second byte matches, and n becomes 2.
    while (offset + n < source.size() && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80)
        ++n;
    return {p, n};
}

// Gives the word as written in a tag, or "" for None and anything else that is not listed.
std::string_view statementName(Statement s) {
    switch (s) {
    case Statement::If:
        return "if";
    case Statement::Elif:
        return "elif";
    case Statement::Else:
        return "else";
    case Statement::Endif:
        return "endif";
    case Statement::For:
        return "for";
    case Statement::Endfor:
        return "endfor";
    default:
        return "";
    }
}

// Nothing inside is escaped, so a token that is itself a double quote prints as three in a row.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string malformedTag(const ParseError& e, std::string_view source) {
    const std::string_view token = tokenAt(source, e.offset);
    switch (e.statement) {
    case Statement::For:
        return "malformed for: write {% for NAME in LIST %} (NAME may not be loop, in, not, and, or)";
    case Statement::Else:
    case Statement::Endif:
    case Statement::Endfor:
        return quoted(statementName(e.statement)) + " takes nothing after it, but " + quoted(token) + " follows";
    default:
        // The token is empty when the offset is at the end of the source, so that test must come
        // before token[0]. A tag starting with "5" gets this message, while one starting with
        // "while" is named as an unknown statement below.
        if (token.empty() || !TagLexer::isNameStart(token[0])) {
            return "a {% %} tag must begin with if, elif, else, endif, for or endfor";
        }
        return "unknown statement " + quoted(token) + ": the statements are if, elif, else, endif, for and endfor";
    }
}

std::string unexpectedTag(const ParseError& e) {
    const std::string word = quoted(statementName(e.statement));
    const bool closesFor = e.statement == Statement::Endfor;
    // Nothing is open at all. The tests that follow rely on this one and look only at what kind
    // the innermost block is.
    if (e.innermost == Statement::None) return word + (closesFor ? " has no open for loop to close" : " has no open if");
    // An else is let past because a for loop may have one. If it is unexpected here, it must be a
    // second else, which the last line reports.
    if (e.innermost == Statement::For && !closesFor && e.statement != Statement::Else) {
        return word + " inside a for loop: close the loop with {% endfor %} first";
    }
    if (e.innermost == Statement::If && closesFor) return word + " inside an if: close the if with {% endif %} first";
    // What is left is an else or elif after the block's own else. In {% if a %}{% else %}{% elif b
    // %} the innermost block is an if and the tag is not endfor, so no earlier test matches.
    return word + " after the else of this block: else comes last";
}

std::string expressionMessage(const ParseError& e, std::string_view source) {
    const std::string_view token = tokenAt(source, e.offset);
    // Tested before the token is quoted, or "{{ a + }}" would be reported as an unexpected "}".
    // The offset may equal the size of the source, where substr gives "", but must not exceed it,
    // because substr would throw.
    const bool atClose = source.substr(e.offset, 2) == "}}" || source.substr(e.offset, 2) == "%}";
    if (atClose) return "the expression is incomplete: it ends here";
    return "unexpected " + quoted(token) + " in the expression";
}

std::string filterArguments(const ParseError& e, std::string_view source) {
    // The offset stands either at the filter's name or at the comma before a second argument, and
    // the token found there tells which message applies.
    const std::string_view name = tokenAt(source, e.offset);
    if (name == "join" || name == "default") return "filter " + quoted(name) + " takes exactly one argument";
    if (name == ",") return "a filter takes at most one argument";
    return "filter " + quoted(name) + " takes no argument";
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Folds ASCII letters only; all other bytes must be equal.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// " (did you mean "Name"?)" when one of `names` differs from `name` only in case.
std::string suggestion(std::string_view name, const std::vector<std::string_view>& names) {
    // The first match wins, so the order of the list matters: nameWarning puts the names of the
    // enclosing scope before the globals.
    for (std::string_view n : names) {
        if (sameIgnoringCase(n, name)) return "; did you mean " + quoted(n) + "?";
    }
    return "";
}

std::string joined(const std::vector<std::string_view>& names) {
    std::string s;
    for (std::string_view n : names)
        s += (s.empty() ? "" : ", ") + std::string(n);
    return s;
}

// The warning for name use `u`, or nothing when the data has the name.
bool nameWarning(const NameUse& u, const DataNames& data, Diagnostic& d) {
    // `d` is filled in before it is known whether a warning is due, so the caller may use it only
    // when the result is true.
    d.severity = Diagnostic::Severity::Warning;
    d.offset = u.offset;
    // Built up front but added last, so that what is wrong with the name is read before what it
    // leads to.
    Note cut{u.offset, false, "rendering stops here once it reaches this, and the rest of the page is not sent"};
    if (u.kind == NameUse::Kind::Global) {
        if (contains(data.globals, u.name)) return false;
        if (u.name == "loop") {
            d.message = "\"loop\" is bound only inside a for loop";
        } else {
            std::vector<std::string_view> bound(u.scope.begin(), u.scope.end());
            // A scope with names in it means the use is inside a for loop, where "loop" is bound
            // as well.
            if (!u.scope.empty()) bound.push_back("loop");
            bound.insert(bound.end(), data.globals.begin(), data.globals.end());
            // With a global "title", a use of "Title" gives: "Title" is not bound here; did you
            // mean "title"?
            d.message = quoted(u.name) + " is not bound here" + suggestion(u.name, bound);
            d.notes.push_back({u.offset, false, "the names bound here are: " + joined(bound)});
        }
    } else if (u.kind == NameUse::Kind::Field) {
        // The fields form one list for all records, so a field that exists on another kind of
        // record is not reported.
        if (contains(data.fields, u.name)) return false;
        d.message = "a record has no field " + quoted(u.name) + suggestion(u.name, data.fields);
        d.notes.push_back({u.offset, false, "the fields of a record are: " + joined(data.fields)});
    } else {
        // No lookup is made for this kind, so every use that is traced as one gives a warning.
        d.message = "\"loop\" has no field " + quoted(u.name);
        d.notes.push_back({u.offset, false, "its fields are: " + std::string(kLoopFields)});
    }
    d.notes.push_back(std::move(cut));
    return true;
}

// Whether `u` is the field of `prev`, an unbound `loop`.
bool followsUnboundLoop(const NameUse& prev, const NameUse& u, std::string_view source, const DataNames& data) {
    if (prev.kind != NameUse::Kind::Global || prev.name != "loop" || contains(data.globals, "loop")) return false;
    // The 4 is the length of "loop". Requiring `u` to start after it also keeps the subtraction
    // below from wrapping around.
    if (u.kind != NameUse::Kind::Field || u.offset < prev.offset + 4) return false;
    const std::string_view between = source.substr(prev.offset + 4, u.offset - prev.offset - 4);
    // Only spaces and dots may stand between the two. For "loop . index" the offsets are 0 and 7
    // and the text between is " . ", which passes; a "|" between them would not.
    return between.find_first_not_of(" \t\r\n\f.") == std::string_view::npos;
}

// Notes for each way through the block that refused, where the arms' ends are known.
void endNotes(const TracedRefusal& at, const ParseTrace& pt, const Template& t, Diagnostic& d) {
    const Refusal r = at.refusal;
    // at.node is used as an index without a check here, so the refusal must belong to a real
    // block.
    const size_t blockAt = pt.nodeAt[at.node];
    // For this refusal the two ends are not arms: the first is the state on entering the body, the
    // second the state after one pass over it.
    if (r == Refusal::LoopUnstable && at.ends.size() == 2) {
        // If the trace has no end for this node, the second note falls back to the start of the
        // block.
        size_t endAt = blockAt;
        for (const auto& [node, offset] : pt.endAt)
            endAt = node == at.node ? offset : endAt;
        d.notes.push_back({blockAt, false, "the body starts " + describePlace(at.ends[0])});
        d.notes.push_back({endAt, true, "a pass over it ends " + describePlace(at.ends[1])});
        return;
    }
    std::vector<size_t> arms;
    for (const auto& [node, offset] : pt.armAt) {
        if (node == at.node) arms.push_back(offset);
    }
    const bool isFor = t.nodes()[at.node].kind == Node::Kind::For;
    // The notes can name an arm only if the numbers agree. A for loop has two ends, body and else;
    // an if has one per arm, plus one more when it has no else. With an if and an elif there are 2
    // arms and 3 ends, and the third is the way past both. Any other count gets the general
    // wording.
    const bool perArm = isFor ? at.ends.size() == 2 : at.ends.size() == arms.size() || at.ends.size() == arms.size() + 1;
    for (size_t k = 0; k < at.ends.size(); ++k) {
        const std::string where = describePlace(at.ends[k]);
        if (!perArm) {
            d.notes.push_back({blockAt, false, "one way through it ends " + where});
        } else if (isFor) {
            d.notes.push_back({blockAt, false, (k == 0 ? "the loop body ends " : "its else part ends ") + where});
        } else if (k < arms.size()) {
            d.notes.push_back({arms[k], true, "this arm ends " + where});
        } else {
            d.notes.push_back({blockAt, false, "with no else, the page goes on from before the if, " + where});
        }
    }
}

Diagnostic refusalDiagnostic(const TracedRefusal& at, const ParseTrace& pt, const Template& t, std::string_view source) {
    const Refusal r = at.refusal;
    Diagnostic d;
    d.message = refusalMessage(r, at.at);
    if (r == Refusal::EndsInside) {
        // At the end of the last line rather than on an empty line after it.
        d.offset = source.size();
        // For "a\r\n" the size is 3 and the offset becomes 1, just after the "a". Left at 3, it
        // would point to an empty second line.
        if (source.ends_with('\n')) d.offset -= source.ends_with("\r\n") ? 2 : 1;
    } else if (r == Refusal::BranchesDiffer || r == Refusal::LoopUnstable) {
        // No single character is at fault when the ways through a block disagree, so the message
        // points to the block and endNotes explains each way.
        d.offset = pt.nodeAt[at.node];
        endNotes(at, pt, t, d);
    } else {
        d.offset = pt.sourceOffset(at.node, at.inNode);
        // The index is checked first, so a refusal whose node is past the end of the list is
        // described as text rather than as a value.
        const bool value = at.node < t.nodes().size() && t.nodes()[at.node].kind == Node::Kind::Print;
        // After <plaintext> the analysis is back in element text, which says nothing.
        if (r != Refusal::Unsupported || at.at.context.state != State::Text) {
            d.notes.push_back({d.offset, false, (value ? "the value stands " : "the analysis was ") + describePlace(at.at)});
        }
    }
    const std::string hint = refusalHint(r, at.at);
    if (!hint.empty()) d.notes.push_back({d.offset, false, hint});
    return d;
}

void appendLocation(std::string& out, std::string_view file, const LineColumn& lc, bool colour) {
    if (colour) out += "\033[1m";
    out += std::string(file) + ":" + std::to_string(lc.line) + ":" + std::to_string(lc.column) + ":";
    if (colour) out += "\033[0m";
}

// The line, then a caret under its column (tabs kept, so that it lines up).
void appendSourceLine(std::string& out, const LineColumn& lc, bool colour) {
    out += lc.text;
    out += "\n";
    size_t column = 1;
    for (size_t i = 0; i < lc.text.size() && column < lc.column; ++i) {
        const char c = lc.text[i];
        // Continuation bytes take no column, in step with lineColumn, or the caret would drift
        // right after each accented letter.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        out += c == '\t' ? '\t' : ' ';
        ++column;
    }
    // The column can lie beyond the text, because lineColumn counts a carriage return that it
    // leaves out of the text. For "ab\r\n" with the offset at the newline, the text reaches column
    // 3 and one more space brings the caret to 4.
    for (; column < lc.column; ++column)
        out += ' ';
    out += colour ? "\033[1;32m^\033[0m\n" : "^\n";
}

} // namespace

LineColumn lineColumn(std::string_view source, size_t offset) {
    // An offset past the end is treated as the end, so the loops below stay inside the source.
    offset = std::min(offset, source.size());
    LineColumn lc;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (source[i] == '\n') {
            ++lc.line;
            lineStart = i + 1;
        }
    }
    for (size_t i = lineStart; i < offset; ++i) {
        if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++lc.column;
    }
    size_t lineEnd = source.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = source.size();
    // A carriage return kept in the text would be printed with the line and disturb its display.
    if (lineEnd > lineStart && source[lineEnd - 1] == '\r') --lineEnd;
    lc.text = source.substr(lineStart, lineEnd - lineStart);
    return lc;
}

std::string parseMessage(const ParseError& e, std::string_view source) {
    switch (e.status) {
    case ParseStatus::Ok:
        break;
    case ParseStatus::UnclosedTag:
        // One status serves both kinds of tag, so the opening characters are read back from the
        // source to name the right closer.
        return source.substr(e.tagAt, 2) == "{{" ? "\"{{\" is never closed: \"}}\" is missing"
                                                 : "\"{%\" is never closed: \"%}\" is missing";
    case ParseStatus::UnclosedComment:
        return "\"{#\" is never closed: \"#}\" is missing";
    case ParseStatus::MalformedTag:
        return malformedTag(e, source);
    case ParseStatus::MalformedExpression:
        return expressionMessage(e, source);
    case ParseStatus::BadLiteral:
        // Two failures share this status. An offset at a backslash means a bad escape, and
        // anything else is taken as an integer that does not fit.
        return source.substr(e.offset, 1) == "\\" ? "unknown escape in a string: the escapes are \\\" \\\\ \\n and \\t"
                                                  : "integer out of range: integers are within 64 bits";
    case ParseStatus::UnknownFilter:
        return "unknown filter " + quoted(tokenAt(source, e.offset)) + ": the filters are " + std::string(kFilters);
    case ParseStatus::FilterArguments:
        return filterArguments(e, source);
    case ParseStatus::UnexpectedTag:
        return unexpectedTag(e);
    case ParseStatus::UnclosedBlock:
        return e.statement == Statement::If ? "this if is never closed: {% endif %} is missing"
                                            : "this for loop is never closed: {% endfor %} is missing";
    case ParseStatus::TooDeep:
        // The 64 is only wording here and has to follow the parser's own limit if that changes.
        return "nested too deeply: blocks and expressions nest at most 64 deep";
    }
    return "does not parse";
}

std::vector<Diagnostic> checkTemplate(std::string_view source, const DataNames& data) {
    std::vector<Diagnostic> out;
    ParseTrace pt;
    Template t;
    // If parsing fails, only its errors are reported, possibly several. The escaping analysis and
    // the name warnings wait until the template parses, since they work on the finished tree.
    if (parse(source, t, nullptr, &pt) != ParseStatus::Ok) {
        for (const ParseError& e : pt.errors) {
            Diagnostic& d = out.emplace_back();
            d.offset = e.offset;
            d.message = parseMessage(e, source);
            // Points to a second place in the source, the block that the tag clashes with, so its
            // line is shown too. When nothing is open there is no such place.
            if (e.status == ParseStatus::UnexpectedTag && e.innermost != Statement::None) {
                d.notes.push_back({e.innermostAt, true, "the innermost open block begins here"});
            }
        }
    } else {
        AnalysisTrace at;
        // The refusals are read from the trace, so the call's own result is not needed.
        analyse(t, {}, &at);
        for (const TracedRefusal& r : at.refusals)
            out.push_back(refusalDiagnostic(r, pt, t, source));
        for (size_t i = 0; i < pt.names.size(); ++i) {
            // `loop.index` outside a loop: the warning about `loop` says it all.
            if (i > 0 && followsUnboundLoop(pt.names[i - 1], pt.names[i], source, data)) continue;
            Diagnostic d;
            if (nameWarning(pt.names[i], data, d)) out.push_back(std::move(d));
        }
    }
    // Puts the findings in reading order. The sort is stable, so at equal offsets a refusal stays
    // ahead of a name warning and names keep the order in which they were traced.
    std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) { return a.offset < b.offset; });
    return out;
}

// The result has the location, severity and message on one line, then the source line with its
// caret, then the notes. Each piece ends in a newline, so several diagnostics can be joined as
// they are.
std::string formatDiagnostic(std::string_view file, std::string_view source, const Diagnostic& d, bool colour) {
    std::string out;
    const LineColumn lc = lineColumn(source, d.offset);
    appendLocation(out, file, lc, colour);
    const bool error = d.severity == Diagnostic::Severity::Error;
    if (colour) out += error ? " \033[1;31merror:\033[0m " : " \033[1;35mwarning:\033[0m ";
    if (!colour) out += error ? " error: " : " warning: ";
    out += d.message + "\n";
    appendSourceLine(out, lc, colour);
    for (const Note& n : d.notes) {
        const LineColumn nl = lineColumn(source, n.offset);
        appendLocation(out, file, nl, colour);
        out += colour ? " \033[1;36mnote:\033[0m " : " note: ";
        out += n.text + "\n";
        // Notes at the same place as the message leave this off, so the same source line is not
        // printed again.
        if (n.showSource) appendSourceLine(out, nl, colour);
    }
    return out;
}

} // namespace tmpl
