#include <gtest/gtest.h>

#include <string>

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

} // namespace
