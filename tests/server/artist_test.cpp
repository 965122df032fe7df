/*
 * Checks how artist records are written to JSON and read back. Encoding tests compare exact text.
 * Decoding tests run a body through decodeBody, which reads it as a stream, and often again
 * through listOf, which reads the same text wrapped in brackets as a data file, so both ways of
 * reading have to agree. The view tests cover records whose member lists sit in one shared array
 * and whose texts may point into the input; artistsOf turns them back into plain records for
 * comparison. The last group embeds a corpus of JSON files in record bodies and checks which are
 * accepted.
 */
#include "server/artist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/chunk_source.h"
#include "server/store.h"
#include "support/json_corpus.h"
#include "text/utf8.h"

namespace {

using server::Artist;
using Members = std::optional<std::vector<std::string>>;

// U+FFFD as its three UTF-8 bytes, the text expected wherever input could not be decoded.
const std::string kFFFD = "\xEF\xBF\xBD";

// Decodes `body` as a request body (through the http body adapter).
std::optional<Artist> decodeBody(const std::string& body) {
    // The source reads from sb, so sb is declared first and outlives it.
    http::StringBody sb(body);
    server::BodySource src(sb);
    Artist a;
    // A failed read drops whatever was already stored in the record. A test that looks at a partly
    // filled one has to call decodeArtistValue itself.
    if (!server::decodeArtist(src, a)) return std::nullopt;
    return a;
}

std::string encode(const Artist& a) {
    // The writer appends to its argument, so starting empty makes the result exactly one record.
    std::string out;
    server::appendArtistJSON(out, a);
    return out;
}

// Repeats open and then close, depth times each: nested(2, "[", "]") gives "[[]]". The closing
// text is repeated as it stands, so a pair that opens two levels, such as {"a":[ with ]}, must
// already have its closers in the right order.
std::string nested(int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

// Fields other than the name keep their defaults, so Members is absent (null in JSON) rather than
// an empty list.
Artist named(std::string name) {
    Artist a;
    a.Name = std::move(name);
    return a;
}

// Whole-string comparison pins the order of the members and the absence of whitespace as well as
// the values. Renaming or reordering a member in the writer breaks it.
TEST(ArtistJSON, WritesTheFirstSeedRecordExactly) {
    EXPECT_EQ(
        encode(server::seedArtists()[0]),
        R"({"id":1,"image":"","name":"Queen","members":["Oren Vasquill","Tobin Ashgrove","Lucan Pellow","Ewan Kilbride"],)"
        R"("creationDate":1970,"firstAlbum":"Queen","locations":"London, UK","concertDates":"1973-07-13","relations":"none"})");
}

TEST(ArtistJSON, WritesEveryMemberWhateverItsValue) {
    Artist a;
    EXPECT_EQ(encode(a), R"({"id":0,"image":"","name":"","members":null,"creationDate":0,"firstAlbum":"","locations":"",)"
                         R"("concertDates":"","relations":""})");
    // An absent list is written as null, a present but empty one as []. From here on the list is
    // present.
    a.Members.emplace();
    a.ID = -9;
    // The smallest 64-bit value has no positive counterpart, so a writer that negated it before
    // printing the digits would overflow.
    a.CreationDate = INT64_MIN;
    EXPECT_EQ(encode(a), R"({"id":-9,"image":"","name":"","members":[],"creationDate":-9223372036854775808,"firstAlbum":"",)"
                         R"("locations":"","concertDates":"","relations":""})");
}

TEST(ArtistJSON, EscapesTextFields) {
    struct Case {
        std::string name;
        std::string want;
    } cases[] = {
        {"Simon & Garfunkel", R"("Simon \u0026 Garfunkel")"},
        {"<script>", R"("\u003cscript\u003e")"},
        {"AC/DC", R"("AC/DC")"},
        {"Mot\xC3\xB6rhead", "\"Mot\xC3\xB6rhead\""},
        {"a\tb", R"("a\tb")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Artist a = named(c.name);
        // The same text goes into the name and into the list, so both places where strings are
        // written are held to the same escaping.
        a.Members = std::vector<std::string>{c.name};
        std::string out = encode(a);
        // The comma after the expected text ties the match to the end of the string; extra
        // characters after it would not be found.
        EXPECT_NE(out.find("\"name\":" + c.want + ","), std::string::npos) << out;
        EXPECT_NE(out.find("\"members\":[" + c.want + "]"), std::string::npos) << out;
    }
}

TEST(ArtistJSON, WritesAListAsAnArray) {
    std::string out;
    server::appendArtistListJSON(out, {});
    EXPECT_EQ(out, "[]");
    // Appending keeps what the string already holds, so the "[]" from above has to go first.
    out.clear();
    std::vector<Artist> two = {named("a"), named("b")};
    server::appendArtistListJSON(out, two);
    EXPECT_EQ(out, "[" + encode(two[0]) + "," + encode(two[1]) + "]");
}

TEST(ArtistJSON, ReadsBackWhatItWrites) {
    std::vector<Artist> records = server::seedArtists();
    Artist odd;
    odd.ID = INT64_MIN;
    odd.CreationDate = INT64_MAX;
    // The explicit length is needed because of the embedded NUL: without it the string would end
    // after "nul". The count is 23 bytes, with U+2028 taking three of them, and has to change with
    // the literal.
    odd.Name = std::string("nul\0 <&> \"q\" \\ \x7f \xE2\x80\xA8 \t\n", 23);
    // A present but empty list here and the default record added below, which has none, check that
    // [] and null stay distinct over the round trip.
    odd.Members = std::vector<std::string>{};
    records.push_back(odd);
    records.emplace_back();
    for (const Artist& a : records) {
        SCOPED_TRACE(encode(a));
        std::optional<Artist> back = decodeBody(encode(a));
        // Stops before the dereference below if the record could not be read.
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, a);
    }
}

// Each record of `views` as an Artist.
std::vector<Artist> artistsOf(const server::ArtistViews& views) {
    std::vector<Artist> out;
    // A record's members lie in views.members from its membersBegin on, so artistOf is given the
    // whole views object along with the record.
    for (const server::ArtistView& v : views.records)
        out.push_back(server::artistOf(views, v));
    return out;
}

// `data` read as a data file.
std::optional<std::vector<Artist>> listOf(std::string_view data) {
    std::vector<Artist> list;
    if (!server::decodeArtistList(data, list)) return std::nullopt;
    return list;
}

struct DecodeCase {
    std::string body;
    std::optional<Artist> want; // nullopt: the read fails
};

// Each body is read as a request body and, when `asDataFile`, as the one
// record of a data file.
void expectDecodes(const std::vector<DecodeCase>& cases, bool asDataFile = true) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<Artist> got = decodeBody(c.body);
        // ASSERT returns from this helper only: after a mismatch the remaining cases of the table
        // are skipped, but the calling test goes on.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            // Comparing the encoded forms makes a failure print both records as JSON.
            EXPECT_EQ(encode(*got), encode(*c.want));
        }
        // Wrapping in brackets can change the verdict. An empty body fails as a request, yet "[]"
        // is a valid empty list; text after the value is ignored in a stream but breaks the array.
        // Such tables pass false.
        if (!asDataFile) continue;
        std::optional<std::vector<Artist>> list = listOf("[" + c.body + "]");
        ASSERT_EQ(list.has_value(), c.want.has_value());
        if (list) {
            EXPECT_EQ(*list, std::vector<Artist>{*c.want});
        }
    }
}

