// How names decide contexts: which elements have raw or RCDATA content,
// which attributes hold URLs, script, style or srcset, and which script
// types run as JavaScript or JSON ("prepare the script element").
#include <initializer_list>
#include <string>
#include <string_view>

#include "tmpl/scanner.h"

namespace tmpl {
namespace {

bool isHtmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isOneOf(std::string_view w, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set) {
        if (s == w) return true;
    }
    return false;
}

// A JavaScript MIME type essence (MIME Sniffing Standard), lower-cased.
bool isJsMime(std::string_view t) {
    return isOneOf(t, {"application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
                       "text/ecmascript", "text/javascript", "text/javascript1.0", "text/javascript1.1", "text/javascript1.2",
                       "text/javascript1.3", "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript",
                       "text/x-ecmascript", "text/x-javascript"});
}

} // namespace

Element classifyElement(std::string_view name, bool overflow) {
    if (overflow) return Element::Other;
    static constexpr struct {
        std::string_view name;
        Element e;
    } kElements[] = {
        {"script", Element::Script},       {"style", Element::Style},       {"title", Element::Title},
        {"textarea", Element::Textarea},   {"xmp", Element::Xmp},           {"iframe", Element::Iframe},
        {"noembed", Element::Noembed},     {"noframes", Element::Noframes}, {"noscript", Element::Noscript},
        {"plaintext", Element::Plaintext},
    };
    for (const auto& k : kElements) {
        if (k.name == name) return k.e;
    }
    return Element::Other;
}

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

AttrKind classifyAttribute(std::string_view name, bool overflow, Element e) {
    if (overflow) return AttrKind::Refused;
    if (e == Element::Script && name == "type") return AttrKind::ScriptType;
    if (e == Element::Script && name == "language") return AttrKind::ScriptLanguage;
    std::string_view n = name;
    if (n.starts_with("data-")) {
        n.remove_prefix(5);
    } else if (size_t colon = n.find(':'); colon != std::string_view::npos) {
        n.remove_prefix(colon + 1);
    }
    if (n.starts_with("on")) return AttrKind::Js;
    // The names most pages use, decided at once.
    if (n == "class" || n == "id" || n == "alt" || n == "title" || n == "width" || n == "height" || n == "rel" || n == "name" ||
        n == "content" || n == "lang" || n == "role" || n == "type" || n == "charset") {
        return AttrKind::Plain;
    }
    if (name == "srcdoc" || n == "srcdoc") return AttrKind::Refused;
    if (n == "style") return AttrKind::Css;
    if (n == "srcset" || n == "imagesrcset") return AttrKind::Srcset;
    if (isOneOf(n, {"href",     "src",     "action",   "formaction", "cite",     "data", "poster", "background",
                    "codebase", "classid", "longdesc", "usemap",     "manifest", "icon", "lowsrc", "dynsrc",
                    "archive",  "ping",    "profile",  "itemtype",   "itemid",   "xmlns"})) {
        return AttrKind::Url;
    }
    if (n == "srclang" || n == "hreflang") return AttrKind::Plain;
    for (size_t i = 0; i + 3 <= n.size(); ++i) {
        std::string_view at = n.substr(i);
        if (at.starts_with("src") || at.starts_with("href") || at.starts_with("uri") || at.starts_with("url")) {
            return AttrKind::Url;
        }
    }
    return AttrKind::Plain;
}

ScriptKind classifyScriptType(std::string_view t, bool overflow) {
    if (overflow) return ScriptKind::Data;
    if (t.empty() || isJsMime(t) || t == "module") return ScriptKind::Js;
    if (t == "importmap" || t == "speculationrules") return ScriptKind::Json;
    std::string_view essence = t.substr(0, t.find(';'));
    while (!essence.empty() && isHtmlSpace(static_cast<unsigned char>(essence.back())))
        essence.remove_suffix(1);
    if (essence == "application/json" || essence == "text/json" ||
        (essence.find('/') != std::string_view::npos && essence.ends_with("+json"))) {
        return ScriptKind::Json;
    }
    return ScriptKind::Data;
}

ScriptKind classifyScriptLanguage(std::string_view language, bool overflow) {
    if (overflow) return ScriptKind::Data;
    if (language.empty()) return ScriptKind::Js;
    std::string t = "text/";
    t.append(language);
    return isJsMime(t) ? ScriptKind::Js : ScriptKind::Data;
}

} // namespace tmpl
