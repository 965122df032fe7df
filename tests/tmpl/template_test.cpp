/*
 * Runs small templates through the template engine and compares the verdict, the bytes written
 * and, for parse failures, the status and offset with expected values. The table-driven language
 * tests build one Data, whose globals every case shares, and pass each Case to check. Tests that
 * look inside a stage call parse, analyse and render themselves, in that order, on a Template
 * whose source string must stay alive. The later tests turn to limits: nesting depth, long pages,
 * overlapping renders, the render bound and a small stack.
 */
#include "tmpl/template.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <pthread.h>

#include "tmpl/escaper.h"
#include "tmpl_test_support.h"

namespace {

using tmpl::Value;
using tmpl_test::Outcome;
using tmpl_test::TestList;
using tmpl_test::TestRecord;
using tmpl_test::Verdict;

// The data every case sees: two artists, the second with no member list.
struct Data {
    // Builds from the leaves up: the member lists exist before the records that point at them, and
    // the records before the list that holds them.
    Data() {
        members = std::make_unique<TestList>(std::vector<Value>{Value::string("Ada"), Value::string("Bo"), Value::string("Cy")});
        noMembers = std::make_unique<TestList>(std::vector<Value>{});
        first.set("ID", Value::integer(1))
            .set("Name", Value::string("Velvet <Comets>"))
            .set("Members", Value::list(members.get()))
            .set("CreationDate", Value::integer(2011))
            .set("FirstAlbum", Value::string(""));
        // The second artist is chosen for its falsy values. The absent list prints as nothing, has
        // length 0 and sends a loop to its else arm, and CreationDate 0 makes an if fall through
        // to its elif.
        second.set("ID", Value::integer(2))
            .set("Name", Value::string("Échos"))
            .set("Members", Value::absentList())
            .set("CreationDate", Value::integer(0))
            .set("FirstAlbum", Value::string("Deux"));
        artists = std::make_unique<TestList>(std::vector<Value>{Value::record(&first), Value::record(&second)});
        // `none` is an empty list, while the second artist's Members is an absent one, so the
        // cases can reach both kinds of nothing.
        globals = {{"artists", Value::list(artists.get())}, {"none", Value::list(noMembers.get())}};
    }
    // The values in artists refer to these two members by address, so a Data has to stay where it
    // was built. The tests keep it as a local and pass it by reference.
    TestRecord first, second;
    // These own the lists that the records and globals reach through raw pointers, so they must
    // live as long as any render that uses globals.
    std::unique_ptr<TestList> members, noMembers, artists;
    std::vector<tmpl::Global> globals;
};

// One source with its expected result. For RenderError, out is what was written before the
// failure; for ParseError it is not compared.
struct Case {
    std::string_view source;
    Verdict verdict;
    std::string_view out;
};

// The verdicts are compared by name so that a mismatch prints words. The checks are EXPECTs, so
// one failing case does not hide the ones after it in the table.
void check(const Case& c, const Data& d) {
    SCOPED_TRACE(std::string(c.source));
    Outcome o = tmpl_test::run(c.source, d.globals);
    EXPECT_EQ(tmpl_test::verdictName(o.verdict), tmpl_test::verdictName(c.verdict));
    if (c.verdict == Verdict::Rendered || c.verdict == Verdict::RenderError) {
        EXPECT_EQ(o.out, c.out);
    }
}

// Covers the statements and the printing rules. In the case giving 12312, the inner loop prints
// 123 for the first artist, then the outer index is 1 again once the inner loop has ended; the
// second artist has no members and adds only its own 2.
TEST(TemplateLanguage, PrintsLoopsAndBranches) {
    Data d;
    // Output is escaped by context, which shows in the literal text too: a `<` standing right
    // before a value comes out as `&lt;`, while the `>` after it stays as written. That is why
    // `<{{ a.Members }}>` gives `&lt;Ada, Bo, Cy>`.
    const Case cases[] = {
        {"plain text", Verdict::Rendered, "plain text"},
        {"{{ artists | length }}", Verdict::Rendered, "2"},
        {"{% for a in artists %}{{ a.ID }}:{{ a.Name }};{% endfor %}", Verdict::Rendered, "1:Velvet &lt;Comets&gt;;2:Échos;"},
        {"{% for a in artists %}{{ loop.index }}/{{ loop.index0 }}/{{ loop.length }}"
         "{% if loop.first %}F{% endif %}{% if loop.last %}L{% endif %} {% endfor %}",
         Verdict::Rendered, "1/0/2F 2/1/2L "},
        {"{% for a in artists %}[{% for m in a.Members %}{{ m }}{% if not loop.last %},{% endif %}"
         "{% else %}none{% endfor %}]{% endfor %}",
         Verdict::Rendered, "[Ada,Bo,Cy][none]"},
        {"{% for a in artists %}{% for m in a.Members %}{{ loop.index }}{% endfor %}{{ loop.index }}{% endfor %}",
         Verdict::Rendered, "12312"},
        {"{% for x in none %}x{% else %}empty{% endfor %}", Verdict::Rendered, "empty"},
        // The words that close or divide a block, with no space, one, or more before the delimiter.
        {"{%if 0%}a{%else%}b{%endif%}{% if 0 %}c{% else\t\n %}d{% endif  %}", Verdict::Rendered, "bd"},
        {"{% for a in artists %}{% if a.CreationDate %}{{ a.CreationDate }}{% elif a.FirstAlbum %}{{ a.FirstAlbum }}"
         "{% else %}?{% endif %} {% endfor %}",
         Verdict::Rendered, "2011 Deux "},
        // Nested ifs keep their own arms.
        {"{% if 1 %}{% if 0 %}a{% elif 1 %}b{% else %}x{% endif %}c{% elif 1 %}d{% else %}e{% endif %}"
         "{% if 0 %}f{% elif 0 %}g{% else %}{% if 0 %}h{% endif %}i{% endif %}",
         Verdict::Rendered, "bci"},
        {"{{ artists | first | default(0) }}", Verdict::RenderError, ""},
        {"{% with %}", Verdict::ParseError, ""},
        {"{# a comment #}kept{# another {{ x }} #}", Verdict::Rendered, "kept"},
        {"a{#\nmulti\nline #}b", Verdict::Rendered, "ab"},
        // Printing rules: integers in decimal, lists joined by ", ", absent lists as nothing.
        {"{% for a in artists %}<{{ a.Members }}>{% endfor %}", Verdict::Rendered, "&lt;Ada, Bo, Cy>&lt;>"},
        {"{{ -42 }} {{ 9223372036854775807 }}", Verdict::Rendered, "-42 9223372036854775807"},
        {"{{ 1 == 1 }} {{ 1 == 2 }}", Verdict::Rendered, "true false"},
        {"{{ \"say \\\"hi\\\"\\\\\" }}", Verdict::Rendered, "say &#34;hi&#34;\\"},
    };
    for (const Case& c : cases)
        check(c, d);
}

// Covers operators, filters and their precedence. `not 1 == 2` is true because not applies to the
// whole comparison; binding tighter, it would compare false with 2. Filters bind tighter than
// comparisons, so `artists | length > 1` compares the length, and `first.ID` takes the field from
// the filter's result.
TEST(TemplateLanguage, EvaluatesExpressions) {
    Data d;
    // Strings compare as text, so "2" < "10" is false where 2 < 10 is true. The operators and/or
    // print a boolean, not the operand: `0 or 5` gives true. String length counts characters, not
    // bytes: Échos is 5, though É takes two bytes in UTF-8. Comparisons do not chain, so `1 < 2 <
    // 3` fails to parse, and an integer literal too large for 64 bits fails there as well.
    const Case cases[] = {
        {"{{ 2 < 10 }}{{ \"2\" < \"10\" }}{{ 3 >= 3 }}{{ 3 > 3 }}{{ 1 <= 0 }}{{ 1 != 2 }}", Verdict::Rendered,
         "truefalsetruefalsefalsetrue"},
        {"{{ \"a\" == 1 }}{{ \"a\" != 1 }}", Verdict::Rendered, "falsetrue"},
        {"{{ not 0 }}{{ not \"x\" }}{{ not none }}", Verdict::Rendered, "truefalsetrue"},
        {"{{ 1 and 0 }}{{ 1 and \"x\" }}{{ 0 or \"\" }}{{ 0 or 5 }}", Verdict::Rendered, "falsetruefalsetrue"},
        {"{{ 0 or 1 and 0 }}{{ (0 or 1) and 1 }}{{ not 1 == 2 }}", Verdict::Rendered, "falsetruetrue"},
        // and/or stop early: the missing name on the right is never reached.
        {"{{ 0 and nobody }}{{ 1 or nobody }}", Verdict::Rendered, "falsetrue"},
        {"{% for a in artists %}{{ a.Members | join(\" & \") }}|{% endfor %}", Verdict::Rendered, "Ada &amp; Bo &amp; Cy||"},
        {"{% for a in artists %}{{ a.Name | upper }} {{ a.Name | lower }} {% endfor %}", Verdict::Rendered,
         "VELVET &lt;COMETS&gt; velvet &lt;comets&gt; ÉCHOS échos "},
        {"{% for a in artists %}{{ a.Members | first }}{{ a.Members | last }}{{ a.Name | first }}{{ a.Name | last }}"
         "{{ a.Name | length }} {% endfor %}",
         Verdict::Rendered, "AdaCyV&gt;15 És5 "},
        {"{% for a in artists %}{{ a.Members | length }}/{{ a.FirstAlbum | length }}{% endfor %}", Verdict::Rendered, "3/00/4"},
        {"{% for a in artists %}{{ a.ID | length }}{% endfor %}", Verdict::RenderError, ""},
        {"{% for a in artists %}{{ a.FirstAlbum | default(\"n/a\") }}{{ a.CreationDate | default(\"?\") }} {% endfor %}",
         Verdict::Rendered, "n/a2011 Deux? "},
        {"{{ artists | first.Name }} {{ (artists | last).ID }}", Verdict::Rendered, "Velvet &lt;Comets&gt; 2"},
        {"{{ artists | length > 1 and artists | first.ID == 1 }}", Verdict::Rendered, "true"},
        {"{{ 1 < 2 < 3 }}", Verdict::ParseError, ""},
        {"{{ }}", Verdict::ParseError, ""},
        {"{{ a. }}", Verdict::ParseError, ""},
        {"{{ (1 }}", Verdict::ParseError, ""},
        {"{{ 1 2 }}", Verdict::ParseError, ""},
        {"{{ \"bad \\q escape\" }}", Verdict::ParseError, ""},
        {"{{ 99999999999999999999 }}", Verdict::ParseError, ""},
        {"{{ x = 1 }}", Verdict::ParseError, ""},
    };
    for (const Case& c : cases)
        check(c, d);
}

// Pins the exact status for each kind of broken source, where the tables above tell only that
// parsing failed.
TEST(TemplateLanguage, ParseFailures) {
    Data d;
    struct ParseCase {
        std::string_view source;
        tmpl::ParseStatus status;
    };
    // Some pairs fix which check wins. `{% endif extra %}` with no open block is UnexpectedTag,
    // but inside an if it is MalformedTag, so the block is matched before the leftover words are
    // looked at. A `}}` inside a string does not close its tag, and `loop` is refused as a loop
    // variable's name.
    const ParseCase cases[] = {
        {"{{ artists", tmpl::ParseStatus::UnclosedTag},
        {"{% if 1 ", tmpl::ParseStatus::UnclosedTag},
        {"{{ \"}}\" ", tmpl::ParseStatus::UnclosedTag},
        {"{# never closed", tmpl::ParseStatus::UnclosedComment},
        {"{% if 1 %}open", tmpl::ParseStatus::UnclosedBlock},
        {"{% for a in artists %}open", tmpl::ParseStatus::UnclosedBlock},
        {"{% endif %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% if 1 %}{% endfor %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% for a in artists %}{% elif 1 %}{% endfor %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% if 1 %}{% else %}{% elif 1 %}{% endif %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% if 1 %}{% else %}{% else %}{% endif %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% for a in artists %}{% else %}{% else %}{% endfor %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% include \"x\" %}", tmpl::ParseStatus::MalformedTag},
        {"{% for in artists %}{% endfor %}", tmpl::ParseStatus::MalformedTag},
        {"{% for loop in artists %}{% endfor %}", tmpl::ParseStatus::MalformedTag},
        {"{% for a of artists %}{% endfor %}", tmpl::ParseStatus::MalformedTag},
        {"{% endif extra %}", tmpl::ParseStatus::UnexpectedTag},
        {"{% if 1 %}{% endif extra %}", tmpl::ParseStatus::MalformedTag},
        {"{{ artists | reverse }}", tmpl::ParseStatus::UnknownFilter},
        {"{{ artists | join }}", tmpl::ParseStatus::FilterArguments},
        {"{{ artists | length(1) }}", tmpl::ParseStatus::FilterArguments},
        {"{{ artists | join(\",\", \";\") }}", tmpl::ParseStatus::FilterArguments},
        {"{{ artists | default }}", tmpl::ParseStatus::FilterArguments},
        {"{{ artists |  }}", tmpl::ParseStatus::MalformedExpression},
        {"{{ 1 ! 2 }}", tmpl::ParseStatus::MalformedExpression},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.source));
        tmpl::Template t;
        // Each case parses into a fresh Template, so nothing from an earlier failure can carry
        // over.
        EXPECT_EQ(static_cast<int>(tmpl::parse(c.source, t)), static_cast<int>(c.status));
    }
}