// Takes a plain function pointer, so a lambda passed here must not capture anything.
Artist with(void (*fill)(Artist&)) {
    Artist a;
    fill(a);
    return a;
}

TEST(ArtistDecode, MatchesMemberNamesExactlyThenByCaseFolding) {
    // In the U+0130 case the literal is split before the d because d is a hex digit and would
    // otherwise be read as part of \xB0. If that letter folded to i, the member would match id and
    // set it to 5; the expected record keeps 0.
    expectDecodes({
        {R"({"NAME":"a","Members":["m"]})", with([](Artist& a) {
             a.Name = "a";
             a.Members = std::vector<std::string>{"m"};
         })},
        {R"({"ID":7,"CreationDATE":1,"FIRSTalbum":"f","Locations":"l","CONCERTDATES":"c","relationS":"r","iMaGe":"i"})",
         with([](Artist& a) {
             a.ID = 7;
             a.CreationDate = 1;
             a.FirstAlbum = "f";
             a.Locations = "l";
             a.ConcertDates = "c";
             a.Relations = "r";
             a.Image = "i";
         })},
        // Escapes are resolved before matching.
        {R"({"n\u0061me":"a"})", named("a")},
        // U+017F (long s) folds to s.
        {"{\"member\xC5\xBF\":[\"m\"]}", with([](Artist& a) { a.Members = std::vector<std::string>{"m"}; })},
        {R"({"relation\u017f":"r"})", with([](Artist& a) { a.Relations = "r"; })},
        // No fold of these reaches an ASCII name: the members are ignored.
        {"{\"\xC4\xB0"
         "d\":5}",
         Artist{}}, // U+0130
        {"{\"\xC4\xB1"
         "mage\":\"x\"}",
         Artist{}}, // U+0131
        {R"({"name ":"x","nam":"y","names":"z","first_album":"w"})", Artist{}},
        // An ignored member may hold any valid JSON.
        {R"({"extra":{"a":[1,{"b":null}],"name":"not this"},"name":"Queen"})", named("Queen")},
    });
}

