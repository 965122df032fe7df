/*
 * Checks the messages a template author gets: which problems are found, where they are placed and
 * how they are printed. One table of small templates serves two tests. The first runs each source
 * through checkTemplate and formatDiagnostic and compares the located lines with the expected
 * text; the second runs the same sources, and the bundled page, through parse and analyse with and
 * without a trace and expects equal results. The remaining tests cover the full printed form with
 * its source line and caret, and the step from a byte offset to a line and column. They share only
 * constants, so their order does not matter.
 */
#include "tmpl/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tmpl/analysis.h"
#include "tmpl/template.h"
#include "tmpl/trace.h"

namespace {

// The names the home page's template sees.
const tmpl::DataNames kNames{{"artists"},
                             {"ID", "Image", "Name", "Members", "CreationDate", "FirstAlbum", "Locations", "ConcertDates",
                              "Relations"}};

// The "LINE:COLUMN: severity: message" lines of every diagnostic and note
// for `source`, the file name left out.
std::string locatedLines(std::string_view source) {
    // The whole report is printed first and filtered afterwards, so the result keeps the order in
    // which checkTemplate returns the diagnostics, each with its notes after it.
    std::string all;
    // "t" stands in for the file name and is what the filter below looks for. Colour has to be
    // off: a coloured line begins with an escape sequence, not with the name, and would be
    // dropped.
    for (const tmpl::Diagnostic& d : tmpl::checkTemplate(source, kNames))
        all += tmpl::formatDiagnostic("t", source, d, false);
    std::istringstream in(all);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Printed source lines and caret lines do not begin with "t:" and fall away here. A table
        // source with a line that itself begins with "t:" would slip through, so rows must avoid
        // that. substr(2) cuts the "t:" and leaves "LINE:COLUMN: ...", and the separator goes
        // between lines only, so the result has no newline at its end.
        if (line.starts_with("t:")) out += (out.empty() ? "" : "\n") + line.substr(2);
    }
    // A source without diagnostics gives "", so a row for a clean template would expect an empty
    // string.
    return out;
}

// One row of the table. The views point at string literals, which live as long as the program, so
// rows can be copied or referred to freely.
struct Case {
    const char* name;
    // Used by both table tests, so a new row is also parsed and analysed with and without a trace,
    // with no further work.
    std::string_view source;
    // The complete text, notes included, in the order reported; rewording a message means changing
    // the rows that quote it. Columns count characters from 1: in "MultiByteBefore" the three wide
    // characters take one place each, which puts `nope` at column 15, though it is the 21st byte.
    // An error about the template's end stands before a final newline: "<!-- note" has 9
    // characters, so "EndsInComment" reports 1:10 and not 2:1.
    std::string_view expected;
};

