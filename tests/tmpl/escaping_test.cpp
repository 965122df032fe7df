/*
 * Runs small templates with a chosen value bound to v and compares the verdict and the written
 * bytes with fixed expectations. The case tables feed check, which goes through runCase to
 * tmpl_test::run with fresh Bindings, so no case sees what another one did. The same three tables
 * are used again by two tests that cut the literal text at each allowed offset and expect the
 * uncut result, so a case added to a table is also tried with a comment or an empty block in it.
 * The remaining tests compare runs with each other, as with payloads against a harmless value or
 * one attribute name against another, or call the escapers directly.
 */
#include "tmpl/analysis.h"

#include <gtest/gtest.h>

#include "tmpl/escaper.h"
#include "tmpl_test_support.h"

namespace {

using tmpl::Value;
using tmpl_test::Outcome;
using tmpl_test::TestList;
using tmpl_test::TestRecord;
using tmpl_test::Verdict;

using namespace std::string_literals;

// One row of the tables. The out text is compared only when the verdict is Rendered, so rows that
// expect Refused leave it empty. Many templates write v more than once or not at all; in the
// latter the value has no influence and the row tests the literal text alone.
struct Case {
    std::string source;
    Value v;
    Verdict verdict;
    std::string out; // whole output when rendered
};

// `v` is the value under test; `a` a record with two members; `c` true.
class Bindings {
  public:
    // Builds the globals from the inside out: the list first, then the record that refers to it,
    // then the globals that refer to the record. The values are made from the addresses of
    // members_ and record_, so a Bindings object must stay where it was built and outlive the run
    // that uses its globals.
    explicit Bindings(Value v) {
        members_ = std::make_unique<TestList>(std::vector<Value>{Value::string("a"), Value::string("b")});
        record_.set("Name", Value::string("N")).set("Members", Value::list(members_.get()));
        globals_ = {{"v", std::move(v)}, {"a", Value::record(&record_)}, {"c", Value::boolean(true)}};
    }
    // A view into globals_, valid only as long as this object; runCase keeps its Bindings in a
    // local variable until the run has returned.
    std::span<const tmpl::Global> globals() const { return globals_; }

