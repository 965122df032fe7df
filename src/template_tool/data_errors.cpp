/*
 * Finds where a refused data file goes wrong, trying the broadest cause first. A pass over all
 * tokens looks for syntax errors; then the top-level array is walked element by element, and each
 * object is decoded on its own as a record. The later steps rely on the first having found
 * well-formed JSON, and the first cause found is the one returned.
 */
#include "template_tool/data_errors.h"

#include <string>

#include "json/reader.h"
#include "server/artist.h"

namespace template_tool {
namespace {

std::string readErrorText(json::ReadError e) {
    switch (e) {
    case json::ReadError::EmptyInput:
        return "the data file holds no JSON value";
    case json::ReadError::UnexpectedEnd:
        return "the data file ends inside its JSON value";
    case json::ReadError::Syntax:
        return "JSON syntax error";
    case json::ReadError::TooDeep:
        return "arrays and objects nested more than 10000 deep";
    case json::ReadError::TrailingData:
        return "something other than whitespace follows the JSON value";
    default:
        return "the data file cannot be read as JSON";
    }
}

tmpl::Diagnostic at(size_t offset, std::string message, std::string note = {}) {
    tmpl::Diagnostic d;
    d.offset = offset;
    d.message = std::move(message);
    if (!note.empty()) d.notes.push_back({offset, false, std::move(note)});
    return d;
}

// The first byte of the next value after `from`: JSON whitespace and a comma skipped.
size_t valueStart(std::string_view data, size_t from) {
    while (from < data.size() && (data[from] == ' ' || data[from] == '\t' || data[from] == '\r' || data[from] == '\n' ||
                                  data[from] == ','))
        ++from;
    return from;
}

// The syntax of the whole file: where the reader stopped, if it did.
bool syntaxError(std::string_view data, tmpl::Diagnostic& d) {
    json::Reader rd(data);
    json::Token t = rd.next();
    while (t != json::Token::End && t != json::Token::Error)
        t = rd.next();
    // Reaching End is not enough: finish() must accept the input too, and its refusal is reported
    // through rd.error() in the same way.
    if (t != json::Token::Error && rd.finish()) return false;
    // Input that ends too early is marked at its very end; other errors are marked where the
    // reader stopped.
    const size_t offset = rd.error() == json::ReadError::UnexpectedEnd ? data.size() : rd.consumed();
    d = at(offset, readErrorText(rd.error()),
           rd.error() == json::ReadError::Syntax && offset == 0 && data.starts_with("\xEF\xBB\xBF")
               ? "a byte-order mark is not allowed before the value"
               : "");
    return true;
}

constexpr const char* kKinds =
    "each member must be of its field's kind: integers for id and creationDate, a list of strings for members, "
    "strings for the others";

} // namespace

tmpl::Diagnostic explainDataRefusal(std::string_view data) {
    tmpl::Diagnostic d;
    if (syntaxError(data, d)) return d;
    json::Reader rd(data);
    const json::Token top = rd.next();
    if (top != json::Token::BeginArray) {
        return at(valueStart(data, 0), "the data file must hold an array of artist records, or null");
    }
    for (size_t index = 0;; ++index) {
        // Taken before next(), which moves the reader past the start of the value.
        const size_t start = valueStart(data, static_cast<size_t>(rd.consumed()));
        const json::Token t = rd.next();
        if (t == json::Token::EndArray || t == json::Token::Error) break;
        // A null element is accepted but still counted, so in "[null, 5]" the 5 is reported as
        // element 2.
        if (t == json::Token::Null) continue;
        if (t != json::Token::BeginObject) {
            return at(start, "element " + std::to_string(index + 1) + " of the array is neither an object nor null");
        }
        // A second reader decodes the record from its opening brace, while rd stays just inside
        // the object; skipContainer() below then takes rd past its end.
        json::Reader record(data.substr(start));
        server::Artist artist;
        if (!server::decodeArtistValue(record, artist)) {
            return at(start, "record " + std::to_string(index + 1) + " has a member of the wrong kind", kKinds);
        }
        if (!rd.skipContainer()) break;
    }
    return at(0, "the data file is refused");
}

} // namespace template_tool