// Each parse failure and refusal kind, a few at once, and the warnings.
const Case kCases[] = {
    {"UnclosedPrint",
     "<p>{{ a.Name </p>",
     "1:4: error: \"{{\" is never closed: \"}}\" is missing"},
    {"UnclosedStatement",
     "<p>{% if x </p>",
     "1:4: error: \"{%\" is never closed: \"%}\" is missing"},
    {"UnclosedComment",
     "<p>{# note </p>",
     "1:4: error: \"{#\" is never closed: \"#}\" is missing"},
    {"UnknownStatement",
     "{% iff x %}",
     "1:4: error: unknown statement \"iff\": the statements are if, elif, else, endif, for and endfor"},
    {"NotAStatement",
     "{% 1 %}",
     "1:4: error: a {% %} tag must begin with if, elif, else, endif, for or endfor"},
    {"MalformedFor",
     "{% for in artists %}{% endfor %}",
     "1:8: error: malformed for: write {% for NAME in LIST %} (NAME may not be loop, in, not, and, or)"},
    {"WordsAfterElse",
     "{% if 1 %}{% else x %}{% endif %}",
     "1:19: error: \"else\" takes nothing after it, but \"x\" follows"},
    {"MalformedExpression",
     "{{ a == }}",
     "1:9: error: the expression is incomplete: it ends here"},
    {"UnexpectedToken",
     "{{ a b }}",
     "1:6: error: unexpected \"b\" in the expression"},
    {"BadEscape",
     "{{ \"a\\q\" }}",
     "1:6: error: unknown escape in a string: the escapes are \\\" \\\\ \\n and \\t"},
    {"BadInteger",
     "{{ 99999999999999999999 }}",
     "1:4: error: integer out of range: integers are within 64 bits"},
    {"UnknownFilter",
     "{{ artists | size }}",
     "1:14: error: unknown filter \"size\": the filters are length, join, upper, lower, first, last, default"},
    {"FilterNeedsArgument",
     "{{ artists | join }}",
     "1:14: error: filter \"join\" takes exactly one argument"},
    {"FilterTakesNone",
     "{{ artists | upper(\"x\") }}",
     "1:14: error: filter \"upper\" takes no argument"},
    {"StrayEndif",
     "<p>{% endif %}",
     "1:7: error: \"endif\" has no open if"},
    {"EndforInIf",
     "{% if 1 %}{% endfor %}{% endif %}",
     "1:14: error: \"endfor\" inside an if: close the if with {% endif %} first" "\n"
     "1:1: note: the innermost open block begins here"},
    {"ElseTwice",
     "{% for a in artists %}{% else %}{% else %}{% endfor %}",
     "1:36: error: \"else\" after the else of this block: else comes last" "\n"
     "1:1: note: the innermost open block begins here"},
    {"UnclosedIf",
     "{% if 1 %}\n{% for a in artists %}",
     "1:1: error: this if is never closed: {% endif %} is missing" "\n"
     "2:1: error: this for loop is never closed: {% endfor %} is missing"},
    {"SeveralFailures",
     "{{ a. }}\n{% if x | nope %}{% endif %}\n{{ \"ok\" }}{% endfor %}",
     "1:7: error: the expression is incomplete: it ends here" "\n"
     "2:11: error: unknown filter \"nope\": the filters are length, join, upper, lower, first, last, default" "\n"
     "3:14: error: \"endfor\" has no open for loop to close"},
    {"SeveralRefusals",
     "<!doctype html>\n"
     "<p {{ artists | length }}>\n"
     "{% for a in artists %}<a href=\"{% endfor %}\">\n"
     "{% if artists %}<b title=\"{% endif %}\">\n"
     "<a href=\"javascript:{{ artists | length }}\">x</a>\n"
     "<p title=\"open\n",
     "2:4: error: no value may stand here: it could make markup of its own" "\n"
     "2:4: note: the value stands inside the <p> tag, between attributes" "\n"
     "2:4: note: put the value in an attribute's value or in element text, e.g. <p data-x=\"{{ x }}\">" "\n"
     "3:1: error: the body of this loop does not come back to the context it started in" "\n"
     "3:1: note: the body starts in element text" "\n"
     "3:32: note: a pass over it ends inside the double-quoted value of the href attribute of <a>, at the start of the URL, where its scheme stands" "\n"
     "3:1: note: close every tag, attribute value and comment inside the loop body that opened it" "\n"
     "4:1: error: the ways through this block leave the page in different contexts" "\n"
     "4:1: note: this arm ends inside the double-quoted value of the title attribute of <b>" "\n"
     "4:1: note: with no else, the page goes on from before the if, in element text" "\n"
     "4:1: note: close every tag, attribute value and comment in the same arm that opened it" "\n"
     "5:21: error: no value may stand here: the text just before it is cut off, or the value could complete it" "\n"
     "5:21: note: the value stands inside the double-quoted value of the href attribute of <a>, in a URL whose scheme runs code (javascript:, vbscript: or data:)" "\n"
     "5:21: note: link to an http, https or mailto URL: no value may follow a scheme that runs code" "\n"
     "6:15: error: the template ends inside the double-quoted value of the title attribute of <p>" "\n"
     "6:15: note: close the value with '\"' and the tag with \">\""},
    {"MultiByteBefore",
     "<p>é—🎵 {{ a | nope }}</p>",
     "1:15: error: unknown filter \"nope\": the filters are length, join, upper, lower, first, last, default"},
    {"CrlfLines",
     "<p>\r\n\r\n{{ ) }}\r\n",
     "3:4: error: unexpected \")\" in the expression"},
    {"Tabs",
     "\t<p>\t{{ ( }}",
     "1:11: error: the expression is incomplete: it ends here"},
    {"BranchesDiffer",
     "{% if artists %}<a href=\"{% else %}<a title=\"{% endif %}x\">",
     "1:1: error: the ways through this block leave the page in different contexts" "\n"
     "1:1: note: this arm ends inside the double-quoted value of the href attribute of <a>, at the start of the URL, where its scheme stands" "\n"
     "1:26: note: this arm ends inside the double-quoted value of the title attribute of <a>" "\n"
     "1:1: note: close every tag, attribute value and comment in the same arm that opened it"},
    {"IfWithoutElse",
     "{% if artists %}<!--{% endif %}-->",
     "1:1: error: the ways through this block leave the page in different contexts" "\n"
     "1:1: note: this arm ends inside an HTML comment" "\n"
     "1:1: note: with no else, the page goes on from before the if, in element text" "\n"
     "1:1: note: close every tag, attribute value and comment in the same arm that opened it"},
    {"LoopUnstable",
     "{% for a in artists %}<a href=\"{% endfor %}\">",
     "1:1: error: the body of this loop does not come back to the context it started in" "\n"
     "1:1: note: the body starts in element text" "\n"
     "1:32: note: a pass over it ends inside the double-quoted value of the href attribute of <a>, at the start of the URL, where its scheme stands" "\n"
     "1:1: note: close every tag, attribute value and comment inside the loop body that opened it"},
    {"EndsInTag",
     "<p>\n<a href=\"/\"",
     "2:12: error: the template ends inside the <a> tag, between attributes" "\n"
     "2:12: note: close the tag with \">\""},
    {"EndsInAttribute",
     "<a title='x",
     "1:12: error: the template ends inside the single-quoted value of the title attribute of <a>" "\n"
     "1:12: note: close the value with \"'\" and the tag with \">\""},
    {"EndsInComment",
     "<!-- note\n",
     "1:10: error: the template ends inside an HTML comment" "\n"
     "1:10: note: close the comment with \"-->\""},
    {"EndsInScript",
     "<script>var a = 1;\n",
     "1:19: error: the template ends in JavaScript code inside <script>" "\n"
     "1:19: note: close the element with </script>"},
    {"EndsInStyle",
     "<style>p { color: red }",
     "1:24: error: the template ends in CSS inside <style>" "\n"
     "1:24: note: close the element with </style>"},
    {"EndsInTitle",
     "<title>Artists",
     "1:15: error: the template ends in the text of <title>" "\n"
     "1:15: note: close the element with </title>"},
    {"ValueInTagName",
     "<p {{ artists | length }}>",
     "1:4: error: no value may stand here: it could make markup of its own" "\n"
     "1:4: note: the value stands inside the <p> tag, between attributes" "\n"
     "1:4: note: put the value in an attribute's value or in element text, e.g. <p data-x=\"{{ x }}\">"},
    {"ValueInScriptType",
     "<script type=\"{{ artists | length }}\"></script>",
     "1:15: error: no value may stand here: it could make markup of its own" "\n"
     "1:15: note: the value stands inside the double-quoted value of the type attribute of <script>, which says what kind of script the element holds" "\n"
     "1:15: note: put the value in an attribute's value or in element text, e.g. <p data-x=\"{{ x }}\">"},
    {"ValueAfterBackslash",
     "<script>var s = \"\\{{ artists | length }}\";</script>",
     "1:19: error: no value may stand here: the text just before it is cut off, or the value could complete it" "\n"
     "1:19: note: the value stands in a double-quoted JavaScript string inside <script>" "\n"
     "1:19: note: finish the character reference, escape or end tag before the value, or leave a space between them"},
    {"ValueAfterJavascriptScheme",
     "<a href=\"javascript:{{ artists | length }}\">x</a>",
     "1:21: error: no value may stand here: the text just before it is cut off, or the value could complete it" "\n"
     "1:21: note: the value stands inside the double-quoted value of the href attribute of <a>, in a URL whose scheme runs code (javascript:, vbscript: or data:)" "\n"
     "1:21: note: link to an http, https or mailto URL: no value may follow a scheme that runs code"},
    {"AmbiguousSlash",
     "<script>a++ /x/</script>",
     "1:14: error: this \"/\" could begin a division or a regular expression: the analysis cannot tell which" "\n"
     "1:14: note: the analysis was in JavaScript code inside <script>, where a \"/\" could begin a division or a regular expression" "\n"
     "1:14: note: put the expression before the \"/\" in parentheses, or end the statement with \";\""},
    {"ValueAsScheme",
     "<a href=\"{{ artists | length }}:y\">x</a>",
     "1:32: error: no value may stand here: the text just before it is cut off, or the value could complete it" "\n"
     "1:32: note: the analysis was inside the double-quoted value of the href attribute of <a>, at the start of the URL, right after a value that may be its scheme" "\n"
     "1:32: note: write the URL's scheme out before the value, or begin a relative URL with \"./\""},
    {"UnclosedStringInHandler",
     "<a onclick=\"f('x)\">y</a>",
     "1:18: error: a string, regular expression, template literal or comment is still open where this script, style sheet or attribute value ends" "\n"
     "1:18: note: the analysis was inside the double-quoted value of the onclick attribute of <a>, in a single-quoted JavaScript string" "\n"
     "1:18: note: close it before the end of the script, style sheet or attribute value"},
    {"CommentInUnquotedHandler",
     "<a onclick=f()/*x*/>y</a>",
     "1:16: error: the escaping analysis cannot follow the page here" "\n"
     "1:16: note: the analysis was inside the unquoted value of the onclick attribute of <a>, in JavaScript code" "\n"
     "1:16: note: quote an event-handler or style value that holds a comment, and keep nesting and character references simple"},
    {"UnclosedString",
     "<script>var s = \"abc</script>",
     "1:29: error: a string, regular expression, template literal or comment is still open where this script, style sheet or attribute value ends" "\n"
     "1:29: note: the analysis was in a double-quoted JavaScript string inside <script>, after a \"</\" that may still close it" "\n"
     "1:29: note: close it before the end of the script, style sheet or attribute value"},
    {"ScriptEscape",
     "<script>var s = \"<!--\";</script>",
     "1:21: error: \"<!--\" would reach a script, where browsers read it as markup" "\n"
     "1:21: note: the analysis was in a double-quoted JavaScript string inside <script>" "\n"
     "1:21: note: write \"<\\!--\" in a JavaScript string instead"},
    {"Plaintext",
     "<plaintext>",
     "1:11: error: <plaintext> cannot be made safe" "\n"
     "1:11: note: use <pre> rather than <plaintext>"},
    {"UnknownField",
     "{% for a in artists %}{{ a.name }}{% endfor %}",
     "1:28: warning: a record has no field \"name\"; did you mean \"Name\"?" "\n"
     "1:28: note: the fields of a record are: ID, Image, Name, Members, CreationDate, FirstAlbum, Locations, ConcertDates, Relations" "\n"
     "1:28: note: rendering stops here once it reaches this, and the rest of the page is not sent"},
    {"UnboundName",
     "{% for a in artists %}{{ artist.Name }}{% endfor %}",
     "1:26: warning: \"artist\" is not bound here" "\n"
     "1:26: note: the names bound here are: a, loop, artists" "\n"
     "1:26: note: rendering stops here once it reaches this, and the rest of the page is not sent"},
    {"UnknownLoopField",
     "{% for a in artists %}{{ loop.count }}{% endfor %}",
     "1:31: warning: \"loop\" has no field \"count\"" "\n"
     "1:31: note: its fields are: index, index0, first, last, length" "\n"
     "1:31: note: rendering stops here once it reaches this, and the rest of the page is not sent"},
    {"LoopOutsideLoop",
     "{{ loop.index }}",
     "1:4: warning: \"loop\" is bound only inside a for loop" "\n"
     "1:4: note: rendering stops here once it reaches this, and the rest of the page is not sent"},
};