TEST(ArtistDecode, LastDuplicateWins) {
    // Values are applied in the order of the body, whether a name matched exactly or by folding,
    // so a later "NAME" replaces an earlier "name". A later null leaves a text field as it was.
    expectDecodes({
        {R"({"name":"first","name":"second"})", named("second")},
        {R"({"name":"first","NAME":"second"})", named("second")},
        {R"({"name":"kept","name":null})", named("kept")},
        {R"({"creationDate":1,"creationdate":2})", with([](Artist& a) { a.CreationDate = 2; })},
    });
}

// A later array is read over the earlier list position by position: a string replaces, null keeps
// what that position held, or gives "" past the end of the earlier list. The last array sets the
// length. So ["a","b"] followed by ["x",null,"y",null] gives x, b, y and "". A null in place of
// the array drops the list, so a [null] after it finds nothing to keep and gives one empty string.
TEST(ArtistDecode, ReadsALaterMembersArrayOverTheEarlierList) {
    struct Case {
        std::string body;
        // Here nullopt means the record has no list, not that the read fails as in DecodeCase;
        // every body in this table is readable.
        Members want;
    } cases[] = {
        {R"({})", std::nullopt},
        {R"({"members":null})", std::nullopt},
        {R"({"members":[]})", std::vector<std::string>{}},
        {R"({"members":["a",null]})", std::vector<std::string>{"a", ""}},
        {R"({"members":["a","b","c"],"members":["x"]})", std::vector<std::string>{"x"}},
        {R"({"members":["a","b","c"],"members":[null,"y"]})", std::vector<std::string>{"a", "y"}},
        {R"({"members":["a"],"members":[null,null]})", std::vector<std::string>{"a", ""}},
        {R"({"members":["a"],"members":[]})", std::vector<std::string>{}},
        {R"({"members":["a"],"members":null})", std::nullopt},
        {R"({"members":null,"members":[null]})", std::vector<std::string>{""}},
        {R"({"members":["a","b"],"members":["x",null,"y",null]})", std::vector<std::string>{"x", "b", "y", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<Artist> got = decodeBody(c.body);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->Members, c.want);
        std::optional<std::vector<Artist>> list = listOf("[" + c.body + "]");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->at(0).Members, c.want);
    }
}

