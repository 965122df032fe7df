// File: escaper.h
//
// The escapers, one per context the analysis distinguishes, and
// escapeValue, which applies the ones an Escaping names: first the inner
// escaper (JavaScript, CSS, URL, srcset), then the HTML one for attribute
// values and element text. Each appends to `out` and never fails except
// where a value cannot be printed (a record outside JavaScript).
//
// The marker word kMarker replaces what is refused: "#valeurBloquee" for a
// URL with a scheme other than http, https or mailto, "valeurBloquee" for
// an unsafe CSS value, a bad srcset descriptor, or an empty unquoted
// attribute value.
#pragma once

#include <string>
#include <string_view>

#include "tmpl/template.h"
#include "tmpl/value.h"

namespace tmpl {

inline constexpr std::string_view kMarker = "valeurBloquee";

// Element text and quoted attribute values: " & ' + < > and NUL.
void escapeHtml(std::string_view s, std::string& out);
// escapeHtml into raw memory: writes at `dst`, which must have room for
// kHtmlMaxGrowth * s.size() + kHtmlSlack bytes, and returns the end of what
// it wrote. Bytes past that end, within the room, may have been written.
inline constexpr size_t kHtmlMaxGrowth = 5;
inline constexpr size_t kHtmlSlack = 16;
char* escapeHtmlTo(std::string_view s, char* dst);
// Unquoted attribute values: escapeHtml plus tab, LF, FF, CR, space, = and `.
void escapeHtmlUnquoted(std::string_view s, std::string& out);
// Inside a JavaScript string, template or regexp: the result is also valid JSON string content.
void escapeJsString(std::string_view s, std::string& out);
void escapeJsRegexp(std::string_view s, std::string& out);
// A JavaScript (and JSON) literal for `v`. Returns false for data nested
// deeper than the limit.
bool jsLiteral(const Value& v, std::string& out);
// The CSS filter: `s` itself when it is made only of harmless characters, else the marker.
void filterCss(std::string_view s, std::string& out);
void escapeCss(std::string_view s, std::string& out);
// True when `s`, stripped as the URL parser strips it, has no scheme or
// has http, https or mailto. `stripped` receives the stripped text.
bool urlAllowed(std::string_view s, std::string& stripped);
// Percent-encodes what is neither reserved nor unreserved nor a valid %XX.
void normalizeUrl(std::string_view s, std::string& out);
// True when the URL rules for a value that starts a URL keep `s` exactly as
// it is: not empty, every byte one a URL keeps, and no scheme or an allowed
// one. Its escaped form is then escapeHtml(s).
bool urlStartKeptAsIs(std::string_view s);
// Percent-encodes every byte but ALPHA DIGIT - . _ ~.
void escapeUrlQuery(std::string_view s, std::string& out);
// A whole srcset list, each URL checked and normalized; the marker URL when any part is bad.
void escapeSrcset(std::string_view s, std::string& out);

// Appends `v` escaped as `esc` says. Returns false when `v` cannot be
// printed there; `out` may then hold part of it.
bool escapeValue(const Value& v, const Escaping& esc, std::string& out);

} // namespace tmpl