// Rows with several problems also show that checking goes on after one is found: in
// "SeveralFailures" each of three lines gets its own error, and in "SeveralRefusals" the lines
// after a bad loop or if are still judged as if the page had come back to element text.
TEST(CheckTemplate, ReportsEachFailureWithItsPlaceAndContext) {
    for (const Case& c : kCases) {
        // Names the row in a failure message, since the assertion below is the same line for each
        // of them.
        SCOPED_TRACE(c.name);
        // EXPECT and not ASSERT, so one changed message does not hide the rows after it.
        EXPECT_EQ(locatedLines(c.source), c.expected);
    }
    // 65 nested ifs: the 65th is one too many, and the parser stops there.
    std::string deep;
    // Each tag is 10 characters long, so the 65th starts at column 641 and its word `if` at 644,
    // which is the place expected below.
    for (int i = 0; i < 65; ++i)
        deep += "{% if 1 %}";
    // A single line is expected although none of the ifs is closed: the depth error ends the
    // parse, so no "never closed" errors follow it. A changed limit alters the count of tags
    // above, the column and the message together.
    EXPECT_EQ(locatedLines(deep), "1:644: error: nested too deeply: blocks and expressions nest at most 64 deep");
}

// The trace changes no verdict: the same status and offset from parse(),
// the same refusal from analyse(), with and without it.
TEST(CheckTemplate, TracingChangesNoVerdict) {
    // The bundled page joins the table because it is a whole page meant to be accepted, while the
    // rows are mostly short and broken.
    std::ifstream site(BANDSTAND_SOURCE_DIR "/site/templates/index.html", std::ios::binary);
    std::ostringstream read;
    read << site.rdbuf();
    const std::string bundled = read.str();
    // A path that cannot be opened would leave an empty string, which compares equal with itself
    // and would test nothing.
    ASSERT_FALSE(bundled.empty());
    // The vector holds views, so `bundled` has to stay alive and unchanged until the loop is over.
    std::vector<std::string_view> sources{bundled};
    for (const Case& c : kCases)
        sources.push_back(c.source);
    for (std::string_view source : sources) {
        // substr stops at the end of shorter sources, so the limit of 60 matters only for long
        // ones, where it keeps the whole page out of the failure message.
        SCOPED_TRACE(source.substr(0, 60));
        // Each run gets its own Template, so the traced run cannot pick up anything the plain one
        // left behind.
        tmpl::Template plain, traced;
        // Both offsets start from the same value, so they also compare equal if a parse leaves
        // them unwritten.
        size_t plainAt = 0, tracedAt = 0;
        tmpl::ParseTrace trace;
        const tmpl::ParseStatus s = tmpl::parse(source, plain, &plainAt);
        // ASSERT, because with different statuses one of the two templates may not have parsed,
        // and analysing the pair would say nothing about the trace.
        ASSERT_EQ(tmpl::parse(source, traced, &tracedAt, &trace), s);
        EXPECT_EQ(tracedAt, plainAt);
        // Many rows are parse failures, such as "UnclosedPrint". For them status and offset are
        // all there is to compare, since only a parsed template can go on to the analysis.
        if (s != tmpl::ParseStatus::Ok) continue;
        // Despite its name, `at` is the trace of the analysis and not an offset like `plainAt` and
        // `tracedAt`.
        tmpl::AnalysisTrace at;
        const tmpl::Refusal r = tmpl::analyse(plain);
        // The empty braces pass a default value for the second parameter, so that the trace can be
        // given as the third; the plain call above leaves both out.
        EXPECT_EQ(tmpl::analyse(traced, {}, &at), r);
        // The output text is compared only for an accepted template, and only after both analyses
        // have run. Equal text shows that the trace changes neither the verdict nor what the
        // template holds afterwards.
        if (r == tmpl::Refusal::None) {
            EXPECT_EQ(plain.outputText(), traced.outputText());
        }
    }
}