  private:
    // Declared before globals_, so the globals that refer to the list and the record are destroyed
    // first.
    std::unique_ptr<TestList> members_;
    TestRecord record_;
    std::vector<tmpl::Global> globals_;
};

// Takes its own copy of the value and builds new bindings for each call. A template can therefore
// be run twice, as the insertion tests do, and a difference between the two outcomes can only come
// from the template text.
Outcome runCase(std::string_view source, const Value& v) {
    Bindings b(v);
    return tmpl_test::run(source, b.globals());
}

// The ASSERT on the verdict returns from this function only, not from the test that loops over the
// table, so a failing row doesn't hide the rows after it. Verdicts are compared by name so that a
// failure prints words, and the output is looked at only once the verdict is known to match.
void check(const Case& c) {
    SCOPED_TRACE(c.source + "  with  " + std::string(c.v.str()));
    Outcome o = runCase(c.source, c.v);
    ASSERT_STREQ(tmpl_test::verdictName(o.verdict), tmpl_test::verdictName(c.verdict));
    if (c.verdict == Verdict::Rendered) {
        EXPECT_EQ(o.out, c.out);
    }
}

// A view made from a plain literal ends at its first NUL byte, so a value that contains one has to
// come from a std::string, as kNulPayload does.
Value s(std::string_view v) { return Value::string(v); }

// Lives at namespace scope because the rows hold Value::list(&kAb), made from its address, and are
// run after the function that built them has returned.
const TestList kAb({Value::string("a"), Value::string("b")});
// The s suffix makes a std::string with the literal's full length, so the trailing NUL is part of
// the payload. In text that byte must come out as EF BF BD, the UTF-8 form of U+FFFD.
const std::string kNulPayload = "<b onclick=x>\"Q'+&\0"s;

// The tricky inputs: fragment, value, outcome.
std::vector<Case> trickyCases() {
    // What is written in place of a URL that isn't accepted. The form without the leading # stands
    // in for other refused or empty values, such as CSS values, srcset descriptors and an empty
    // unquoted attribute.
    const std::string blocked = "#valeurBloquee";
    // Values in script code get a space on both sides: with -1, "a-{{v}}" becomes "a- -1 ", where
    // "a--1" would read as a decrement. Empty values need care too: an empty regexp is written
    // (?:) because // would start a comment, and an empty alt={{v}} gets a placeholder because the
    // attribute after it would otherwise become its value. Refusals don't depend on the branch
    // taken: c is true, yet a template whose if and else arms end in different contexts is
    // refused.
    return {
        {"<p>{{v}}</p>", s(kNulPayload), Verdict::Rendered, "<p>&lt;b onclick=x&gt;&#34;Q&#39;&#43;&amp;\xEF\xBF\xBD</p>"},
        {"<title>{{v}}</title>", s("</title><script>alert(1)</script>"), Verdict::Rendered,
         "<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>"},
        {"<textarea>{{v}}</textarea>", s("</textarea><script>alert(1)</script>"), Verdict::Rendered,
         "<textarea>&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;</textarea>"},
        {"<p>1 < 2, <3, <!x></p>", s(""), Verdict::Rendered, "<p>1 &lt; 2, &lt;3, &lt;!x></p>"},
        {"<title>a <b> c</title>", s(""), Verdict::Rendered, "<title>a &lt;b> c</title>"},
        {"<p>< </ </> <? <!DOCTYPE x><!doctypo></p>", s(""), Verdict::Rendered,
         "<p>&lt; &lt;/ &lt;/> &lt;? <!DOCTYPE x>&lt;!doctypo></p>"},
        {"<!-- {{v}} --><!DocType html>", s("--><script>alert(1)</script>"), Verdict::Rendered, "<!DocType html>"},
        {"a<!---->b<!-->c<!--->d<!-- x --!>e", s(""), Verdict::Rendered, "abcde"},
        {"<a href=\"{{v}}\">", s("javascript:alert(1)"), Verdict::Rendered, "<a href=\"" + blocked + "\">"},
        {"<a href=\"{{v}}\">", s("JaVaScRiPt:x"), Verdict::Rendered, "<a href=\"" + blocked + "\">"},
        {"<a href=\"{{v}}\">", s(" \x01java\tscript:x"), Verdict::Rendered, "<a href=\"" + blocked + "\">"},
        {"<a href=\"{{v}}\">", s("vbscript:x"), Verdict::Rendered, "<a href=\"" + blocked + "\">"},
        {"<a href=\"{{v}}\">", s("data:text/html,x"), Verdict::Rendered, "<a href=\"" + blocked + "\">"},
        {"<a href=\"{{v}}\">", s(":x"), Verdict::Rendered, "<a href=\"" + blocked + "\">"},
        {"<a href=\"{{v}}\">", s("HTTPS://a.test/x y?q=<1>&r"), Verdict::Rendered,
         "<a href=\"HTTPS://a.test/x%20y?q=%3C1%3E&amp;r\">"},
        {"<a href=\"{{v}}\">", s("mailto:a@b.c"), Verdict::Rendered, "<a href=\"mailto:a@b.c\">"},
        {"<a href=\"{{v}}\">", s("../x"), Verdict::Rendered, "<a href=\"../x\">"},
        {"<a href=\"/find?q={{v}}\">", s("a&b=c#d e"), Verdict::Rendered, "<a href=\"/find?q=a%26b%3Dc%23d%20e\">"},
        {"<a href=\"{{v}}:alert(1)\">", s("x"), Verdict::Refused, ""},
        {"<a href=\"javascript:show('{{v}}')\">", s("x"), Verdict::Refused, ""},
        {"<a href=\"java&#115;cript:{{v}}\">", s("x"), Verdict::Refused, ""},
        {"<img alt={{v}} src=x.png>", s("x onerror=alert(1)"), Verdict::Rendered, "<img alt=x&#32;onerror&#61;alert(1) src=x.png>"},
        {"<img alt={{v}} src=x.png>", s(""), Verdict::Rendered, "<img alt=valeurBloquee src=x.png>"},
        {"<p title='{{v}}'>", s("' autofocus onfocus='alert(1)"), Verdict::Rendered,
         "<p title='&#39; autofocus onfocus=&#39;alert(1)'>"},
        {"<script>var n = {{v}}; x = a-{{v}}</script>", s("</script><script>alert(1)//"), Verdict::Rendered,
         "<script>var n =  \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\/\\/\" ; x = a- "
         "\"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\/\\/\" </script>"},
        {"<script>var n = {{v}}; x = a-{{v}}</script>", Value::integer(3), Verdict::Rendered,
         "<script>var n =  3 ; x = a- 3 </script>"},
        {"<script>var n = {{v}}; x = a-{{v}}</script>", Value::list(&kAb), Verdict::Rendered,
         "<script>var n =  [\"a\",\"b\"] ; x = a- [\"a\",\"b\"] </script>"},
        {"<script>var n = {{v}}; x = a-{{v}}</script>", Value::integer(-1), Verdict::Rendered,
         "<script>var n =  -1 ; x = a- -1 </script>"},
        {"<script>s = '{{v}}'; t = `${a} {{v}}`</script>", s("';alert(1)//"), Verdict::Rendered,
         "<script>s = '\\u0027;alert(1)\\/\\/'; t = `${a} \\u0027;alert(1)\\/\\/`</script>"},
        {"<script>s = '{{v}}'; t = `${a} {{v}}`</script>", s("`${alert(1)}`"), Verdict::Rendered,
         "<script>s = '\\u0060\\u0024{alert(1)}\\u0060'; t = `${a} \\u0060\\u0024{alert(1)}\\u0060`</script>"},
        {"<script>s = '{{v}}'</script>", s("\\"), Verdict::Rendered, "<script>s = '\\\\'</script>"},
        {"<script>s = '{{v}}'</script>", s("\xE2\x80\xA8"), Verdict::Rendered, "<script>s = '\\u2028'</script>"},
        {"<script>r = /{{v}}/</script>", s(".*"), Verdict::Rendered, "<script>r = /\\.\\*/</script>"},
        {"<script>r = /{{v}}/</script>", s(""), Verdict::Rendered, "<script>r = /(?:)/</script>"},
        {"<button onclick=\"show({{v}})\">", s("\");alert(1);//"), Verdict::Rendered,
         "<button onclick=\"show( &#34;\\u0022);alert(1);\\/\\/&#34; )\">"},
        {"<a onclick=\"x=&quot;{{v}}&quot;\">", s("\"+alert(1)+\""), Verdict::Rendered,
         "<a onclick=\"x=&quot;\\u0022&#43;alert(1)&#43;\\u0022&quot;\">"},
        {"<script type=\"text/x-tmpl\"><b>{{v}}</b></script>", s("</script><script>alert(1)"), Verdict::Rendered,
         "<script type=\"text/x-tmpl\"><b>&lt;/script&gt;&lt;script&gt;alert(1)</b></script>"},
        {"<script type=\"application/ld+json\">{\"a\": {{v}}}</script>", s("</script><script>alert(1)"), Verdict::Rendered,
         "<script type=\"application/ld+json\">{\"a\":  \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\" }</script>"},
        {"<script/>a={{v}}</script>", s("</script><script>alert(1)"), Verdict::Rendered,
         "<script/>a= \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\" </script>"},
        {"<p style=\"color: {{v}}\">", s("red;background:url(javascript:alert(1))"), Verdict::Rendered,
         "<p style=\"color: valeurBloquee\">"},
        {"<p style=\"color: {{v}}\">", s("expression(alert(1))"), Verdict::Rendered, "<p style=\"color: valeurBloquee\">"},
        {"<p style=\"color: {{v}}\">", s("#c0ffee"), Verdict::Rendered, "<p style=\"color: #c0ffee\">"},
        {"<style>p{background:url({{v}})}</style>", s("javascript:alert(1)"), Verdict::Rendered,
         "<style>p{background:url(#valeurBloquee)}</style>"},
        {"<style>p{background:url({{v}})}</style>", s("x.png) ;}*{("), Verdict::Rendered,
         "<style>p{background:url(x.png\\29 %20;%7D*%7B\\28 )}</style>"},
        {"<script>a=1 /* x\ny */ b=2 // {{v}}\n</script>", s("anything"), Verdict::Rendered, "<script>a=1 \n b=2 \n</script>"},
        {"<style>/* c */p{}</style>", s(""), Verdict::Rendered, "<style> p{}</style>"},
        {"<img srcset=\"{{v}}\">", s("javascript:alert(1) 1x, /a.png 2x"), Verdict::Rendered, "<img srcset=\"#valeurBloquee\">"},
        {"<img srcset=\"{{v}}\">", s("/a.png 1x, /b,c.png 2x"), Verdict::Rendered, "<img srcset=\"/a.png 1x, /b%2Cc.png 2x\">"},
        {"<p title=\"{{v}}", s("x"), Verdict::Refused, ""},
        {"<script>x", s("x"), Verdict::Refused, ""},
        {"<!-- x", s("x"), Verdict::Refused, ""},
        {"{% if c %}<a href=\"{% else %}<a title=\"{% endif %}{{v}}\">", s("x"), Verdict::Refused, ""},
        {"<a {% if c %}on{% endif %}click=\"{{v}}\">", s("x"), Verdict::Refused, ""},
        {"<input {% if c %}checked{% endif %}>{{v}}", s("<"), Verdict::Rendered, "<input checked>&lt;"},
        // Found by the fuzzer: arms ending in different tag or attribute
        // names were once joined as if the names were URL schemes.
        {"<a on{% if c %}click{% endif %}=\"{{v}}\">", s("alert(1)"), Verdict::Rendered, "<a onclick=\" &#34;alert(1)&#34; \">"},
        {"<scr{% if c %}ipt{% endif %}>{{v}}</script>", s("alert(1)"), Verdict::Refused, ""},
        {"<a hr{% if c %}ef{% endif %}=\"{{v}}\">", s("javascript:alert(1)"), Verdict::Refused, ""},
        {"{% for m in a.Members %}<a href=\"{% endfor %}", s("x"), Verdict::Refused, ""},
        {"{% for m in a.Members %}x{% else %}<i title=\"{% endfor %}", s("x"), Verdict::Refused, ""},
        {"<script>x=[{% for m in a.Members %}{{m}},{% endfor %}]</script>", s("x"), Verdict::Rendered,
         "<script>x=[ \"a\" , \"b\" ,]</script>"},
        {"<{{v}}>", s("script"), Verdict::Rendered, "&lt;script>"},
        {"<p {{v}}>", s("script"), Verdict::Refused, ""},
        {"<p data-{{v}}=1>", s("script"), Verdict::Refused, ""},
        {"<script>w(\"<!--<script>\")</script>", s("script"), Verdict::Refused, ""},
    };
}

// Goes through check, so the rows that expect a refusal are tested along with those that render.
TEST(Escaping, TrickyInputsGiveTheSafeOutcome) {
    for (const Case& c : trickyCases())
        check(c);
}

// Each context: how a value is written there.
std::vector<Case> contextCases() {
    // Some places need two escapers in turn. In url('{{v}}') the value "/a b.png" first becomes
    // "/a%20b.png" by the URL rules, then the CSS string rules turn / into \2f, % into \25 and .
    // into \2e, giving "\2f a\25 20b\2e png". The space after each CSS escape ends it: without it,
    // "\2fa" would be read as one longer hex number. Comments in scripts and styles are dropped
    // from the output, together with a value inside them.
    return {
        {"<p title=\"{{v}}\">", s("a\"b'c&d<e>f+g h=`"), Verdict::Rendered,
         "<p title=\"a&#34;b&#39;c&amp;d&lt;e&gt;f&#43;g h=`\">"},
        {"<p title={{v}}>", s("a b\tc\nd=e`f"), Verdict::Rendered, "<p title=a&#32;b&#9;c&#10;d&#61;e&#96;f>"},
        {"<xmp>{{v}}</xmp>", s("</xmp><b>"), Verdict::Rendered, "<xmp>&lt;/xmp&gt;&lt;b&gt;</xmp>"},
        {"<noscript>{{v}}</noscript>", s("</noscript>"), Verdict::Rendered, "<noscript>&lt;/noscript&gt;</noscript>"},
        {"<script>var s = \"{{v}}\"</script>", s("\"\n\r\t\x01\x7f$/<>&"), Verdict::Rendered,
         "<script>var s = \"\\u0022\\n\\r\\t\\u0001\\u007f\\u0024\\/\\u003c\\u003e\\u0026\"</script>"},
        {"<script>var b = {{v}}</script>", Value::boolean(true), Verdict::Rendered, "<script>var b =  true </script>"},
        {"<script>var l = {{v}}</script>", Value::absentList(), Verdict::Rendered, "<script>var l =  null </script>"},
        {"<script>r = /[{{v}}]/</script>", s("]/x"), Verdict::Rendered, "<script>r = /[\\]\\/x]/</script>"},
        {"<style>p{content:\"{{v}}\"}</style>", s("a\"</style>"), Verdict::Rendered,
         "<style>p{content:\"a\\22 \\3c \\2f style\\3e \"}</style>"},
        {"<style>p{color:{{v}}}</style>", s("red"), Verdict::Rendered, "<style>p{color:red}</style>"},
        // Found by the fuzzer: an empty value let "/" and "*" meet as a comment.
        {"<style>p{a:1/{{v}}*2}</style>", s(""), Verdict::Rendered, "<style>p{a:1/valeurBloquee*2}</style>"},
        {"<style>p{a:1/{{v}}/2}</style>", s(""), Verdict::Rendered, "<style>p{a:1/valeurBloquee/2}</style>"},
        {"<style>p{width:{{v}}px}</style>", s("10"), Verdict::Rendered, "<style>p{width:10px}</style>"},
        // Found by the fuzzer: an empty value opening url( let the quote after it open a string.
        {"<style>p{b:url({{v}}\"x)}</style>", s(""), Verdict::Rendered,
         "<style>p{b:url(valeurBloquee\"x)}</style>"},
        {"<style>p{background:url('{{v}}')}</style>", s("/a b.png"), Verdict::Rendered,
         "<style>p{background:url('\\2f a\\25 20b\\2e png')}</style>"},
        {"<a href=\"/p/{{v}}\">", s("a b/c?d#e\"f%zz%41"), Verdict::Rendered, "<a href=\"/p/a%20b/c?d#e%22f%25zz%41\">"},
        {"<a href={{v}}>", s("/x y"), Verdict::Rendered, "<a href=/x%20y>"},
        {"<a href={{v}}>", s("javascript:x"), Verdict::Rendered, "<a href=#valeurBloquee>"},
        {"<a href=\"{{v}}{{v}}\">", s("x:y"), Verdict::Rendered, "<a href=\"#valeurBloquee#valeurBloquee\">"},
        {"<a xlink:href=\"{{v}}\">", s("javascript:x"), Verdict::Rendered, "<a xlink:href=\"#valeurBloquee\">"},
        {"<div data-src=\"{{v}}\">", s("javascript:x"), Verdict::Rendered, "<div data-src=\"#valeurBloquee\">"},
        {"<form action=\"{{v}}\">", s("JAVASCRIPT:x"), Verdict::Rendered, "<form action=\"#valeurBloquee\">"},
        {"<img srcset=\"/a.png {{v}}\">", s("2x"), Verdict::Rendered, "<img srcset=\"/a.png 2x\">"},
        {"<img srcset=\"/a.png {{v}}\">", s("2x, javascript:x"), Verdict::Rendered, "<img srcset=\"/a.png valeurBloquee\">"},
        {"<img srcset=\"/{{v}} 1x\">", s("a b,c"), Verdict::Rendered, "<img srcset=\"/a%20b%2Cc 1x\">"},
        {"<p onclick=\"f('{{v}}')\">", s("'); alert(1); ('"), Verdict::Rendered,
         "<p onclick=\"f('\\u0027); alert(1); (\\u0027')\">"},
        {"<p onclick=\"f(1) // {{v}}\">", s("x"), Verdict::Rendered, "<p onclick=\"f(1) \">"},
        {"<p style=\"a:b /* {{v}} */ c\">", s("x"), Verdict::Rendered, "<p style=\"a:b   c\">"},
        {"<p style=\"a:b &#47;* x *&#47; c\">", s("x"), Verdict::Rendered, "<p style=\"a:b   c\">"},
        {"<p onclick=\"a &lt; b /* c */ &amp;&amp; d // e\">{{v}}", s("x"), Verdict::Rendered,
         "<p onclick=\"a &lt; b   &amp;&amp; d \">x"},
        {"<script>\n--> old\na = 1 <!-- also\nb = /re/g.test(c) / 2; s = `${ {a: 1}.a }`</script>", s(""), Verdict::Rendered,
         "<script>\n\na = 1 \nb = /re/g.test(c) / 2; s = `${ {a: 1}.a }`</script>"},
        {"<script>if (a) /x/.test(b); c = (d) / 2; x = {{v}}</script>", s("y"), Verdict::Rendered,
         "<script>if (a) /x/.test(b); c = (d) / 2; x =  \"y\" </script>"},
        {"<textarea></textarea <p>{{v}}</textarea>", s("<"), Verdict::Rendered, "<textarea></textarea <p>&lt;</textarea>"},
        {"<script type=module>import x from \"/a.js\"; y = {{v}}</script>", s("z"), Verdict::Rendered,
         "<script type=module>import x from \"/a.js\"; y =  \"z\" </script>"},
    };
}

// Markup the analysis reads a whole token at a time (end tags, doctypes,
// tags without attributes, quoted values, end tags of raw text): each case
// fails if the token is taken to end anywhere but where the tokenizer ends it.
std::vector<Case> wholeTokenCases() {
    const Value lt = s("<");
    // In the first row the > inside the quoted title must not end the tag: if it did, the <script>
    // after it would open a script and the value would be written as a JavaScript string. The
    // doctype rows show the opposite case, where quotes and a < don't matter and the first > ends
    // the token. The two last rows are refused because the end tag arrives while a string is still
    // open.
    return {
        {"</p title=\"><script>\">{{v}}", lt, Verdict::Rendered, "</p title=\"><script>\">&lt;"},
        {"</p title='><script>'>{{v}}", lt, Verdict::Rendered, "</p title='><script>'>&lt;"},
        {"</p a=x b = 'y' c>{{v}}", lt, Verdict::Rendered, "</p a=x b = 'y' c>&lt;"},
        {"</p\n>{{v}}", lt, Verdict::Rendered, "</p\n>&lt;"},
        {"<!DOCTYPE html>{{v}}", lt, Verdict::Rendered, "<!DOCTYPE html>&lt;"},
        {"<!DOCTYPE x<script>{{v}}", lt, Verdict::Rendered, "<!DOCTYPE x<script>&lt;"},
        {"<!doctypehtml><script>{{v}}</script>", lt, Verdict::Rendered, "<!doctypehtml><script> \"\\u003c\" </script>"},
        {"<!doctyp><script>{{v}}</script>", lt, Verdict::Rendered, "&lt;!doctyp><script> \"\\u003c\" </script>"},
        {"<!doctype", lt, Verdict::Refused, ""},
        {"<TITLE>{{v}}</TITLE>", s("</title>"), Verdict::Rendered, "<TITLE>&lt;/title&gt;</TITLE>"},
        {"<Script>{{v}}</sCRIPT>", lt, Verdict::Rendered, "<Script> \"\\u003c\" </sCRIPT>"},
        {"<p title=\"<script>\" class='a\"b'>{{v}}", lt, Verdict::Rendered, "<p title=\"<script>\" class='a\"b'>&lt;"},
        {"<p id=\"a\"title='b'>{{v}}", lt, Verdict::Rendered, "<p id=\"a\"title='b'>&lt;"},
        {"<p title=\"x>\"<script>{{v}}", lt, Verdict::Rendered, "<p title=\"x>\"<script>&lt;"},
        {"<iframe srcdoc=\"<script>\">{{v}}</iframe>", lt, Verdict::Rendered, "<iframe srcdoc=\"<script>\">&lt;</iframe>"},
        {"<p title=\"a\"{{v}}>", lt, Verdict::Refused, ""},
        {"<a href=\"/caf\xC3\xA9?q=&#x3C;#f\" title=\"{{v}}\">", lt, Verdict::Rendered,
         "<a href=\"/caf\xC3\xA9?q=&#x3C;#f\" title=\"&lt;\">"},
        {"<a href='/x'title=\"{{v}}\">", lt, Verdict::Rendered, "<a href='/x'title=\"&lt;\">"},
        {"<a href=\"java&#x73;cript:x\"><b>{{v}}</b></a>", lt, Verdict::Rendered, "<a href=\"java&#x73;cript:x\"><b>&lt;</b></a>"},
        {"<a href=\"/x\"{{v}}>", lt, Verdict::Refused, ""},
        {"<a href=\"javascript:void(0)\" title=\"{{v}}\">", lt, Verdict::Rendered,
         "<a href=\"javascript:void(0)\" title=\"&lt;\">"},
        {"<a href='x:y?a&amp;b' title='{{v}}'>", lt, Verdict::Rendered, "<a href='x:y?a&amp;b' title='&lt;'>"},
        {"<a href=\"/x\" href=\"{{v}}\">", s("javascript:x"), Verdict::Rendered, "<a href=\"/x\" href=\"#valeurBloquee\">"},
        {"<title>a</TITLE >{{v}}", lt, Verdict::Rendered, "<title>a</TITLE >&lt;"},
        {"<title>a</title/>{{v}}", lt, Verdict::Rendered, "<title>a</title/>&lt;"},
        {"<title>a</titlex>{{v}}</title>", lt, Verdict::Rendered, "<title>a&lt;/titlex>&lt;</title>"},
        {"<script>a=1</SCRIPT>{{v}}", lt, Verdict::Rendered, "<script>a=1</SCRIPT>&lt;"},
        {"<style>p{}</style\t>{{v}}", lt, Verdict::Rendered, "<style>p{}</style\t>&lt;"},
        {"<script>a='</script>{{v}}", lt, Verdict::Refused, ""},
        {"<style>p{content:\"</style>{{v}}", lt, Verdict::Refused, ""},
    };
}

// The expected outputs repeat the template's markup byte for byte, including upper-case names and
// odd spacing in tags, so these rows also fail if the analysis rewrites a token it has skipped
// over.
TEST(Escaping, WholeTokensEndWhereTheTokenizerEndsThem) {
    for (const Case& c : wholeTokenCases())
        check(c);
}

TEST(Escaping, ValuesPerContext) {
    const std::vector<Case> cases = contextCases();
    for (const Case& c : cases)
        check(c);
    // A record in a script is its JSON object.
    Bindings b(Value::string("x"));
    // Uses the record a, which the table rows can't expect through v. The value bound to v is a
    // mere filler here, as the template doesn't use it.
    Outcome o = tmpl_test::run("<script>var o = {{a}}</script>", b.globals());
    // The members appear in the order in which Bindings sets them. One of the two spaces before
    // the brace is from the template, the other is the padding put around a value in script code.
    EXPECT_EQ(o.out, "<script>var o =  {\"Name\":\"N\",\"Members\":[\"a\",\"b\"]} </script>");
}

TEST(Escaping, AnalysisRefusals) {
    // Most rows leave the text at the end, or at a value, in a state with no single safe reading.
    // After "{% if c %}a{% else %}({% endif %}" a slash divides in one arm and opens a regexp in
    // the other. In "&am{{v}}" the value could complete a character reference, in "</ti{{v}}" an
    // end tag, and after a backslash its first character would be taken as escaped. In the href
    // with arms "/x" and "?" the value would be in a path or in a query, which are escaped
    // differently.
    const std::string_view refused[] = {
        "<p title=\"x",
        "<p",
        "<p title",
        "<style>p{",
        "<style>p{content:\"x</style>",
        "<script>var s = \"x</script>",
        "<script>var s = `x</script>",
        "<script>/* x</script>",
        "<script>x = /re</script>",
        "<title>x",
        "<textarea>x",
        "<xmp>x",
        "<plaintext>x",
        "<!doctype html",
        "<p onclick=\"f('x)\">",
        "<p onclick=\"/* x\">",
        "<p style=\"content:'x\">",
        "<iframe srcdoc=\"{{v}}\"></iframe>",
        "<script type=\"{{v}}\"></script>",
        "<!doctype {{v}}>",
        "<a href=\"javascript:{{v}}\">",
        "<a href=\"&#x6A;avascript:{{v}}\">",
        "<a href=\" vbscript:{{v}}\">",
        "<a href=\"{% if c %}/x{% else %}?{% endif %}{{v}}\">",
        "<script>x = a++ /{{v}}/</script>",
        "<script>x = {} /{{v}}/</script>",
        "<script>{% if c %}a{% else %}({% endif %}/x/</script>",
        "<script>x = '\\{{v}}'</script>",
        "<script>x = `$${{v}}`</script>",
        "<script>x = '<{{v}}'</script>",
        "<script>x = '</{{v}}'</script>",
        "<script>x = `${ {{v}}`</script>",
        "<title></ti{{v}}</title>",
        "<xmp><{{v}}</xmp>",
        "<p title=\"&am{{v}}\"><a href=\"&{{v}}\">",
        "<a href=\"&{{v}}\">",
        "<p {{v}}=1>",
        "<a{{v}}>",
        "<p on{{v}}=1>",
        "<p title=\"x\" {% if c %}{% endif %}{{v}}>",
        "<script>{% for m in a.Members %}`${ {% endfor %}x</script>",
        "<script>{% for m in a.Members %}{{m}}/{% endfor %}</script>",
        "<p>{% if c %}<i{% endif %}>",
        // Found by the fuzzer: removing the comment would leave "style= "
        // and the next attribute would become the style.
        "<p style=//x title={{v}}>",
        "<p style=a/**/b>",
        "<p onclick=f()//x title=y>",
        "<p onclick=a/*\n*/b>",
        "<p onclick=<!--x>",
        // A value inside a CSS name could spell url( with the text around it.
        "<style>p{background:u{{v}}(x)}</style>",
        "<style>p{background:{{v}}l(x)}</style>",
    };
    for (std::string_view src : refused) {
        SCOPED_TRACE(std::string(src));
        // The value is a plain "x", which needs no escaping in text, so the refusal has to come
        // from where the template puts it and not from what it holds.
        Outcome o = runCase(src, s("x"));
        EXPECT_STREQ(tmpl_test::verdictName(o.verdict), "refused");
    }
}

// OWASP- and PortSwigger-style payloads, typed in here, in every context:
// whatever the payload, the page keeps the markup of the template.
TEST(Escaping, PayloadsNeverChangeTheMarkup) {
    // The U+2028 payload is written as two adjacent literals because a hex escape takes as many
    // hex digits as follow: joined, the "a" of alert would become part of \xA8. The short entries
    // at the end are for values that are dangerous by being empty, by containing a space or by
    // starting with = in an unquoted attribute.
    const std::string payloads[] = {
        "<script>alert(1)</script>",
        "\"><script>alert(1)</script>",
        "'><img src=x onerror=alert(1)>",
        "\" autofocus onfocus=\"alert(1)",
        "' onmouseover='alert(1)",
        "javascript:alert(1)",
        "JaVaScRiPt:alert(1)",
        "java\tscript:alert(1)",
        "\x01javascript:alert(1)",
        "&#106;avascript:alert(1)",
        "jav&#x09;ascript:alert(1)",
        "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
        "vbscript:msgbox(1)",
        "</script><svg onload=alert(1)>",
        "</style><img src=x onerror=alert(1)>",
        "</title><img src=x onerror=alert(1)>",
        "--><img src=x onerror=alert(1)>",
        "*/alert(1)/*",
        "`${alert(1)}`",
        "'-alert(1)-'",
        "\\'-alert(1)//",
        "\";alert(1);//",
        "/",
        "<!--<script>",
        "expression(alert(1))",
        "url(javascript:alert(1))",
        "\\3c script\\3e",
        "red;background:url(javascript:alert(1))",
        "x onerror=alert(1)",
        "\xE2\x80\xA8"
        "alert(1)",
        "<svg/onload=alert(1)>",
        "<iframe src=javascript:alert(1)>",
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "jaVasCript:/*-/*`/*\\`/*'/*\"/**/(/* */oNcliCk=alert() )//%0D%0A%0d%0a//</stYle/</titLe/</teXtarEa/"
        "</scRipt/--!>\\x3csVg/<sVg/oNloAd=alert()//>\\x3e",
        "",
        "1 2",
        "=x",
    };
    struct Slot {
        std::string source;
        // True only where nothing before the value fixes the kind of URL. In href="/p/{{v}}" the
        // path has already begun, so the text "javascript:" may stay in the output without being a
        // scheme, and the scheme search further down would fail wrongly.
        bool url; // the value starts a URL
    };
    // Each template must render with the value "x" and must close what it opens, because the test
    // asserts the first and then expects each output to end in plain text.
    const Slot templates[] = {
        {"<!doctype html><p>{{v}}</p>", false},
        {"<title>{{v}}</title>", false},
        {"<textarea>{{v}}</textarea>", false},
        {"<p title=\"{{v}}\">x</p>", false},
        {"<p title='{{v}}'>x</p>", false},
        {"<p title={{v}}>x</p>", false},
        {"<a href=\"{{v}}\">x</a>", true},
        {"<a href=\"/p/{{v}}\">x</a>", false},
        {"<a href=\"/p?q={{v}}\">x</a>", false},
        {"<a href={{v}}>x</a>", true},
        {"<img src=\"{{v}}\">", true},
        {"<form action=\"{{v}}\"><button formaction=\"{{v}}\">x</button></form>", true},
        {"<img srcset=\"{{v}}\">", true},
        {"<img srcset=\"/a.png {{v}}\">", false},
        {"<img srcset=\"/{{v}} 1x\">", false},
        {"<p onclick=\"f({{v}})\">x</p>", false},
        {"<p onclick=\"f('{{v}}')\">x</p>", false},
        {"<p onmouseover=f(\"{{v}}\")>x</p>", false},
        {"<script>var x = {{v}};</script>", false},
        {"<script>var x = \"{{v}}\";</script>", false},
        {"<script>var x = '{{v}}';</script>", false},
        {"<script>var x = `a ${b} {{v}}`;</script>", false},
        {"<script>var x = /{{v}}/;</script>", false},
        {"<script type=\"application/json\">{\"x\": {{v}}}</script>", false},
        {"<script type=\"text/template\"><p>{{v}}</p></script>", false},
        {"<style>p { color: {{v}}; }</style>", false},
        {"<style>p { content: \"{{v}}\"; }</style>", false},
        {"<style>p { background: url({{v}}); }</style>", true},
        {"<style>p { background: url(\"{{v}}\"); }</style>", true},
        {"<p style=\"color: {{v}}\">x</p>", false},
        {"<p style=\"background: url('{{v}}')\">x</p>", true},
        {"<!-- {{v}} --><p>x</p>", false},
        {"<script>// {{v}}\n</script>", false},
        {"<style>/* {{v}} */</style>", false},
    };
    auto count = [](const std::string& s, char ch) { return std::count(s.begin(), s.end(), ch); };
    for (const Slot& slot : templates) {
        const std::string& t = slot.source;
        // The baseline goes through the same escapers, so quotes that they add themselves are on
        // both sides of the comparison. "var x = {{v}};" writes "x" with two double quotes, and
        // each payload must also give exactly two.
        Outcome harmless = runCase(t, s("x"));
        ASSERT_EQ(harmless.verdict, Verdict::Rendered) << t;
        for (const std::string& p : payloads) {
            SCOPED_TRACE(t + "  with  " + p);
            Outcome o = runCase(t, s(p));
            // An ASSERT here ends the whole test, as the comparisons below mean nothing for a
            // template that gave no page.
            ASSERT_EQ(o.verdict, Verdict::Rendered);
            // No markup, quote or script break added: the characters that
            // make structure occur exactly as often as with a harmless value.
            for (char ch : {'<', '>', '"', '\''})
                EXPECT_EQ(count(o.out, ch), count(harmless.out, ch)) << ch;
            // Equal counts don't prove equal structure: a backslash before the closing quote
            // leaves the number of quotes as it was but keeps the string open. Reading the output
            // back and finding it in plain text at the end covers that.
            EXPECT_TRUE(tmpl::endsInText(o.out));
            if (!slot.url) continue;
            // Schemes are matched without regard to case, so the search runs on a lower-case copy.
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, and payloads such as the one starting with E2 contain bytes that are
            // negative where char is signed.
            std::string lowered = o.out;
            for (char& ch : lowered)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // None of the URL templates contains these strings in its own text, so finding one
            // means that the value brought it into the page.
            EXPECT_EQ(lowered.find("javascript:"), std::string::npos);
            EXPECT_EQ(lowered.find("vbscript:"), std::string::npos);
            EXPECT_EQ(lowered.find("data:text"), std::string::npos);
        }
    }
}

// Every offset of `source` where more template text can be inserted: not
// inside a {{ }} or {% %} tag, and not right after a "{" (the insertion
// would open a tag there).
std::vector<size_t> textOffsets(const std::string& source) {
    // Indexed by offset and not by byte: entry p stands for the gap before byte p. The extra entry
    // is the gap after the last byte.
    std::vector<bool> inTag(source.size() + 1, false);
    for (size_t i = 0; i + 1 < source.size(); ++i) {
        if (source[i] == '{' && (source[i + 1] == '{' || source[i + 1] == '%')) {
            // Looks for the closer that belongs to the opener, starting after its two bytes. If
            // there is none, find gives npos, close + 1 wraps to 0 and the loop below marks
            // nothing.
            size_t close = source.find(source[i + 1] == '{' ? "}}" : "%}", i + 2);
            // Marks the gaps from between the two opening characters to between the two closing
            // ones. For "a{{v}}b" the opener is at 1 and the closer at 4, so gaps 2 to 5 are
            // marked; 0, 1, 6 and 7 remain, which includes the places directly before and after
            // the tag.
            for (size_t k = i + 1; k <= close + 1 && k < inTag.size(); ++k)
                inTag[k] = true;
        }
    }
    std::vector<size_t> out;
    // Runs up to and including the size, so that an insertion after the last byte is tried as
    // well.
    for (size_t pos = 0; pos <= source.size(); ++pos)
        if (!inTag[pos] && !(pos > 0 && source[pos - 1] == '{')) out.push_back(pos);
    return out;
}

// The same template with "{# #}" at any byte of its literal text gives the same result.
TEST(Escaping, CommentAnywhereInTextChangesNothing) {
    std::vector<Case> all = trickyCases();
    // The function returns a temporary vector that lives until the loop ends and is then dropped,
    // so its rows can be moved out instead of copied.
    for (Case& c : contextCases())
        all.push_back(std::move(c));
    for (Case& c : wholeTokenCases())
        all.push_back(std::move(c));
    for (const Case& c : all) {
        // Compares with a run of the uncut template and not with the row's own out. This also
        // covers refused rows, whose output must then be equal too, and keeps a wrong expectation
        // in a table from failing here once for each offset.
        Outcome expected = runCase(c.source, c.v);
        for (size_t pos : textOffsets(c.source)) {
            // The cut can fall inside a tag name, a character reference or an escape, as in
            // "<scr{# note #}ipt>", so the analysis must carry a half-read token from one piece of
            // text to the next.
            std::string src = c.source.substr(0, pos) + "{# note #}" + c.source.substr(pos);
            SCOPED_TRACE(src);
            Outcome o = runCase(src, c.v);
            EXPECT_EQ(o.verdict, expected.verdict);
            EXPECT_EQ(o.out, expected.out);
        }
    }
}

TEST(Escaping, EscapersWriteWhatTheContextNeeds) {
    struct Row {
        // The escapers under test share this signature, which lets one loop run all rows. They are
        // called directly, without the analysis that normally picks one by context.
        void (*fn)(std::string_view, std::string&);
        std::string_view in;
        std::string_view out;
    };
    // normalizeUrl keeps a valid %2f but turns the % of "%zz" into %25, as no two hex digits
    // follow it, whereas escapeUrlQuery also encodes / and &. escapeSrcset drops the empty entry
    // in ",,", rewrites separators as a comma and a space, and replaces a list with the unknown
    // descriptor 1y by the placeholder. The escapeCss input has its length given as 4 because the
    // view would otherwise end before the NUL.
    const Row rows[] = {
        {tmpl::escapeHtml, "a<b>&\"'+", "a&lt;b&gt;&amp;&#34;&#39;&#43;"},
        {tmpl::escapeHtmlUnquoted, "a b=`", "a&#32;b&#61;&#96;"},
        {tmpl::escapeJsString, "\\</script>", "\\\\\\u003c\\/script\\u003e"},
        {tmpl::escapeJsRegexp, "a.b|c$", "a\\.b\\|c\\$"},
        {tmpl::filterCss, "10px", "10px"},
        {tmpl::filterCss, "ExPrEsSiOn", "valeurBloquee"},
        {tmpl::filterCss, "a;b", "valeurBloquee"},
        {tmpl::escapeCss, std::string_view("a b\0", 4), "a\\20 b\\fffd "},
        {tmpl::normalizeUrl, "/a b%2f%zz[]", "/a%20b%2f%25zz[]"},
        {tmpl::escapeUrlQuery, "a b/&", "a%20b%2F%26"},
        {tmpl::escapeSrcset, "/a.png 100w,/b.png 1.5x", "/a.png 100w, /b.png 1.5x"},
        {tmpl::escapeSrcset, "/a.png 1y", "#valeurBloquee"},
        {tmpl::escapeSrcset, "/a.png,, /b.png", "/a.png, /b.png"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.in));
        // Created anew for each row, so the result can't contain text from the row before.
        std::string out;
        r.fn(r.in, out);
        EXPECT_EQ(out, r.out);
    }
}