// Views share one members array: each record rewrites only its own list,
// whatever the records around it hold; a null list in a record that has
// none leaves the others' lists alone.
TEST(ArtistDecodeViews, KeepsEachRecordsMembersApart) {
    const std::string data = R"([{"members":["a","b"]},{"members":["c"],"members":[null,"d"]},)"
                             R"({"members":["e"],"members":null},null,{"members":["f","g"],"members":["h"]},{"members":[]},)"
                             R"({"members":null},{"name":"n","members":null,"members":["i"]}])";
    std::vector<Artist> list;
    ASSERT_TRUE(server::decodeArtistList(data, list));
    // A bare null in the array counts as a record with default values, which makes eight.
    ASSERT_EQ(list.size(), 8u);
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ(list[0].Members, (std::vector<std::string>{"a", "b"}));
    // The null in the second array keeps "c" from this record's own first array, and "d" follows
    // it. Picking up "a" or "b" would mean reading the previous record's part of the shared array.
    EXPECT_EQ(list[1].Members, (std::vector<std::string>{"c", "d"}));
    // The second array is shorter than the first, so "g" must not remain after "h".
    EXPECT_EQ(list[4].Members, (std::vector<std::string>{"h"}));
    EXPECT_EQ(list[7].Members, (std::vector<std::string>{"i"}));
}

// Views that held an earlier file are read into as if fresh: only their
// storage carries over, never a record, a member or a text.
TEST(ArtistDecodeViews, ReadsIntoViewsThatHeldAnEarlierFile) {
    const std::string earlier =
        R"([{"id":1,"name":"A\u0041","members":["a","b","c"],"relations":"r"},)"
        R"({"id":2,"name":"B","members":["d"]},{"id":3,"members":["e","f"]}])";
    const std::vector<std::string> files = {
        R"([{"id":9,"name":"Z","members":["z"]}])",          // fewer records and members
        R"([{"id":9,"members":null},{"id":8}])",              // no lists at all
        R"([])", "null",                                      // nothing
        R"([ {"ID":7,"Name":"x\"y","Members":["m"]} ])",     // an escaped text, folded names
    };
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        // Made anew in each round, so that every file is read over the content of earlier and not
        // over that of the file before it.
        server::ArtistViews views;
        ASSERT_TRUE(server::decodeArtistViews(earlier, views));
        ASSERT_TRUE(server::decodeArtistViews(f, views));
        // The same file read on its own gives the expected records; anything left from earlier
        // would show up as a difference.
        std::optional<std::vector<Artist>> fresh = listOf(f);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(artistsOf(views), *fresh);
    }
}

// Texts spelled out as they are stay in the data; escaped ones are copies.
TEST(ArtistDecodeViews, ViewsTheDataWhereItCan) {
    // The views may point into this string, so it has to stay alive and unchanged for as long as
    // they are used.
    const std::string data = R"([{"name":"Queen","image":"\/img","members":["Freddie","Brian"]}])";
    server::ArtistViews views;
    ASSERT_TRUE(server::decodeArtistViews(data, views));
    ASSERT_EQ(views.records.size(), 1u);
    const server::ArtistView& v = views.records[0];
    // Compares addresses, not content: both ends of the text must lie within the bytes of data.
    auto inData = [&](std::string_view s) { return s.data() >= data.data() && s.data() + s.size() <= data.data() + data.size(); };
    EXPECT_EQ(v.Name, "Queen");
    EXPECT_TRUE(inData(v.Name));
    EXPECT_EQ(v.Image, "/img");
    // The escaped slash makes this a copy, even though the bytes "/img" also occur in the data
    // right after the backslash.
    EXPECT_FALSE(inData(v.Image));
    // membersBegin is an index into the shared array, and the record's members follow one another
    // from there.
    EXPECT_EQ(views.members[v.membersBegin], "Freddie");
    EXPECT_EQ(views.members[v.membersBegin + 1], "Brian");
    EXPECT_TRUE(inData(views.members[v.membersBegin + 1]));
}