// The source line is printed with a caret under the column: a tab stays a
// tab and a multi-byte character takes one place, so the caret lines up.
TEST(CheckTemplate, CaretLinesUpUnderTabsAndWideCharacters) {
    // On the second line the tab is column 1, `<li>` 2 to 5, the two-byte é 6, the next tab 7 and
    // `{{` 8 and 9, which puts `nope` at column 20. The CR LF ends test that no carriage return
    // gets into the printed line.
    const std::string_view source = "<ul>\r\n\t<li>\xC3\xA9\t{{ a.Name | nope }}</li>\r\n";
    const auto ds = tmpl::checkTemplate(source, kNames);
    // The lines below index ds[0], so a wrong count has to end the test here.
    ASSERT_EQ(ds.size(), 1u);
    // The caret line repeats the shape of the source line: a tab, five spaces for `<li>é`, a tab,
    // then twelve spaces for columns 8 to 19. Counting bytes instead of characters would add a
    // sixth space for é and push the caret one place too far.
    EXPECT_EQ(tmpl::formatDiagnostic("index.html", source, ds[0], false),
              "index.html:2:20: error: unknown filter \"nope\": the filters are length, join, upper, lower, first, last, "
              "default\n"
              "\t<li>\xC3\xA9\t{{ a.Name | nope }}</li>\n"
              "\t     \t            ^\n");
    // Coloured, the same text with the location bold, the label red and the caret green.
    const std::string coloured = tmpl::formatDiagnostic("index.html", source, ds[0], true);
    // Fragments are enough here, since the plain form was compared in full above. The reset after
    // the label comes before the message, so the message itself stays uncoloured.
    EXPECT_NE(coloured.find("\033[1mindex.html:2:20:\033[0m \033[1;31merror:\033[0m unknown filter"), std::string::npos);
    EXPECT_NE(coloured.find("\033[1;32m^\033[0m\n"), std::string::npos);
}

TEST(LineColumn, CountsCodePointsAndOneLineEndPerCrlf) {
    struct {
        std::string_view source;
        // An offset equal to the length is allowed and means the end of the source: offset 3 in
        // "abc" gives column 4, one past the last character.
        size_t offset, line, column;
        std::string_view text;
    } cases[] = {
        {"abc", 0, 1, 1, "abc"},
        {"abc", 3, 1, 4, "abc"},
        {"a\nbc", 3, 2, 2, "bc"},
        {"a\r\nbc", 4, 2, 2, "bc"},
        {"a\r\nbc", 1, 1, 2, "a"},
        {"\xF0\x9F\x8E\xB5x", 4, 1, 2, "\xF0\x9F\x8E\xB5x"},
        {"\t\tx", 2, 1, 3, "\t\tx"},
        {"a\n", 2, 2, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const tmpl::LineColumn lc = tmpl::lineColumn(c.source, c.offset);
        EXPECT_EQ(lc.line, c.line);
        EXPECT_EQ(lc.column, c.column);
        EXPECT_EQ(lc.text, c.text);
    }
}

} // namespace
