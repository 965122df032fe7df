#include "tmpl/plain_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tmpl_test_support.h"

namespace {

struct Stop {
    std::string text;
    size_t expected; // where the exact scanner must take over; kAll when nowhere
};

constexpr size_t kAll = std::string::npos;

TEST(PlainMarkup, StopsAtTheFirstTagThatMayChangeTheContext) {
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
        {"<p srcdoc=\"<b>\">", kAll},
        {"</div>", kAll},
        // Each tag below is left to the exact scanner, after the plain markup before it.
        {tail + "<div class=x>", 8},          // unquoted value
        {tail + "<a href=\"/?a&amp;b\">", 8}, // character reference in a URL
        {tail + "<a HREF='&'>", 8},
        {tail + "<a xlink:href=\"&\">", 8},
        {tail + "<b onclick=\"f()\">", 8},
        {tail + "<b data-onclick=\"f()\">", 8},
        {tail + "<b x:OnClick=\"f()\">", 8},
        {tail + "<b style=\"color:red\">", 8},
        {tail + "<img srcset=\"a.png 1x\">", 8},
        {tail + "<img imagesrcset=\"a.png\">", 8},
        {tail + "<script>", 8},
        {tail + "<Style>", 8},
        {tail + "<TITLE>", 8},
        {tail + "<textarea rows=\"2\">", 8},
        {tail + "<noscript>", 8},
        {tail + "<plaintext>", 8},
        {tail + "<!-- c -->", 8},
        {tail + "<!doctype html>", 8},
        {tail + "< p>", 8},
        {tail + "<3", 8},
        {tail + "</ p>", 8},
        {tail + "</div >", 8},
        {tail + "</div x=\">\">", 8},
        {tail + "<a=b>", 8},
        {tail + "<p =x>", 8},
        {tail + "<p", 8}, // cut off by the end of the text
        {tail + "<p class=\"x", 8},
        {tail + "<p class=\"x\"", 8},
        {tail + "<p class", 8},
        {tail + "</p", 8},
        {tail + "<", 8},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tmpl::skipPlainMarkup(c.text.data(), 0, c.text.size()), c.expected == kAll ? c.text.size() : c.expected);
    }
}

TEST(PlainMarkup, StartsWhereItIsToldAndReadsOnlyTheText) {
    // The text is a view into a larger buffer: nothing past n may decide.
    const std::string buffer = "xx<p>y</p><script>";
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 10), 10u);
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 6), 6u);
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 5), 5u);
    EXPECT_EQ(tmpl::skipPlainMarkup(buffer.data(), 2, 4), 2u);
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