TEST(ArtistDecode, TakesValuesOnlyOfTheFieldsKind) {
    auto year = [](int64_t y) {
        Artist a;
        a.CreationDate = y;
        return std::optional<Artist>(a);
    };
    // Numbers must be written as integers within 64 bits: 1.0 and 2e3 fail although their values
    // are whole, and so does 9223372036854775808, one above the maximum. Null is accepted for a
    // field of any kind tested here and leaves its default. One wrong element inside members fails
    // the whole record.
    expectDecodes({
        {R"({"creationDate":-5})", year(-5)},
        {R"({"creationDate":-0})", year(0)},
        {R"({"creationDate":9223372036854775807})", year(INT64_MAX)},
        {R"({"creationDate":-9223372036854775808})", year(INT64_MIN)},
        {R"({"creationDate":null})", year(0)},
        {R"({"creationDate":9223372036854775808})", std::nullopt},
        {R"({"creationDate":-9223372036854775809})", std::nullopt},
        {R"({"creationDate":1.5})", std::nullopt},
        {R"({"creationDate":1.0})", std::nullopt},
        {R"({"creationDate":2e3})", std::nullopt},
        {R"({"creationDate":"1996"})", std::nullopt},
        {R"({"creationDate":true})", std::nullopt},
        {R"({"creationDate":[1]})", std::nullopt},
        {R"({"creationDate":{}})", std::nullopt},
        {R"({"id":1.5})", std::nullopt},
        {R"({"id":"3"})", std::nullopt},
        {R"({"name":null})", Artist{}},
        {R"({"name":1})", std::nullopt},
        {R"({"name":false})", std::nullopt},
        {R"({"image":["x"]})", std::nullopt},
        {R"({"relations":{"a":"b"}})", std::nullopt},
        {R"({"members":"a"})", std::nullopt},
        {R"({"members":{}})", std::nullopt},
        {R"({"members":true})", std::nullopt},
        {R"({"members":["a",1]})", std::nullopt},
        {R"({"members":[["a"]]})", std::nullopt},
        {R"({"members":[{}]})", std::nullopt},
        {R"({"members":[false]})", std::nullopt},
    });
}

TEST(ArtistDecode, ReportsAWrongKindOnlyAfterTheWholeValue) {
    // The mismatch does not stop the reading: later members are still set,
    // and the value is read to its end.
    const std::string body = R"({"creationDate":"x","members":[1,"b"],"name":"after"})";
    // Reading through a Reader directly, not through decodeBody, keeps the record after a failure
    // and tells how far the reading went.
    json::Reader rd(body);
    Artist a;
    EXPECT_FALSE(server::decodeArtistValue(rd, a));
    EXPECT_EQ(a.Name, "after");
    // Equality with the body's size shows that the closing brace was reached despite two
    // mismatches on the way.
    EXPECT_EQ(rd.consumed(), body.size());

    // A syntax error after a mismatch fails just the same.
    EXPECT_FALSE(decodeBody(R"({"creationDate":"x","name":"after")"));
}

TEST(ArtistDecode, TakesOneValueFromTheStream) {
    // The two cases with a line break differ in their literals: the ordinary one puts a real line
    // feed inside the JSON string, which is rejected, while the raw one holds a backslash and an
    // n, a valid escape.
    expectDecodes({
        {"null", Artist{}},
        {" \r\n\t{\"name\":\"x\"}", named("x")},
        {R"({"name":"x"} and then anything)", named("x")},
        {R"({"name":"x"}{"name":"y"})", named("x")},
        {"null garbage", Artist{}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"{", std::nullopt},
        {R"({"name":"x")", std::nullopt},
        {"[]", std::nullopt},
        {R"([{"name":"x"}])", std::nullopt},
        {R"("name")", std::nullopt},
        {"12", std::nullopt},
        {"true", std::nullopt},
        {"nul", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt}, // a byte-order mark is not whitespace
        {"{\"name\":\"a\nb\"}", std::nullopt},
        {R"({"name":"a\nb"})", named("a\nb")},
    },
                  false);
}

