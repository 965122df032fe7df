// File: escaper.h
//
// The escapers, one per context the analysis distinguishes, and
// escapeValue, which applies the ones an Escaping names: first the inner
// escaper (JavaScript, CSS, URL, srcset), then the HTML one for attribute
// values and element text. Each appends to `out` and never fails except
// where a value cannot be printed (a record outside JavaScript). None reads
// outside the text it is given.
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

constexpr bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Element text and quoted attribute values: " & ' + < > and NUL.
void escapeHtml(std::string_view s, std::string& out);
// escapeHtml into raw memory: writes at `dst`, which must have room for
// kHtmlMaxGrowth * s.size() + kHtmlSlack bytes, and returns the end of what
// it wrote.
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
// The URL rules for `part`: a start is stripped and must have no scheme
// or an allowed one (else the marker fragment), then it and a path are
// normalized; a query is percent-encoded.
void escapeUrlPart(std::string_view s, Escaping::UrlPart part, std::string& out);
// A whole srcset list, each URL checked and normalized; the marker URL when any part is bad.
void escapeSrcset(std::string_view s, std::string& out);
// A URL inside a srcset candidate: commas and whitespace percent-encoded,
// so they cannot split it.
void encodeSrcsetUrl(std::string_view url, std::string& out);
// A srcset descriptor: a valid non-negative integer followed by `w`, or a
// valid floating-point number followed by `x`.
bool validSrcsetDescriptor(std::string_view d);

// True when the inner escaper of `esc` writes the string `s` exactly as it
// is, with no marker for it: the escaped form of `s` is then what the outer
// escaper makes of `s` alone. Element text always; a value that starts a URL
// when urlStartKeptAsIs(s) and it stands in no CSS or srcset.
inline bool innerKeepsAsIs(const Escaping& esc, std::string_view s) {
    if (s.empty() && esc.markerIfEmpty) return false;
    if (esc.inner == Escaping::Inner::Text) return true;
    return esc.inner == Escaping::Inner::Url && esc.urlPart == Escaping::UrlPart::Start && esc.urlWrap == Escaping::UrlWrap::None &&
           urlStartKeptAsIs(s);
}

// Appends `v` escaped as `esc` says. Returns false when `v` cannot be
// printed there; `out` may then hold part of it.
bool escapeValue(const Value& v, const Escaping& esc, std::string& out);

} // namespace tmpl
