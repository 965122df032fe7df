// How names decide contexts: which elements have raw or RCDATA content,
// which attributes hold URLs, script, style or srcset, and which script
// types run as JavaScript or JSON ("prepare the script element").
#include <initializer_list>
#include <string>
#include <string_view>

#include "tmpl/scanner.h"

namespace tmpl {
namespace {


// Exact, case-sensitive comparison, so both the word and the listed names have to be in lower
// case. The lists are short literals, and a linear scan is enough.
bool isOneOf(std::string_view w, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set) {
        if (s == w) return true;
    }
    return false;
}

// A JavaScript MIME type essence (MIME Sniffing Standard), lower-cased.
bool isJsMime(std::string_view t) {
    // The whole string must match, parameters included: "text/javascript" passes,
    // "text/javascript;charset=utf-8" does not. classifyScriptLanguage() also relies on this list,
    // after putting "text/" before the language name.
    return isOneOf(t, {"application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
                       "text/ecmascript", "text/javascript", "text/javascript1.0", "text/javascript1.1", "text/javascript1.2",
                       "text/javascript1.3", "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
                       "text/x-ecmascript", "text/x-javascript"});
}

// The plain attributes most pages use, decided at once.
bool isCommonPlain(std::string_view n) {
    // Switching on the length leaves at most four comparisons per name. A name listed here skips
    // every later test in classifyAttribute(), so it must be one that could never be a handler,
    // URL, style or srcset.
    switch (n.size()) {
    case 2:
        return n == "id";
    case 3:
        return n == "alt" || n == "rel";
    case 4:
        return n == "name" || n == "lang" || n == "role" || n == "type";
    case 5:
        return n == "class" || n == "title" || n == "width";
    case 6:
        return n == "height";
    case 7:
        return n == "content" || n == "charset";
    default:
        return false;
    }
}

} // namespace

// Maps a lower-cased tag name to the element whose content needs its own tokenizer state.
// Everything else is Other, whose content is ordinary markup.
Element classifyElement(std::string_view name, bool overflow) {
    // An overflowing name was cut at kTokMax (40) characters. The longest name below has nine, so
    // the full name cannot be one of them.
    if (overflow) return Element::Other;
    // By length first: most names match none.
    switch (name.size()) {
    case 3:
        if (name == "xmp") return Element::Xmp;
        break;
    case 5:
        if (name == "style") return Element::Style;
        if (name == "title") return Element::Title;
        break;
    case 6:
        if (name == "script") return Element::Script;
        if (name == "iframe") return Element::Iframe;
        break;
    case 7:
        if (name == "noembed") return Element::Noembed;
        break;
    case 8:
        if (name == "textarea") return Element::Textarea;
        if (name == "noframes") return Element::Noframes;
        if (name == "noscript") return Element::Noscript;
        break;
    case 9:
        if (name == "plaintext") return Element::Plaintext;
        break;
    default:
        break;
    }
    return Element::Other;
}

// The reverse of classifyElement(), except that Other and Plaintext give an empty name.
// Scanner::endTagChar() compares lower-cased input with this text letter by letter, so the
// spellings must stay in lower case. The views point at string literals and never dangle.
std::string_view elementName(Element e) {
    switch (e) {
    case Element::Script:
        return "script";
    case Element::Style:
        return "style";
    case Element::Title:
        return "title";
    case Element::Textarea:
        return "textarea";
    case Element::Xmp:
        return "xmp";
    case Element::Iframe:
        return "iframe";
    case Element::Noembed:
        return "noembed";
    case Element::Noframes:
        return "noframes";
    case Element::Noscript:
        return "noscript";
    default:
        return "";
    }
}

