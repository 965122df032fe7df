// The public JSON conformance corpus, each file read as one whole input:
// syntax alone, in both the stream and the whole-buffer use. (The files as
// the value of an ignored member of a record are in the server tests.)
#include "json/reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/chunk_source.h"
#include "support/json_corpus.h"

namespace {

using testing_support::kRefusedImplementationDefined;
using testing_support::loadJsonCorpus;

// n_ files that begin with a complete value: the stream use takes that value
// and never looks at what follows.
const std::set<std::string> kStreamTakesLeadingValue = {
    "n_object_trailing_comment.json",
    "n_object_trailing_comment_open.json",
    "n_object_trailing_comment_slash_open.json",
    "n_object_trailing_comment_slash_open_incomplete.json",
    "n_object_with_trailing_garbage.json",
    "n_structure_trailing_#.json",
    "n_structure_object_with_trailing_garbage.json",
    "n_structure_object_followed_by_closing_object.json",
    "n_array_comma_after_close.json",
    "n_array_extra_close.json",
    "n_structure_array_trailing_garbage.json",
    "n_structure_array_with_extra_array_close.json",
    "n_structure_double_array.json",
    "n_string_with_trailing_garbage.json",
    "n_multidigit_number_then_00.json",
    "n_structure_close_unopened_array.json",
    "n_structure_number_with_trailing_garbage.json",
};

bool acceptedWhole(const std::string& bytes) {
    json::Reader rd(bytes);
    return rd.finish();
}

bool acceptedAsStream(const std::string& bytes) {
    testing_support::ChunkSource src(bytes, 7);
    json::Reader rd(src);
    json::Token t;
    while ((t = rd.next()) != json::Token::End) {
        if (t == json::Token::Error) return false;
    }
    return true;
}

TEST(Conformance, CorpusIsComplete) {
    int y = 0, n = 0, i = 0;
    for (const auto& f : loadJsonCorpus()) {
        y += f.name.starts_with("y_");
        n += f.name.starts_with("n_");
        i += f.name.starts_with("i_");
    }
    EXPECT_EQ(y, 95);
    EXPECT_EQ(n, 188);
    EXPECT_EQ(i, 35);
}

TEST(Conformance, EachFileAsAWholeInput) {
    for (const auto& f : loadJsonCorpus()) {
        SCOPED_TRACE(f.name);
        bool wantWhole;
        bool wantStream;
        if (f.name.starts_with("y_")) {
            wantWhole = wantStream = true;
        } else if (f.name.starts_with("n_")) {
            wantWhole = false;
            wantStream = kStreamTakesLeadingValue.count(f.name) != 0;
        } else {
            wantWhole = wantStream = kRefusedImplementationDefined.count(f.name) == 0;
        }
        EXPECT_EQ(acceptedWhole(f.bytes), wantWhole);
        EXPECT_EQ(acceptedAsStream(f.bytes), wantStream);
    }
}

} // namespace