// A failure is reported at the byte that shows it; a tag that never closes
// is reported at its opening, whatever its body holds, and a failure in an
// earlier tag comes first.
TEST(TemplateLanguage, ParseFailuresReportWhereTheyAre) {
    using tmpl::ParseStatus;
    // The offset counts bytes from the start of the whole source, not from the start of the tag.
    struct OffsetCase {
        std::string_view source;
        ParseStatus status;
        size_t offset;
    };
    // In `ab{{ x + }}` the `+` is byte 7 and is reported there. Without the closing braces the
    // same text is reported at 2, where the tag opens, since an unclosed tag outranks what is
    // wrong in its body. In the fourth case the two closed tags take 10 and 11 bytes, so the tag
    // with the open string starts at 21. A missing operand is reported at the byte where it should
    // have begun, which may be the closing delimiter.
    const OffsetCase cases[] = {
        {"ab{{ x + }}", ParseStatus::MalformedExpression, 7},
        {"ab{{ x + ", ParseStatus::UnclosedTag, 2},
        {"ab{{ \"}}\" ", ParseStatus::UnclosedTag, 2},
        {"{% if a %}{% endif %}{{ \"x }}", ParseStatus::UnclosedTag, 21},
        {"{{ a }}{{ b", ParseStatus::UnclosedTag, 7},
        {"{{ a }", ParseStatus::UnclosedTag, 0},
        {"{{ a %}", ParseStatus::UnclosedTag, 0},
        {"{{ a | nope }}", ParseStatus::UnknownFilter, 7},
        {"{{ a | join }}x{{ b", ParseStatus::FilterArguments, 7},
        {"{% if x.%}{% endif %}", ParseStatus::MalformedExpression, 8},
        {"{{ \"a\\qb\" }}", ParseStatus::BadLiteral, 5},
        {"{{ a.b | default(\"x\") == }}", ParseStatus::MalformedExpression, 25},
        {"{{ a |default( \"q\" ) ) }}", ParseStatus::MalformedExpression, 21},
        {"{% for x in %}{% endfor %}", ParseStatus::MalformedExpression, 12},
        {"{% if a %}{% else  x %}{% endif %}", ParseStatus::MalformedTag, 19},
        {"{% if a %}{% endif %x} %}", ParseStatus::MalformedTag, 19},
        {"{% if a %}{% endif.%}", ParseStatus::MalformedTag, 18},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(std::string(c.source));
        tmpl::Template t;
        // Starts at a value that no case expects, so a parse that fails without setting the offset
        // cannot pass.
        size_t offset = SIZE_MAX;
        EXPECT_EQ(static_cast<int>(tmpl::parse(c.source, t, &offset)), static_cast<int>(c.status));
        EXPECT_EQ(offset, c.offset);
    }
}