// An empty block splits the literal text into two nodes without changing
// the page: every state the text can be in must carry across the cut.
TEST(Escaping, EmptyBlockAnywhereInTextChangesNothing) {
    std::vector<Case> all = trickyCases();
    for (Case& c : contextCases())
        all.push_back(std::move(c));
    for (Case& c : wholeTokenCases())
        all.push_back(std::move(c));
    for (const Case& c : all) {
        Outcome expected = runCase(c.source, c.v);
        for (size_t pos : textOffsets(c.source)) {
            // Right after a block, arms that differ inside a start tag must
            // meet in the text that follows, before any other tag.
            if (pos >= 2 && c.source.compare(pos - 2, 2, "%}") == 0) continue;
            // The block writes nothing whether or not c is true, as it has an empty arm and no
            // else. The analysis still has to join the state after the arm with the state that
            // skips it, and both must equal the state before the block.
            std::string src = c.source.substr(0, pos) + "{% if c %}{% endif %}" + c.source.substr(pos);
            SCOPED_TRACE(src);
            Outcome o = runCase(src, c.v);
            EXPECT_EQ(o.verdict, expected.verdict);
            EXPECT_EQ(o.out, expected.out);
        }
    }
}

// Found by the fuzzer: bytes that only look like a line feed when UTF-8
// is decoded leniently (an overlong C0 8A) are not one; the rendered page
// read back stays inside its script string until the quote.
TEST(Escaping, RegressionOverlongUtf8IsNoLineTerminator) {
    // Besides C0 8A, the value has E0 80 8A, a three-byte overlong form of the same line feed, and
    // ED A0 80, which encodes the surrogate U+D800; strict UTF-8 allows none of them. The final
    // "b" is a separate literal because it is a hex digit and would otherwise extend \x80.
    const std::string value = "a\xC0\x8A\xE0\x80\x8A\xED\xA0\x80"
                              "b";
    Outcome o = runCase("<script>x = \"{{v}}\"</script>", s(value));
    ASSERT_EQ(o.verdict, Verdict::Rendered);
    // The bytes pass through the script string escaper unchanged, neither replaced nor turned into
    // \n, so it is the reader of the page that must not take them for a line feed.
    EXPECT_EQ(o.out, "<script>x = \"" + value + "\"</script>");
    EXPECT_TRUE(tmpl::endsInText(o.out));
    EXPECT_TRUE(tmpl::endsInText("<script>'\xC0\x8A'</script>"));
    // The counterpart of the line above: a real line feed inside a single-quoted string breaks it,
    // so the page doesn't count as ending in text. It shows that endsInText does react to line
    // ends in strings.
    EXPECT_FALSE(tmpl::endsInText("<script>'\n'</script>"));
}