TEST(ArtistDecode, ReplacesBadTextWithReplacementCharacters) {
    // Bad bytes are replaced one by one, so C0 AF gives two replacement characters. A lone
    // surrogate escape gives one and the x after it survives. A proper pair is combined: D834 and
    // DD1E give 0x10000 + 0x34 * 0x400 + 0x11E = U+1D11E, four bytes in UTF-8.
    expectDecodes({
        {"{\"name\":\"a\xFF"
         "b\"}",
         named("a" + kFFFD + "b")},
        {"{\"name\":\"\xC0\xAF\"}", named(kFFFD + kFFFD)},
        {R"({"name":"\ud800x"})", named(kFFFD + "x")},
        {R"({"name":"\ud834\udd1e"})", named("\xF0\x9D\x84\x9E")},
        {R"({"\udc00":"ignored","name":"x"})", named("x")},
    });
}

TEST(ArtistDecode, GivesTheSameRecordWhateverTheChunkSize) {
    // Holds what a chunk border could cut apart: a surrogate pair written as two escapes, a
    // two-byte character, a bad byte, a nested ignored value and a second members array. That
    // array leaves a, c and d, since its null keeps "a". The text after the record must not
    // matter.
    const std::string body = R"({"id":5,"name":"Caf\u00e9 \ud834\udd1e","members":["a","b\n"],"x":[1,{"y":2}],"creationDate":-12,)"
                             "\"locations\":\"M\xC3\xBCnchen \xFF\",\"members\":[null,\"c\",\"d\"]} tail";
    // The expected record comes from decodeBody, so what is compared is agreement between chunk
    // sizes.
    std::optional<Artist> want = decodeBody(body);
    ASSERT_TRUE(want);
    for (size_t chunk = 1; chunk <= 9; ++chunk) {
        SCOPED_TRACE(chunk);
        testing_support::ChunkSource src(body, chunk);
        Artist a;
        ASSERT_TRUE(server::decodeArtist(src, a));
        EXPECT_EQ(a, *want);
    }
}

TEST(ArtistDecode, LimitsNestingOnEveryLevel) {
    // The body's own object is one level.
    std::string ok = "{\"x\":" + nested(json::kMaxDepth - 1, "[", "]") + "}";
    // With a limit of 10, the body above has 1 + 9 levels and passes, and this one has 1 + 10 and
    // fails.
    std::string deep = "{\"x\":" + nested(json::kMaxDepth, "[", "]") + "}";
    EXPECT_TRUE(decodeBody(ok));
    EXPECT_FALSE(decodeBody(deep));
    // The data file's array and record are two.
    std::vector<Artist> list;
    // Each repeat opens an object and an array, two levels at once, hence the division by two. If
    // the limit were odd, the result would round down and stay within it.
    EXPECT_TRUE(server::decodeArtistList("[{\"x\":" + nested((json::kMaxDepth - 2) / 2, "{\"a\":[", "]}") + "}]", list));
    // The outer array, the record and kMaxDepth - 1 more arrays come to one level above the limit.
    EXPECT_FALSE(server::decodeArtistList("[{\"x\":" + nested(json::kMaxDepth - 1, "[", "]") + "}]", list));
    EXPECT_FALSE(server::decodeArtistList(nested(json::kMaxDepth + 1, "[", "]"), list));
}