// The program compiled for a template, as text: each expression's steps in
// brackets, then its names and its constants in the order they were added.
std::string programText(const tmpl::Template& t) {
    // Indexed by the numeric value of an instruction's op, so the names must stay in the order of
    // the enum in the program's header. A step added in the middle there has to be added at the
    // same place here.
    static constexpr const char* kOps[] = {"PushConst", "LoadGlobal", "LoadLocal", "LoadLoop", "Fail",   "GetField",
                                           "Not",       "ToBool",     "AndJump",   "OrJump",   "Compare", "Filter"};
    const tmpl::Program& p = t.program();
    std::string out;
    // Each entry of exprs is a half-open range of indexes into the one shared code array.
    for (auto [begin, end] : p.exprs) {
        out += '[';
        for (uint32_t i = begin; i < end; ++i) {
            const tmpl::Instr& in = p.code[i];
            out += kOps[static_cast<int>(in.op)];
            // Prints both operands of every step, used or not, as a/b, with a space between steps
            // but none before the closing bracket.
            out += ' ' + std::to_string(in.a) + '/' + std::to_string(in.b) + (i + 1 < end ? " " : "");
        }
        out += ']';
    }
    out += " names:";
    for (std::string_view n : p.names)
        out += ' ' + std::string(n);
    out += " consts:";
    for (size_t i = 0; i < p.consts.size(); ++i) {
        const Value& v = p.consts[i];
        // Strings are quoted but not escaped, so a constant holding a"b prints as "a"b". A
        // constant that is not a string is read as an integer.
        out += ' ' + (v.isString() ? '"' + std::string(v.str()) + '"' : std::to_string(v.integerValue()));
    }
    return out;
}