// Loops whose bodies change the script's "/" meaning need a second pass;
// nested 64 deep, each loop is still analysed a bounded number of times.
TEST(Escaping, NestedLoopsNeedingSecondPassesStayCheap) {
    // At the start of the script a slash would open a regexp, but after {{m}} it would divide, so
    // the state at the end of each body differs from the one it was entered with. If each level
    // simply analysed its body twice, the work would double per level and reach 2 to the power of
    // kMaxNesting for the innermost body.
    std::string src = "<script>";
    for (int i = 0; i < tmpl::kMaxNesting; ++i)
        src += "{% for m in a.Members %}";
    src += "{{m}}";
    for (int i = 0; i < tmpl::kMaxNesting; ++i)
        src += "{% endfor %}";
    src += ";</script>";
    Outcome o = runCase(src, s("x"));
    // Only the refusal is checked, not the verdict or the output: each loop runs over two members,
    // so every level doubles the number of times the innermost value would be written.
    EXPECT_EQ(o.refusal, tmpl::Refusal::None);
    // With branches in each body as well.
    std::string branches = "<script>";
    // Half as many loops, since each body also holds an if block, which adds a level of its own.
    // Both arms end after a semicolon and so agree on what a slash would mean, which lets them be
    // joined.
    for (int i = 0; i < tmpl::kMaxNesting / 2; ++i)
        branches += "{% for m in a.Members %}{% if c %}x;{% else %}y;{% endif %}";
    branches += "{{m}};";
    for (int i = 0; i < tmpl::kMaxNesting / 2; ++i)
        branches += "{% endfor %}";
    branches += ";</script>";
    o = runCase(branches, s("x"));
    EXPECT_EQ(o.refusal, tmpl::Refusal::None);
}