// The order of the tests matters: the first match wins, from the exact cases down to a guess by
// substring. Doubtful names lean towards the stricter kinds, since a wrong Plain would leave a URL
// or script value without its own escaping.
AttrKind classifyAttribute(std::string_view name, bool overflow, Element e) {
    // Only the start of the name is known, so its kind cannot be judged. Scanner::value() refuses
    // a value in a Refused attribute.
    if (overflow) return AttrKind::Refused;
    // Must come before isCommonPlain(), which lists "type" and would make it Plain on a script
    // element too.
    if (e == Element::Script && name == "type") return AttrKind::ScriptType;
    if (e == Element::Script && name == "language") return AttrKind::ScriptLanguage;
    if (isCommonPlain(name)) return AttrKind::Plain;
    if (name == "href" || name == "src") return AttrKind::Url;
    // From here on, `n` is the name without its "data-" or namespace prefix: "data-href" and
    // "xlink:href" both become "href" and are judged alike.
    std::string_view n = name;
    if (n.starts_with("data-")) {
        n.remove_prefix(5);
    } else {
        // Names are short: a plain loop beats a library search.
        for (size_t i = 0; i < n.size(); ++i) {
            // Only the first colon counts, and only for names without "data-". "data-x:href" stays
            // "x:href" and is still found to be a URL by the substring scan below.
            if (n[i] == ':') {
                n.remove_prefix(i + 1);
                break;
            }
        }
    }
    // Any name starting with "on" counts as an event handler, known or not. After the prefix is
    // removed this also takes in "data-only", which is read as script.
    if (n.starts_with("on")) return AttrKind::Js;
    // The value of srcdoc is a whole HTML document, which no single escaping here fits. The test
    // has to precede the scan below, where the "src" in the name would make it a URL.
    if (name == "srcdoc" || n == "srcdoc") return AttrKind::Refused;
    // The named attributes, by length: style, srcset, the URL attributes,
    // and the two plain names that would otherwise read as URLs.
    switch (n.size()) {
    case 3:
        if (n == "src") return AttrKind::Url;
        break;
    case 4:
        if (isOneOf(n, {"href", "cite", "data", "icon", "ping"})) return AttrKind::Url;
        break;
    case 5:
        if (n == "style") return AttrKind::Css;
        if (n == "xmlns") return AttrKind::Url;
        break;
    case 6:
        // Returns before the scan, which would see "src" and treat a list of candidates as a
        // single URL; "imagesrcset" below depends on the same order.
        if (n == "srcset") return AttrKind::Srcset;
        if (isOneOf(n, {"action", "poster", "usemap", "lowsrc", "dynsrc", "itemid"})) return AttrKind::Url;
        break;
    case 7:
        if (isOneOf(n, {"classid", "archive", "profile"})) return AttrKind::Url;
        // Holds a language code, but contains "src"; "hreflang" likewise contains "href". Both
        // must be settled before the scan.
        if (n == "srclang") return AttrKind::Plain;
        break;
    case 8:
        if (isOneOf(n, {"codebase", "longdesc", "manifest", "itemtype"})) return AttrKind::Url;
        if (n == "hreflang") return AttrKind::Plain;
        break;
    case 10:
        if (n == "formaction" || n == "background") return AttrKind::Url;
        break;
    case 11:
        if (n == "imagesrcset") return AttrKind::Srcset;
        break;
    default:
        break;
    }
    // Any other name holding "src", "href", "uri" or "url" is taken for a URL.
    for (size_t i = 0; i + 3 <= n.size(); ++i) {
        char c0 = n[i], c1 = n[i + 1], c2 = n[i + 2];
        if (c0 == 's' && c1 == 'r' && c2 == 'c') return AttrKind::Url;
        if (c0 == 'u' && c1 == 'r' && (c2 == 'i' || c2 == 'l')) return AttrKind::Url;
        if (c0 == 'h' && c1 == 'r' && c2 == 'e' && i + 4 <= n.size() && n[i + 3] == 'f') return AttrKind::Url;
    }
    return AttrKind::Plain;
}

// Expects the type already lower-cased and without leading spaces, as Scanner::innerChar()
// collects it. The result decides whether the content is lexed as JavaScript, treated as JSON or
// left as a data block.
ScriptKind classifyScriptType(std::string_view t, bool overflow) {
    // Besides a type that is too long, innerChar() sets the overflow flag for a non-ASCII
    // character. Neither can be a type listed below.
    if (overflow) return ScriptKind::Data;
    // The JavaScript test takes the whole string, before any parameters are cut off:
    // "text/javascript;charset=utf-8" fails here, is not JSON either, and ends as Data.
    if (t.empty() || isJsMime(t) || t == "module") return ScriptKind::Js;
    if (t == "importmap" || t == "speculationrules") return ScriptKind::Json;
    // Without a ";" find() returns npos and substr() keeps the whole string. "application/ld+json
    // ; x" is cut to "application/ld+json " and then loses its trailing space.
    std::string_view essence = t.substr(0, t.find(';'));
    // The emptiness test comes first because back() on an empty view is undefined; a type of ";x"
    // gets here with nothing left.
    while (!essence.empty() && isHtmlSpace(essence.back()))
        essence.remove_suffix(1);
    // A "+json" suffix counts only in something shaped like a MIME type: "application/ld+json" is
    // JSON, a bare "foo+json" is data.
    if (essence == "application/json" || essence == "text/json" ||
        (essence.find('/') != std::string_view::npos && essence.ends_with("+json"))) {
        return ScriptKind::Json;
    }
    return ScriptKind::Data;
}

// The old `language` attribute names a subtype, so it is judged as "text/" plus its value:
// "javascript1.2" is JavaScript, "vbscript" is data. "module" has no special meaning here and
// becomes data as well.
ScriptKind classifyScriptLanguage(std::string_view language, bool overflow) {
    if (overflow) return ScriptKind::Data;
    if (language.empty()) return ScriptKind::Js;
    std::string t = "text/";
    t.append(language);
    return isJsMime(t) ? ScriptKind::Js : ScriptKind::Data;
}

} // namespace tmpl