// Every way of writing an expression compiles to the same steps, names and
// constants in source order, whether the text is of a common form, turns
// out not to be one after some names or literals were read (the case with
// `== c`), or is spread over spaces and line breaks.
TEST(TemplateProgram, StepsNamesAndConstantsFollowTheSource) {
    // The expected text fixes operand numbering as well as the order of steps, so a change in how
    // names, filters or comparisons are numbered shows up here.
    struct ProgramCase {
        std::string_view source;
        std::string_view program;
    };
    // Globals and fields share one names table: after `a.b` has added a as 0 and b as 1, a later
    // `{{ b }}` loads global 1 and adds nothing. A filter's argument is pushed before the Filter
    // step. In the last case OrJump goes to 8, one past the ToBool that ends the expression, so a
    // true left side skips the right. An unknown loop field still compiles, to a Fail step that
    // matters only when it is run.
    const ProgramCase cases[] = {
        {"{{ a.b | length }}{{ b }}{{ a }}",
         "[LoadGlobal 0/0 GetField 1/0 Filter 0/0][LoadGlobal 1/0][LoadGlobal 0/0] names: a b consts:"},
        {"{{ a.b | default(\"x\") == c }}{{ b | default(\"y\") }}{{ c }}{{ a }}",
         "[LoadGlobal 0/0 GetField 1/0 PushConst 0/0 Filter 0/6 LoadGlobal 2/0 Compare 0/0][LoadGlobal 1/0 PushConst 1/0 Filter 0/"
         "6][LoadGlobal 2/0][LoadGlobal 0/0] names: a b c consts: \"x\" \"y\""},
        {"{% for x in xs %}{{ not x.a | length >= -2 }}{{ loop.index }}{{ loop.nope }}{{ loop }}{% endfor %}",
         "[LoadGlobal 0/0][LoadLocal 0/0 GetField 1/0 Filter 0/0 PushConst 0/0 Compare 0/5 Not 0/0][LoadLoop 0/0][Fail "
         "0/1][Fail 0/3] names: xs a consts: -2"},
        {"{{ a\n.\tb |default( \"q\" )|upper }}{{ a.b|join(\", \") != \"\" }}",
         "[LoadGlobal 0/0 GetField 1/0 PushConst 0/0 Filter 0/6 Filter 0/2][LoadGlobal 0/0 GetField 1/0 PushConst 1/0 Filter 0/"
         "1 PushConst 2/0 Compare 0/1] names: a b consts: \"q\" \", \" \"\""},
        {"{% if n < 1 or n > 9 %}{% elif not n %}{% endif %}{{ m | default(\"a\\\"b\") }}",
         "[LoadGlobal 0/0 PushConst 0/0 Compare 0/2 OrJump 8/0 LoadGlobal 0/0 PushConst 1/0 Compare 0/4 ToBool 0/0][LoadGlobal "
         "0/0 Not 0/0][LoadGlobal 1/0 PushConst 2/0 Filter 0/6] names: n m consts: 1 9 \"a\"b\""},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(std::string(c.source));
        tmpl::Template t;
        // Stops the test here on a failed parse, since the program text would then mean nothing.
        ASSERT_EQ(static_cast<int>(tmpl::parse(c.source, t)), static_cast<int>(tmpl::ParseStatus::Ok));
        EXPECT_EQ(programText(t), c.program);
    }
}