// Each attribute name takes the value rules of its kind: what is written
// for it is what is written for a well-known attribute of that kind.
TEST(Escaping, AttributeNamesTakeTheValueRulesOfTheirKind) {
    struct NameCase {
        std::string_view name;
        std::string_view like; // empty: the template is refused
    };
    // Prefixes such as data- and x: don't change the kind, but names are not matched by their
    // beginning: srclang and hreflang count as title although src and href are URLs. An unlisted
    // name like ahrefb still takes the URL rules. The odd bytes test the case folding: f is 0x66,
    // F is 0x46, and 0x06 and 0xc6 share their low five bits, so a comparison that masks too much
    // would take "hre\x06" for href.
    const NameCase cases[] = {
        {"src", "href"},        {"cite", "href"},          {"data", "href"},          {"icon", "href"},     {"ping", "href"},
        {"xmlns", "href"},      {"action", "href"},        {"poster", "href"},        {"usemap", "href"},   {"lowsrc", "href"},
        {"dynsrc", "href"},     {"itemid", "href"},        {"classid", "href"},       {"archive", "href"},  {"profile", "href"},
        {"codebase", "href"},   {"longdesc", "href"},      {"manifest", "href"},      {"itemtype", "href"}, {"formaction", "href"},
        {"background", "href"}, {"xlink:href", "href"},    {"data-src", "href"},      {"HREF", "href"},     {"imgurl", "href"},
        {"xuri", "href"},       {"ahrefb", "href"},        {"a:b:src", "href"},       {"srclang", "title"}, {"hreflang", "title"},
        {"loading", "title"},   {"aria-hidden", "title"},  {"hre", "title"},          {"ur", "title"},      {"data-", "title"},
        {"x:", "title"},        {"onclick", "onload"},     {"data-onx", "onload"},    {"x:onx", "onload"},  {"data-style", "style"},
        {"x:style", "style"},   {"imagesrcset", "srcset"}, {"data-srcset", "srcset"}, {"srcdoc", ""},       {"data-srcdoc", ""},
        {"x:srcdoc", ""},       {"for", "title"},          {"target", "title"},       {"hidden", "title"},  {"method", "title"},
        // Case is ignored, and only case: a byte that is no letter matches none.
        {"SRC", "href"},        {"HrEf", "href"},          {"sRcSeT", "srcset"},      {"CLASS", "title"},   {"hre\x06", "title"},
        {"sr\x03", "title"},    {"Hre\xc6", "title"},
    };
    // Two values: a script URL, and a list a srcset reads apart.
    const Value values[] = {s("javascript:a b\"<"), s("/x y, /z 2x")};
    // Gives what is written after the opening quote for both values, joined with "|" so that the
    // end of one can't be mistaken for the start of the next. The verdict is that of the last run;
    // on the first one that isn't Rendered it returns early, with the text collected so far.
    auto written = [&](std::string_view name, Verdict& verdict) {
        std::string open = "<img " + std::string(name) + "=\"";
        std::string all;
        for (const Value& v : values) {
            Outcome o = runCase(open + "{{v}}\">", v);
            verdict = o.verdict;
            if (o.verdict != Verdict::Rendered) return all;
            EXPECT_TRUE(o.out.starts_with(open)) << o.out;
            // Cuts off the tag up to the quote, so names of different length can be compared: 10
            // bytes for src, 11 for href. The minimum keeps substr from throwing when the output
            // is shorter than that, since the EXPECT above reports the mismatch but doesn't stop.
            all += o.out.substr(std::min(open.size(), o.out.size())) + "|";
        }
        return all;
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        Verdict got, want;
        std::string out = written(c.name, got);
        // An empty like has no attribute to compare with; the refusal alone is the expected
        // result.
        if (c.like.empty()) {
            EXPECT_EQ(got, Verdict::Refused);
            continue;
        }
        std::string expected = written(c.like, want);
        // Both verdicts must be checked before the texts are compared: two refused templates would
        // both give an empty string and look equal.
        ASSERT_EQ(got, Verdict::Rendered);
        ASSERT_EQ(want, Verdict::Rendered);
        EXPECT_EQ(out, expected);
    }
    // The kinds write these values differently, so a name given the wrong kind shows.
    const std::string_view kinds[] = {"href", "title", "onload", "style", "srcset"};
    // One entry per kind. A further kind needs this size and the loop limit raised with it, and
    // both are written out as 5.
    std::string seen[5];
    for (int i = 0; i < 5; ++i) {
        Verdict verdict;
        seen[i] = written(kinds[i], verdict);
        // Compares each kind with those before it, which covers all ten pairs. If two kinds wrote
        // the values alike, the test above would pass for a name that was given the wrong one of
        // them.
        for (int k = 0; k < i; ++k)
            EXPECT_NE(seen[i], seen[k]) << kinds[i] << " vs " << kinds[k];
    }
}

} // namespace
