#include "tmpl/plain_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tmpl_test_support.h"

namespace {

using tmpl::AttrKind;
using tmpl::Element;
using tmpl::State;

struct Stop {
    std::string text;
    size_t at; // where the exact scanner must read on; kAll when nowhere
    State state = State::Text;
    AttrKind attr = AttrKind::None;
    Element elem = Element::Other;
};

constexpr size_t kAll = std::string::npos;

TEST(PlainMarkup, StopsAtTheFirstTagOrValueThatMayChangeTheContext) {
    const std::string tail = "<p>x</p>";
    const Stop cases[] = {
        {"", kAll},
        {"only text", kAll},
        {"<p>x</p>\n<div class=\"a b\" id=\"c\"><a href=\"/x?y#z\">l</a></div>", kAll},
        {"<br/><hr /><img src=\"/a.png\" alt=\"\" width=\"3\">", kAll},
        {"<p a b=\"1\" c>", kAll},
        {"<p a = \"1\"\tb\n=\n'2' >", kAll},
        {"<p a=>", kAll},
        {"<p class=\"x\"id=\"y\">", kAll},
        {"<p title=\"a>b\">", kAll},
        {"<p class=\"x&y\" title='&amp;'>", kAll}, // no lexer reads these values
        {"<P CLASS=\"x\"></P>", kAll},
        {"<p classy=\"x\" ID=\"y\" id =\"z\" i\x01d=\"w\">", kAll},
        {"<p srcdoc=\"<b>\">", kAll},
        {"</div>", kAll},
        // Tags the exact scanner reads from their "<", after the plain markup before them.
        {tail + "<!-- c -->", 8},
        {tail + "<!doctype html>", 8},
        {tail + "< p>", 8},
        {tail + "<3", 8},
        {tail + "</ p>", 8},
        {tail + "</div >", 8},
        {tail + "</div x=\">\">", 8},
        {tail + "<a=b>", 8},
        {tail + "<p", 8}, // cut off by the end of the text
        {tail + "</p", 8},
        {tail + "<", 8},
        // Elements whose content is not markup: the exact scanner reads on after the tag's name.
        {tail + "<script>", 15, State::TagName, AttrKind::None, Element::Script},
        {tail + "<Style>", 14, State::TagName, AttrKind::None, Element::Style},
        {tail + "<TITLE>", 14, State::TagName, AttrKind::None, Element::Title},
        {tail + "<textarea rows=\"2\">", 17, State::TagName, AttrKind::None, Element::Textarea},
        {tail + "<noscript>", 17, State::TagName, AttrKind::None, Element::Noscript},
        {tail + "<plaintext>", 18, State::TagName, AttrKind::None, Element::Plaintext},
        // Attributes the exact scanner reads, in the start tag of an element whose content is markup.
        {tail + "<div class=x>", 19, State::BeforeValue, AttrKind::Plain}, // unquoted value
        {tail + "<p a=\"1\" b =x>", 20, State::BeforeValue, AttrKind::Plain},
        {tail + "<a href=\"/?a&amp;b\">", 16, State::BeforeValue, AttrKind::Url}, // character reference in a URL
        {tail + "<a HREF='&'>", 16, State::BeforeValue, AttrKind::Url},
        {tail + "<a SRC=\"?a&amp;b\">", 15, State::BeforeValue, AttrKind::Url},
        {tail + "<a xlink:href=\"&\">", 22, State::BeforeValue, AttrKind::Url},
        {tail + "<b onclick=\"f()\">", 19, State::BeforeValue, AttrKind::Js},
        {tail + "<b data-onclick=\"f()\">", 24, State::BeforeValue, AttrKind::Js},
        {tail + "<b x:OnClick=\"f()\">", 21, State::BeforeValue, AttrKind::Js},
        {tail + "<b style=\"color:red\">", 17, State::BeforeValue, AttrKind::Css},
        {tail + "<img srcset=\"a.png 1x\">", 20, State::BeforeValue, AttrKind::Srcset},
        {tail + "<img imagesrcset=\"a.png\">", 25, State::BeforeValue, AttrKind::Srcset},
        {tail + "<p class=\"x", 17, State::BeforeValue, AttrKind::Plain}, // cut off in a value
        {tail + "<p a class =", 20, State::BeforeValue, AttrKind::Plain},
        {tail + "<p =x>", 11, State::Tag},
        {tail + "<p a class", 13, State::Tag}, // cut off in a name or between attributes
        {tail + "<p class=\"x\"", 20, State::Tag},
        {tail + "<p class=\"x\" ", 21, State::Tag},
        {tail + "<p ", 11, State::Tag},
        {tail + "<p/", 11, State::Tag},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.text);
        const tmpl::PlainStop stop = tmpl::skipPlainMarkup(c.text.data(), 0, c.text.size());
        EXPECT_EQ(stop.at, c.at == kAll ? c.text.size() : c.at);
        EXPECT_EQ(stop.state, c.state);
        EXPECT_EQ(stop.attr, c.attr);
        EXPECT_EQ(stop.elem, c.elem);
        if (c.state == State::TagName) {
            EXPECT_EQ(stop.tagStart(), tail.size());
        }
    }
}

TEST(PlainMarkup, StartsWhereItIsToldAndReadsOnlyTheText) {
    // The text is a view into a larger buffer: nothing past n may decide.
    const std::string buffer = "xx<p>y</p><script>";
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 10).at, 10u);
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 6).at, 6u);
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 5).at, 5u);
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 4).at, 2u);
}

// What follows plain markup is read in element text, and the markup is
// written unchanged, whether the fast path or the exact scanner read it.
TEST(PlainMarkup, LeavesTheContextAndTheTextAsTheyWere) {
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

} // namespace