// Records of several kinds in one list: with a field table in one order,
// in another, without one, and one that lacks the field. Each gives its own
// fields, whatever the records before it were.
TEST(TemplateLanguage, RecordsOfDifferentShapesInOneListGiveTheirOwnFields) {
    TestRecord a, b, c, d;
    a.set("Name", Value::string("a&")).set("ID", Value::integer(1)).keepTable();
    b.set("ID", Value::integer(2)).set("Name", Value::string("")).keepTable();
    c.set("Name", Value::string("c")).set("ID", Value::integer(3));
    d.set("ID", Value::integer(4)).keepTable();
    // The first record comes back after two others, so what was learnt from them must not stick to
    // it. The last one has no Name: its ID of 4 still prints the `+`, then the render fails,
    // because default replaces an empty value but does not stand in for a missing field.
    TestList list({Value::record(&a), Value::record(&b), Value::record(&c), Value::record(&a), Value::record(&d)});
    std::vector<tmpl::Global> globals = {{"rs", Value::list(&list)}};
    Outcome o = tmpl_test::run(
        "{% for r in rs %}{% if r.ID > 1 %}+{% endif %}{{ r.Name | default(\"-\") }}/{{ r.ID }};{% endfor %}", globals);
    EXPECT_EQ(tmpl_test::verdictName(o.verdict), tmpl_test::verdictName(Verdict::RenderError));
    EXPECT_EQ(o.out, "a&amp;/1;+-/2;+c/3;a&amp;/1;+");
}

// Records whose tables share one names array, the second keeping only a
// prefix of it: a field's place learnt from the first is not read past the
// second's table, which gives the field by name.
TEST(TemplateLanguage, AFieldPastARecordsTableIsReadByName) {
    // Static, so the names outlive the records whose tables are spans over them.
    static const std::string_view kNames[] = {"ID", "Name"};
    class Prefix : public tmpl::Record {
      public:
        // Only the first kept names go into the table, and setTable gets the values as a bare
        // pointer, so values must hold at least kept entries. The pointer is taken from values_,
        // after the move, and not from the emptied parameter.
        Prefix(std::vector<Value> values, size_t kept, Value name) : values_(std::move(values)), name_(name) {
            setTable(std::span<const std::string_view>(kNames, kept), values_.data());
        }
        // Lookup by name always knows both fields. Name comes from name_ and not from the values,
        // so it can be given even when the table stops at ID.
        bool field(std::string_view n, Value& out) const override {
            if (n != "ID" && n != "Name") return false;
            out = n == "ID" ? values_[0] : name_;
            return true;
        }
        // Lists both names even for a record whose table keeps one, so the table may be shorter
        // than the field list.
        std::span<const std::string_view> fieldNames() const override { return kNames; }

      private:
        std::vector<Value> values_;
        Value name_;
    };
    Prefix whole({Value::integer(1), Value::string("x")}, 2, Value::string("x"));
    // Name sits at place 1 in the first record's table, but here there is only place 0. Reusing
    // place 1 would read beyond the single value; going by name gives y, hence the `2y`.
    Prefix shorter({Value::integer(2)}, 1, Value::string("y"));
    TestList list({Value::record(&whole), Value::record(&shorter)});
    std::vector<tmpl::Global> globals = {{"rs", Value::list(&list)}};
    Outcome o = tmpl_test::run("{% for r in rs %}{{ r.ID }}{{ r.Name }};{% endfor %}", globals);
    EXPECT_EQ(o.out, "1x;2y;");
}

