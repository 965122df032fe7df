#include <gtest/gtest.h>

#include <string>

#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "tmpl/template.h"

#include "tmpl_test_support.h"

namespace {

// What follows ordinary markup is read in element text, and the markup is
// written unchanged.
TEST(TagScanner, OrdinaryMarkupLeavesTheContextAndTheTextAsTheyWere) {
    const std::string markup[] = {
        "<div class=\"a\" id=\"b\"><a href=\"/x\">",
        "<p title='t' hidden>",
        "</div></a>",
        "<p class=\"x\"><!-- c --><b>",
    };
    for (const std::string& m : markup) {
        SCOPED_TRACE(m);
        const tmpl::Global globals[] = {{"v", tmpl::Value::string("<i>")}};
        const tmpl_test::Outcome o = tmpl_test::run(m + "{{ v }}" + m, globals);
        ASSERT_EQ(o.verdict, tmpl_test::Verdict::Rendered);
        std::string written = m;
        if (m.find("<!--") != std::string::npos) written = "<p class=\"x\"><b>";
        EXPECT_EQ(o.out, written + "&lt;i&gt;" + written);
    }
}


// The analysis crosses ordinary markup in element text, and settles values
// there, with fast paths; on every input the exact scanner alone must give
// the same verdict, the same refusal and the same bytes. The cases sit at
// the edges of what the fast paths take: each runs alone, before a value,
// and with values inside.
TEST(TagScanner, FastPathsAgreeWithTheExactScanner) {
    const std::string cases[] = {
        "only text",
        "<p>x</p>\n<div class=\"a b\" id=\"c\"><a href=\"/x?y#z\">l</a></div>",
        "<br/><hr /><img src=\"/a.png\" alt=\"\" width=\"3\">",
        "<p a b=\"1\" c>",
        "<p a = \"1\"\tb\n=\n'2' >",
        "<p a=>",
        "<p class=\"x\"id=\"y\">",
        "<p title=\"a>b\">",
        "<p class=\"x&y\" title='&amp;'>",
        "<P CLASS=\"x\"></P>",
        "<p classy=\"x\" ID=\"y\" id =\"z\" i\x01d=\"w\">",
        "<p srcdoc=\"<b>\">",
        "</div>",
        "<!-- c --><p>",
        "<!doctype html><p>",
        "< p>",
        "<3",
        "</ p>",
        "</div >",
        "</div x=\">\">",
        "<a=b>",
        "<p",
        "</p",
        "<",
        "<script>a</script><p>",
        "<Style>p{}</style>",
        "<TITLE>t</title>",
        "<textarea rows=\"2\">x</textarea>",
        "<noscript>x</noscript>",
        "<plaintext>",
        "<div class=x>",
        "<p a=\"1\" b =x>",
        "<a href=\"/?a&amp;b\">",
        "<a HREF='&'>",
        "<a SRC=\"javascript:x\">",
        "<a xlink:href=\"&\">",
        "<b onclick=\"f()\">",
        "<b data-onclick=\"f()\">",
        "<b x:OnClick=\"f()\">",
        "<b style=\"color:red\">",
        "<b style=\"a/*c*/b\" onclick=\"a/*c*/b\">", // comments the lexers remove
        "<b onclick=\"'x\">",                             // a string left open
        "<b style='\"x'>",
        "<a href=\"&notin;x:y\">", // a reference the URL lexer cannot read
        "<a href=\"/&notin;x\">",
        "<img srcset=\"a.png 1x\">",
        "<img imagesrcset=\"a.png\">",
        "<p class=\"x",
        "<a href=\"", // values the lexers read
        "<a href='/x?",
        "<b onclick=\"f(",
        "<b style=\"color: ",
        "<img srcset=\"",
        "<p a class =",
        "<p =x>",
        "<p a class",
        "<p class=\"x\"",
        "<p/",
        "<p " + std::string(60, 'a') + "=\"x\">",
        "<" + std::string(60, 'q') + " a=\"x\">",
    };
    const tmpl::Global globals[] = {{"v", tmpl::Value::string("<i onclick=x>")}};
    for (const std::string& c : cases) {
        for (const std::string& source :
             {c, c + "{{ v }}", "<b>" + c + "{{ v }}" + c + "</b>", c + "\">{{ v }}", c + "{{ v }}\" title=\"{{ v }}\">"}) {
            SCOPED_TRACE(source);
            tmpl::Template fast, exact;
            ASSERT_EQ(tmpl::parse(source, fast), tmpl::ParseStatus::Ok);
            ASSERT_EQ(tmpl::parse(source, exact), tmpl::ParseStatus::Ok);
            const tmpl::Refusal refusal = tmpl::analyse(fast);
            ASSERT_EQ(tmpl::analyse(exact, {.fastPaths = false}), refusal);
            if (refusal != tmpl::Refusal::None) continue;
            tmpl_test::StringSink fastOut, exactOut;
            ASSERT_EQ(tmpl::render(fast, globals, fastOut), tmpl::render(exact, globals, exactOut));
            EXPECT_EQ(fastOut.out, exactOut.out);
        }
    }
}

} // namespace
