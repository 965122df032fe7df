// Contexts of the escaping analysis in words, and what each refusal means
// for the author of the template.
#include "tmpl/context_names.h"

#include "tmpl/scanner.h"

namespace tmpl {
namespace {

// The tag in angle brackets, as the author would write it: "<a>", or "</a>" while an end tag is
// being read. The name comes from PlaceNames, because a Context keeps only the kind of element.
std::string tagOf(const Context& c, const PlaceNames& n) {
    if (n.tag.empty()) return "a tag";
    return (c.endTag ? "</" : "<") + n.tag + ">";
}

// Reads like "the href attribute of <a>", or "an attribute of <a>" when the name is not known.
std::string attributeOf(const Context& c, const PlaceNames& n) {
    const std::string attr = n.attr.empty() ? "an attribute" : "the " + n.attr + " attribute";
    return attr + " of " + tagOf(c, n);
}

// The phrase starts with "in", so that content() can put it first and valueInside() can put it
// after a comma. The switch has no default, which lets compilers warn when a new JsMode is not
// handled; the last return covers values outside the enum.
std::string javaScript(const Context& c) {
    switch (c.jsMode) {
    case JsMode::Expr:
        return "in JavaScript code";
    case JsMode::DqString:
        return "in a double-quoted JavaScript string";
    case JsMode::SqString:
        return "in a single-quoted JavaScript string";
    case JsMode::Template:
        return "in a JavaScript template literal";
    case JsMode::Regexp:
        return "in a JavaScript regular expression";
    case JsMode::LineComment:
        return "in a JavaScript line comment";
    case JsMode::BlockComment:
        return "in a JavaScript block comment";
    }
    return "in JavaScript";
}

// Where the meaning of a "/" is not known, after a comma; else empty.
std::string unknownSlash(const Context& c) {
    // The question arises only between tokens of code. In a string, template, regular expression
    // or comment a "/" starts no division, whatever `slash` holds.
    if (c.jsMode != JsMode::Expr || c.slash != Slash::Unknown) return "";
    return ", where a \"/\" could begin a division or a regular expression";
}

// Both kinds of string share one phrase, as do both kinds of comment. For the three modes inside a
// URL, callers add urlPart(); UrlBefore gets the url(...) phrase alone.
std::string css(const Context& c) {
    switch (c.cssMode) {
    case CssMode::Value:
        return "in CSS";
    case CssMode::DqString:
    case CssMode::SqString:
        return "in a CSS string";
    case CssMode::UrlBefore:
    case CssMode::UrlUnquoted:
        return "in a CSS url(...)";
    case CssMode::UrlDq:
    case CssMode::UrlSq:
        return "in the quoted URL of a CSS url(...)";
    case CssMode::LineComment:
    case CssMode::BlockComment:
        return "in a CSS comment";
    }
    return "in CSS";
}

// Serves URL attributes and CSS url(...) alike, since both keep their position in `urlPart`. The
// caller must know that a URL is being read: in other contexts the field says nothing.
std::string urlPart(const Context& c) {
    switch (c.urlPart) {
    case UrlPart::Start:
        return "at the start of the URL, where its scheme stands";
    case UrlPart::StartAfterValue:
        return "at the start of the URL, right after a value that may be its scheme";
    case UrlPart::Path:
        return "in the URL's path";
    case UrlPart::Query:
        return "in the URL's query or fragment";
    case UrlPart::ScriptScheme:
        return "in a URL whose scheme runs code (javascript:, vbscript: or data:)";
    case UrlPart::Unknown:
        return "in a URL whose part (scheme, path or query) differs between the ways here";
    }
    return "in a URL";
}

// What the lexer inside an attribute value reads, after a comma; empty for plain values.
std::string valueInside(const Context& c) {
    // Each piece brings its own leading comma, so the result can be appended to the attribute's
    // description whether or not it is empty.
    std::string s;
    switch (c.attr) {
    case AttrKind::Js:
        s = ", " + javaScript(c) + unknownSlash(c);
        break;
    case AttrKind::Css:
        s = ", " + css(c);
        // The URL part is meaningful only once the URL itself is being read, hence the three
        // modes. content() makes the same test for style elements, and the two should change
        // together.
        if (c.cssMode == CssMode::UrlUnquoted || c.cssMode == CssMode::UrlDq || c.cssMode == CssMode::UrlSq) {
            s += ", " + urlPart(c);
        }
        break;
    case AttrKind::Url:
        s = ", " + urlPart(c);
        break;
    case AttrKind::Srcset:
        // CandidateStart and CandidateUrl share a phrase: at both points the next characters
        // belong to a candidate's URL.
        s = c.srcset == SrcsetPart::Descriptor ? ", in a srcset descriptor" : ", in a srcset candidate URL";
        break;
    case AttrKind::Refused:
    case AttrKind::ScriptType:
    case AttrKind::ScriptLanguage:
        s = ", which says what kind of script the element holds";
        break;
    default:
        break;
    }
    // Added for every kind of attribute, because references are decoded before the inner lexer. A
    // plain value then gives just ", inside a character reference".
    if (c.ref != RefState::None) s += ", inside a character reference";
    return s;
}

// An unfinished "<" is mentioned because it explains a refusal: a template that ends here looks
// complete to its author, but the tokenizer is still waiting to see what the "<" opens.
std::string elementText(const Context& c) {
    switch (c.textLt) {
    case TextLt::None:
        return "in element text";
    case TextLt::Lt:
        return "in element text, after a \"<\" that may still open a tag";
    case TextLt::LtSlash:
        return "in element text, after a \"</\" that may still open an end tag";
    case TextLt::LtBang:
    case TextLt::LtBangDash:
        return "in element text, after a \"<!\" that may still open a comment";
    // Still State::Text, with only some letters of "doctype" read. Once the word is complete,
    // State::Doctype applies and describePlace() words it itself.
    case TextLt::Doctype:
        return "in element text, inside a \"<!doctype\" not yet complete";
    }
    return "in element text";
}

// For the four states whose content ends only at the element's own end tag. In these, `elem` names
// the open element until Scanner::closeContent() resets it.
std::string content(const Context& c) {
    const std::string element = "<" + std::string(elementName(c.elem)) + ">";
    std::string s;
    switch (c.state) {
    case State::Rcdata:
        s = "in the text of " + element;
        break;
    case State::RawText:
        // RawText covers two cases: a script whose type makes it a data block, and elements such
        // as xmp or iframe. Only the element tells them apart.
        s = c.elem == Element::Script ? "inside the data block " + element : "in the raw text of " + element;
        break;
    case State::Script:
        // The remark about "/" goes last, giving "in JavaScript code inside <script>, where a "/"
        // could begin ...".
        s = javaScript(c) + " inside " + element + unknownSlash(c);
        break;
    // Only State::Style arrives here, as describePlace() calls this function for four states and
    // the other three are handled above.
    default:
        s = css(c) + " inside " + element;
        if (c.cssMode == CssMode::UrlUnquoted || c.cssMode == CssMode::UrlDq || c.cssMode == CssMode::UrlSq) {
            s += ", " + urlPart(c);
        }
        break;
    }
    // Only "</" is reported. After a lone "<" the phrase stays as it is, though the match has
    // already begun.
    if (c.endMatch == EndTagMatch::LtSlash) s += ", after a \"</\" that may still close it";
    return s;
}

} // namespace

// Gives a phrase without a capital or full stop that fits after other words: refusalMessage() puts
// "the template ends " in front of it. A new phrase should begin with a preposition or adverb in
// the same way.
std::string describePlace(const Place& place) {
    const Context& c = place.context;
    const PlaceNames& n = place.names;
    switch (c.state) {
    case State::Text:
        return elementText(c);
    case State::Rcdata:
    case State::RawText:
    case State::Script:
    case State::Style:
        return content(c);
    case State::TagName:
        // The name itself is left out, since it is still being read and may be incomplete.
        return c.endTag ? "in the name of an end tag" : "in the name of a tag";
    case State::Tag:
        return "inside the " + tagOf(c, n) + " tag, between attributes";
    case State::AttrName:
        return "in the name of an attribute of " + tagOf(c, n);
    case State::BeforeValue:
        return "after the \"=\" of " + attributeOf(c, n) + ", before its value";
    case State::AttrValue: {
        // Indexed by the value of Delim, so the order must stay Double, Single, Unquoted as in the
        // enum.
        static constexpr const char* kDelims[] = {"double-quoted", "single-quoted", "unquoted"};
        return std::string("inside the ") + kDelims[static_cast<size_t>(c.delim)] + " value of " + attributeOf(c, n) +
               valueInside(c);
    }
    case State::HtmlComment:
        return "inside an HTML comment";
    case State::Doctype:
        return "inside a doctype";
    }
    return "somewhere the analysis cannot name";
}

// Says what is wrong, while refusalHint() says what to do about it; a new Refusal needs an entry
// in both. `at` affects only EndsInside and Unsupported, the rest have fixed texts.
std::string refusalMessage(Refusal r, const Place& at) {
    switch (r) {
    case Refusal::None:
        // Leaves the switch for the neutral "refused" at the end, which also covers values outside
        // the enum.
        break;
    case Refusal::ValueInMarkup:
        return "no value may stand here: it could make markup of its own";
    case Refusal::AmbiguousValue:
        return "no value may stand here: the text just before it is cut off, or the value could complete it";
    case Refusal::AmbiguousSlash:
        return "this \"/\" could begin a division or a regular expression: the analysis cannot tell which";
    case Refusal::UnclosedInner:
        return "a string, regular expression, template literal or comment is still open where this script, style "
               "sheet or attribute value ends";
    case Refusal::ScriptEscape:
        return "\"<!--\" would reach a script, where browsers read it as markup";
    case Refusal::BranchesDiffer:
        return "the ways through this block leave the page in different contexts";
    case Refusal::LoopUnstable:
        return "the body of this loop does not come back to the context it started in";
    case Refusal::EndsInside:
        return "the template ends " + describePlace(at);
    case Refusal::Unsupported:
        // In element text this refusal is taken to mean <plaintext>, whose content no end tag can
        // close. refusalHint() makes the same distinction, and the two must agree.
        return at.context.state == State::Text ? "<plaintext> cannot be made safe"
                                               : "the escaping analysis cannot follow the page here";
    case Refusal::TooComplex:
        return "the template is too large or too tangled for the escaping analysis";
    }
    return "refused";
}

// Advice for the author of the template, chosen by the refusal and, where one refusal has several
// causes, by the context. An empty string means there is none.
std::string refusalHint(Refusal r, const Place& at) {
    const Context& c = at.context;
    switch (r) {
    case Refusal::ValueInMarkup:
        return "put the value in an attribute's value or in element text, e.g. <p data-x=\"{{ x }}\">";
    case Refusal::AmbiguousValue:
        // Both URL hints need State::AttrValue. A url(...) inside a style element therefore gets
        // the general hint below, even with the same URL part.
        if (c.state == State::AttrValue && c.urlPart == UrlPart::ScriptScheme) {
            return "link to an http, https or mailto URL: no value may follow a scheme that runs code";
        }
        // A scheme must start with a letter, so after "./" the value can only be part of a path,
        // whatever it contains.
        if (c.state == State::AttrValue && c.urlPart == UrlPart::StartAfterValue) {
            return "write the URL's scheme out before the value, or begin a relative URL with \"./\"";
        }
        return "finish the character reference, escape or end tag before the value, or leave a space between them";
    case Refusal::AmbiguousSlash:
        return "put the expression before the \"/\" in parentheses, or end the statement with \";\"";
    case Refusal::UnclosedInner:
    case Refusal::ScriptEscape:
        // In a JavaScript string "\!" is the same as "!", so the string keeps its value while the
        // characters "<!--" no longer appear in the source.
        return r == Refusal::ScriptEscape ? "write \"<\\!--\" in a JavaScript string instead"
                                          : "close it before the end of the script, style sheet or attribute value";
    case Refusal::BranchesDiffer:
        return "close every tag, attribute value and comment in the same arm that opened it";
    case Refusal::LoopUnstable:
        return "close every tag, attribute value and comment inside the loop body that opened it";
    case Refusal::EndsInside:
        // A quoted value needs its quote before the ">", which would otherwise be part of the
        // value. An unquoted one ends at the ">" itself and is left to the next test.
        if (c.state == State::AttrValue && c.delim != Delim::Unquoted) {
            // The quote to type is shown inside quotes of the other kind, so that it stays
            // legible: '"' for a double-quoted value, "'" for a single-quoted one.
            return std::string("close the value with ") + (c.delim == Delim::Double ? "'\"'" : "\"'\"") + " and the tag with \">\"";
        }
        // AttrValue here means an unquoted value, the quoted ones having returned above.
        if (c.state == State::Tag || c.state == State::TagName || c.state == State::AttrName ||
            c.state == State::BeforeValue || c.state == State::AttrValue) {
            return "close the tag with \">\"";
        }
        if (c.state == State::HtmlComment) return "close the comment with \"-->\"";
        if (c.state == State::Doctype) return "close the doctype with \">\"";
        // Ending in plain element text is no error in itself; this hint is for text with an
        // unfinished "<".
        if (c.state == State::Text) return "finish the markup that the \"<\" begins, or write it \"&lt;\"";
        // What remains is Rcdata, RawText, Script and Style, where `elem` is the open element: an
        // unclosed textarea gives "close the element with </textarea>". The states tested above
        // must stay above, as they may have no element name to print.
        return "close the element with </" + std::string(elementName(c.elem)) + ">";
    case Refusal::Unsupported:
        if (c.state == State::Text) return "use <pre> rather than <plaintext>";
        return "quote an event-handler or style value that holds a comment, and keep nesting and character references "
               "simple";
    case Refusal::TooComplex:
        return "split long loops and conditions into simpler ones";
    case Refusal::None:
        break;
    }
    return "";
}

} // namespace tmpl