// What was written before a failure is kept, and code that is never reached does not fail: an
// unbound name in an untaken branch, or a missing field in a loop with no turns, leaves the render
// whole.
TEST(TemplateLanguage, RenderFailuresStopWhereReached) {
    Data d;
    // Ordering an integer against a string is an error, although == between them is simply false.
    // Lists of records can be neither printed nor joined.
    const Case cases[] = {
        // A field a record lacks fails only once a record reaches it.
        {"start{% for x in none %}{{ x.Nope }}{% endfor %}end", Verdict::Rendered, "startend"},
        {"start{% for a in artists %}<{{ a.ID }}>{{ a.Nope }}{% endfor %}end", Verdict::RenderError, "start&lt;1>"},
        {"before {{ nobody }} after", Verdict::RenderError, "before "},
        {"{% if 0 %}{{ nobody }}{% endif %}fine", Verdict::Rendered, "fine"},
        {"{% for a in artists %}{{ loop.nope }}{% endfor %}", Verdict::RenderError, ""},
        {"x{{ artists }}", Verdict::RenderError, "x"},
        {"{% for c in \"abc\" %}{% endfor %}", Verdict::RenderError, ""},
        {"{{ 1 < \"a\" }}", Verdict::RenderError, ""},
        {"{{ artists | upper }}", Verdict::RenderError, ""},
        {"{{ 5 | length }}", Verdict::RenderError, ""},
        {"{{ artists | join(\",\") }}", Verdict::RenderError, ""},
        // `loop` outside any loop is an unbound name.
        {"{{ loop.index }}", Verdict::RenderError, ""},
    };
    for (const Case& c : cases)
        check(c, d);
}

// The limit is inclusive: kMaxNesting open blocks parse and one more is TooDeep. Expressions have
// a depth limit too.
TEST(TemplateLanguage, NestingPastTheLimitIsAParseError) {
    std::string deep;
    for (int i = 0; i < tmpl::kMaxNesting + 1; ++i)
        deep += "{% if 1 %}";
    for (int i = 0; i < tmpl::kMaxNesting + 1; ++i)
        deep += "{% endif %}";
    tmpl::Template t;
    EXPECT_EQ(tmpl::parse(deep, t), tmpl::ParseStatus::TooDeep);

    // Uses for where the source above uses if, so both kinds of block are seen to count. The list
    // `l` is bound to nothing, which does not matter to parsing.
    std::string ok;
    for (int i = 0; i < tmpl::kMaxNesting; ++i)
        ok += "{% for x in l %}";
    ok += "{{ x }}";
    for (int i = 0; i < tmpl::kMaxNesting; ++i)
        ok += "{% endfor %}";
    tmpl::Template t2;
    EXPECT_EQ(tmpl::parse(ok, t2), tmpl::ParseStatus::Ok);

    std::string parens = "{{ " + std::string(1000, '(') + "1" + std::string(1000, ')') + " }}";
    tmpl::Template t3;
    EXPECT_EQ(tmpl::parse(parens, t3), tmpl::ParseStatus::TooDeep);
    std::string nots = "{{ " + std::string(200 * 4, ' ');
    // No bracket is opened here, yet the chain is refused: each `not` adds a level of its own.
    for (int i = 0; i < 200; ++i)
        nots += "not ";
    nots += "1 }}";
    tmpl::Template t4;
    EXPECT_EQ(tmpl::parse(nots, t4), tmpl::ParseStatus::TooDeep);
}

// With two artists every level doubles the turns, so a full render would print 2 to the power
// kMaxNesting values. The sink cuts it short.
TEST(TemplateLanguage, DeepLoopsRenderEveryLevel) {
    Data d;
    std::string src;
    for (int i = 0; i < tmpl::kMaxNesting; ++i)
        src += "{% for x in artists %}";
    src += "{{ loop.index }}";
    for (int i = 0; i < tmpl::kMaxNesting; ++i)
        src += "{% endfor %}";
    // Only the outer levels are walked fully; the point is that parse,
    // analysis and a bounded render all succeed at the limit.
    tmpl::Template t;
    ASSERT_EQ(tmpl::parse(src, t), tmpl::ParseStatus::Ok);
    ASSERT_EQ(tmpl::analyse(t), tmpl::Refusal::None);
    tmpl_test::StringSink sink;
    // Makes the sink refuse further output early, so WriteFailed is the expected end and shows
    // that rendering got as far as writing from the innermost loop.
    sink.failAfter = 64;
    EXPECT_EQ(tmpl::render(t, d.globals, sink), tmpl::RenderStatus::WriteFailed);
}