TEST(ArtistDecodeList, ReadsExactlyOneArrayOrNull) {
    // The output list starts out non-empty, so that adding to it, replacing it and leaving it
    // alone can be told apart.
    const std::vector<Artist> before = {named("before")};
    // A data file must end after its one value apart from whitespace, so "[]x" and "null null"
    // fail here, where a stream would stop reading after the first value. The case with a NUL
    // gives its length, 4, so that the final zero byte is part of the data; it does not count as
    // whitespace.
    struct Case {
        std::string data;
        std::optional<std::vector<Artist>> want;
    } cases[] = {
        {"null", std::vector<Artist>{}},
        {"[]", std::vector<Artist>{}},
        {" \n[ ]\n\n", std::vector<Artist>{}},
        {"[null]", std::vector<Artist>{Artist{}}},
        {R"([{"name":"a"},null,{"NAME":"b","members":[]}])", std::vector<Artist>{named("a"), Artist{}, with([](Artist& a) {
                                                                                     a.Name = "b";
                                                                                     a.Members.emplace();
                                                                                 })}},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {R"({"name":"a"})", std::nullopt},
        {R"("a")", std::nullopt},
        {"1", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"[[]]", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"([{"name":1}])", std::nullopt},
        {R"([{"name":"a"})", std::nullopt},
        {"[]x", std::nullopt},
        {"[] []", std::nullopt},
        {"null null", std::nullopt},
        {std::string("[]\n\0", 4), std::nullopt},
        {"\xEF\xBB\xBF[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::vector<Artist> out = before;
        bool ok = server::decodeArtistList(c.data, out);
        ASSERT_EQ(ok, c.want.has_value());
        // Success replaces the old content, even with an empty list; failure leaves it untouched.
        EXPECT_EQ(out, ok ? *c.want : before);
        server::ArtistViews views;
        ASSERT_EQ(server::decodeArtistViews(c.data, views), ok);
        // After a failure the views hold no records, not even those read before the error, as in
        // the case whose array lacks its closing bracket.
        EXPECT_EQ(artistsOf(views), ok ? *c.want : std::vector<Artist>{});
    }
}

// The conformance corpus, each file as the value of a member that matches no
// field, in both uses: a request body {"extra": FILE} read as a stream, and a
// data file [{"extra": FILE}] read as a whole buffer.
TEST(ArtistConformance, CorpusFilesAsAnIgnoredMember) {
    std::vector<testing_support::CorpusFile> files = testing_support::loadJsonCorpus();
    // Guards against an incomplete corpus: with no files loaded, the loop below would pass without
    // checking anything.
    ASSERT_EQ(files.size(), 318u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const bool want = testing_support::acceptedByOurRules(f);

        // Stream use. The file is the member's value only when the record
        // ends at the body's own closing brace: "{}}" would otherwise close
        // the record early and leave a "}" behind, which the stream never reads.
        const std::string body = "{\"extra\": " + f.bytes + "}";
        json::Reader rd(body);
        Artist a;
        // For a file holding "{}}" the record closes after 13 of the body's 14 bytes, so the read
        // itself succeeds and only the comparison of lengths turns it into a rejection.
        bool streamOk = server::decodeArtistValue(rd, a) && rd.consumed() == body.size();
        EXPECT_EQ(streamOk, want);

        std::vector<Artist> list;
        // No length check is needed here: the whole buffer has to be one array, so a stray brace
        // after the record already fails the read.
        EXPECT_EQ(server::decodeArtistList("[{\"extra\": " + f.bytes + "}]", list), want);
        if (want) {
            EXPECT_EQ(list.size(), 1u);
        }
    }
}

TEST(ArtistConformance, AcceptedStringFilesFillTheMemberList) {
    for (const auto& f : testing_support::loadJsonCorpus()) {
        if (!f.name.starts_with("i_string_") || !testing_support::acceptedByOurRules(f)) continue;
        SCOPED_TRACE(f.name);
        // The file's bytes stand as the value of members, so this succeeds only for files that
        // hold an array of strings or nulls, or a bare null, which the check for a list below
        // rules out.
        std::optional<Artist> a = decodeBody("{\"members\": " + f.bytes + "}");
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->Members);
        // Bad sequences are replaced while reading, so whatever the file held, the stored text
        // must be valid UTF-8.
        for (const std::string& m : *a->Members)
            EXPECT_TRUE(text::validUtf8(m));
    }
    // Each byte that begins no valid sequence is one U+FFFD.
    std::optional<Artist> a = decodeBody("{\"members\":[\"\xC0\xAF\"]}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Members, (std::vector<std::string>{kFFFD + kFFFD}));
}

} // namespace