// Values longer than the escaper's slices and pages longer than the render
// buffer come out whole: pieces are handed over as the buffer fills, the
// last one marked as such.
TEST(TemplateLanguage, LongValuesAndLongPagesComeOutWhole) {
    // Mixes runs of plain text with characters that need escaping, to a little over three times
    // 4096 bytes, so that boundaries between slices fall at varied places.
    std::string value;
    for (int i = 0; value.size() < 3 * 4096 + 100; ++i)
        value += (i % 7 == 0) ? "<&\"'+>" : "plain text ";
    // Twelve items, each written twice, make a page of roughly 300 KB before escaping.
    tmpl_test::TestList items(std::vector<tmpl::Value>(12, tmpl::Value::string(value)));
    const tmpl::Global globals[] = {{"items", tmpl::Value::list(&items)}};
    tmpl::Template t;
    ASSERT_EQ(tmpl::parse("{% for v in items %}<p title=\"{{ v }}\">{{ v }}</p>{% endfor %}", t), tmpl::ParseStatus::Ok);
    ASSERT_EQ(tmpl::analyse(t), tmpl::Refusal::None);
    std::string escaped;
    // The expected page uses the escaper itself, so this test checks that pieces are joined
    // without loss or repetition, not which characters are escaped.
    tmpl::escapeHtml(value, escaped);
    std::string want;
    for (int i = 0; i < 12; ++i)
        want += "<p title=\"" + escaped + "\">" + escaped + "</p>";
    tmpl_test::StringSink sink;
    EXPECT_EQ(tmpl::render(t, globals, sink), tmpl::RenderStatus::Ok);
    EXPECT_EQ(sink.out, want);
    // More than one write proves that the page did not fit in a single piece, and exactly one of
    // the writes may be marked as the last.
    EXPECT_GT(sink.writes, 1);
    EXPECT_EQ(sink.lastWrites, 1);
}

// A render whose sink waits (a coroutine suspended on a full socket) may
// let another render run on the same thread before it ends: each keeps its
// own output and steps, before and after the other, and again once both
// have given their memory back.
TEST(TemplateLanguage, RendersThatOverlapOnOneThreadKeepTheirOwnOutput) {
    struct Page {
        std::string src; // the template borrows its text
        tmpl::Template t;
        std::string want;
    };
    const auto page = [](const std::string& word, int n) {
        // The page is held by pointer because the template refers to the text in src: moving a
        // Page could move a short string's bytes and leave the template pointing at the old place.
        // Parsing also has to wait until src has its final text.
        auto p = std::make_unique<Page>();
        p->src = "<ul>{% for x in items %}<li title=\"{{ x }}\">" + word + " {{ loop.index }}</li>{% endfor %}</ul>";
        EXPECT_EQ(tmpl::parse(p->src, p->t), tmpl::ParseStatus::Ok);
        EXPECT_EQ(tmpl::analyse(p->t), tmpl::Refusal::None);
        p->want = "<ul>";
        for (int i = 1; i <= n; ++i)
            p->want += "<li title=\"v\">" + word + " " + std::to_string(i) + "</li>";
        p->want += "</ul>";
        return p;
    };
    // Each item comes to 26 to 29 bytes, so the outer page is about 86 KB and needs several
    // writes.
    const std::unique_ptr<Page> outer = page("outer", 3000); // past the first flush
    const std::unique_ptr<Page> inner = page("inner", 5);
    tmpl_test::TestList outerItems(std::vector<tmpl::Value>(3000, tmpl::Value::string("v")));
    tmpl_test::TestList innerItems(std::vector<tmpl::Value>(5, tmpl::Value::string("v")));
    const tmpl::Global outerGlobals[] = {{"items", tmpl::Value::list(&outerItems)}};
    const tmpl::Global innerGlobals[] = {{"items", tmpl::Value::list(&innerItems)}};

    // Renders `inner` from inside each of the outer render's writes, before
    // the outer bytes are taken, as a write that waits for the socket would.
    class InterleavingSink : public tmpl_test::StringSink {
      public:
        std::function<void()> between;
        bool write(std::string_view d) override {
            // The inner render runs while d still refers to the outer render's bytes. If the two
            // shared a buffer, the copy made on the next line would already be overwritten.
            // `between` must be set before rendering, as calling an empty std::function throws.
            between();
            return StringSink::write(d);
        }
    };
    std::vector<std::string> innerOutputs;
    InterleavingSink sink;
    // Runs a complete inner render with a sink of its own and keeps the output for checking after
    // the outer one ends.
    sink.between = [&] {
        tmpl_test::StringSink s;
        EXPECT_EQ(tmpl::render(inner->t, innerGlobals, s), tmpl::RenderStatus::Ok);
        innerOutputs.push_back(s.out);
    };
    // The second round begins after both renders have finished, so it meets whatever memory they
    // gave back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sink.out.clear();
        innerOutputs.clear();
        EXPECT_EQ(tmpl::render(outer->t, outerGlobals, sink), tmpl::RenderStatus::Ok);
        EXPECT_EQ(sink.out, outer->want);
        // Two or more inner runs mean that at least one took place while the outer render still
        // had output to produce, not just at its final write.
        ASSERT_GE(innerOutputs.size(), 2u);
        for (const std::string& o : innerOutputs)
            EXPECT_EQ(o, inner->want);
    }
}

// Forty loops over two artists would take 2 to the 40th, about a million million, innermost turns.
// The bodies write nothing, so only the bound of 100000 can end the render.
TEST(TemplateLanguage, NestedLoopsStopAtTheRenderBound) {
    Data d;
    std::string src;
    for (int i = 0; i < 40; ++i)
        src += "{% for x in artists %}";
    for (int i = 0; i < 40; ++i)
        src += "{% endfor %}";
    tmpl::Template t;
    ASSERT_EQ(tmpl::parse(src, t), tmpl::ParseStatus::Ok);
    ASSERT_EQ(tmpl::analyse(t), tmpl::Refusal::None);
    tmpl_test::StringSink sink;
    EXPECT_EQ(tmpl::render(t, d.globals, sink, 100000), tmpl::RenderStatus::TooLong);
}

// The bound counts every text, value and block visited, a loop's turns too,
// and output stops exactly there.
TEST(TemplateLanguage, RenderBoundStopsAfterTheLastNodeItAllows) {
    Data d;
    tmpl::Template t;
    ASSERT_EQ(tmpl::parse("A{{ 1 }}B{% if 1 %}C{{ 2 }}{% endif %}{% for x in artists %}[{{ x.ID }}]{% endfor %}D", t),
              tmpl::ParseStatus::Ok);
    ASSERT_EQ(tmpl::analyse(t), tmpl::Refusal::None);
    // Indexed by the bound. Steps that repeat the previous output are visits that write nothing: 4
    // is the if, 7 the for, 8 and 12 the two turns of the loop. The closing tags cost nothing, so
    // D is the sixteenth and last visit.
    const std::string_view outputs[] = {"",        "A",       "A1",        "A1B",        "A1B",          "A1BC",
                                        "A1BC2",   "A1BC2",   "A1BC2",     "A1BC2[",     "A1BC2[1",      "A1BC2[1]",
                                        "A1BC2[1]", "A1BC2[1][", "A1BC2[1][2", "A1BC2[1][2]", "A1BC2[1][2]D"};
    for (size_t bound = 0; bound < std::size(outputs); ++bound) {
        SCOPED_TRACE(bound);
        tmpl_test::StringSink sink;
        // Only the last bound, 16, covers every visit. A bound exactly equal to the number needed
        // is enough, and one less gives TooLong.
        const tmpl::RenderStatus want = bound + 1 == std::size(outputs) ? tmpl::RenderStatus::Ok : tmpl::RenderStatus::TooLong;
        EXPECT_EQ(tmpl::render(t, d.globals, sink, bound), want);
        EXPECT_EQ(sink.out, outputs[bound]);
    }
}

// Parse, analysis and render of the deepest template the parser accepts,
// on a thread whose stack is half a connection coroutine's.
TEST(TemplateLanguage, DeepestTemplateFitsInASmallStack) {
    // Carries the source in and the results out, so the checks can run on the test's own thread.
    // status starts as NotAnalysed, which still shows if the body returns before rendering.
    struct Job {
        std::string src;
        tmpl::RenderStatus status = tmpl::RenderStatus::NotAnalysed;
        tmpl::ParseStatus parse = tmpl::ParseStatus::Ok;
        tmpl::Refusal refusal = tmpl::Refusal::None;
        std::string out;
    } job;
    // Even levels open an if with a `<b>` inside it, odd levels an `<i>` with a loop inside it, so
    // blocks and elements are nested in each other all the way down.
    for (int i = 0; i < tmpl::kMaxNesting; ++i) {
        job.src += i % 2 ? "<i>{% for x in artists %}" : "{% if artists %}<b title=\"a\">";
    }
    // The innermost value adds 60 parentheses on top of the full block depth and stands inside a
    // script, so expression parsing and the script context are reached at the deepest point.
    job.src += "<script>x=[{{ " + std::string(60, '(') + "loop.index" + std::string(60, ')') + " }}]</script>";
    // Closes from the innermost level out, each pair in the reverse of its opening order.
    for (int i = tmpl::kMaxNesting - 1; i >= 0; --i)
        job.src += i % 2 ? "{% endfor %}</i>" : "</b>{% endif %}";
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        // The data and the template are built on this thread, so their own frames count against
        // the small stack as well.
        Data d;
        tmpl::Template t;
        j->parse = tmpl::parse(j->src, t);
        if (j->parse != tmpl::ParseStatus::Ok) return nullptr;
        j->refusal = tmpl::analyse(t);
        if (j->refusal != tmpl::Refusal::None) return nullptr;
        tmpl_test::StringSink sink;
        // Every second level is a loop over two artists, so the turns double again and again. The
        // bound ends the render with TooLong once the nesting has been walked.
        j->status = tmpl::render(t, d.globals, sink, 20000);
        j->out = sink.out.substr(0, 40);
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Set on the attributes before the thread is created; it has no effect on a thread already
    // running.
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, body, &job), 0);
    // The body writes to job, a local of this test, so the join must come before job is read or
    // goes out of scope.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.parse, tmpl::ParseStatus::Ok);
    EXPECT_EQ(job.refusal, tmpl::Refusal::None);
    EXPECT_EQ(job.status, tmpl::RenderStatus::TooLong);
    // Level 0 writes 13 bytes, level 1 the 3 bytes of `<i>`, and level 2 begins with `<b ti`,
    // which makes 21.
    EXPECT_EQ(job.out.substr(0, 21), "<b title=\"a\"><i><b ti");
}

} // namespace
