#include "server/artist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/store.h"
#include "json/chunk_source.h"
#include "text/utf8.h"

namespace {

using server::Artist;
using Members = std::optional<std::vector<std::string>>;

const std::string kFFFD = "\xEF\xBF\xBD";

// Decodes `body` as a request body (through the http body adapter).
std::optional<Artist> decodeBody(const std::string& body) {
    http::StringBody sb(body);
    server::BodySource src(sb);
    Artist a;
    if (!server::decodeArtist(src, a)) return std::nullopt;
    return a;
}

std::string encode(const Artist& a) {
    std::string out;
    server::appendArtistJSON(out, a);
    return out;
}

std::string nested(int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

Artist named(std::string name) {
    Artist a;
    a.Name = std::move(name);
    return a;
}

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
    a.Members.emplace();
    a.ID = -9;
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
        a.Members = std::vector<std::string>{c.name};
        std::string out = encode(a);
        EXPECT_NE(out.find("\"name\":" + c.want + ","), std::string::npos) << out;
        EXPECT_NE(out.find("\"members\":[" + c.want + "]"), std::string::npos) << out;
    }
}

TEST(ArtistJSON, WritesAListAsAnArray) {
    std::string out;
    server::appendArtistListJSON(out, {});
    EXPECT_EQ(out, "[]");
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
    odd.Name = std::string("nul\0 <&> \"q\" \\ \x7f \xE2\x80\xA8 \t\n", 23);
    odd.Members = std::vector<std::string>{};
    records.push_back(odd);
    records.emplace_back();
    for (const Artist& a : records) {
        SCOPED_TRACE(encode(a));
        std::optional<Artist> back = decodeBody(encode(a));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, a);
    }
}

// Each view of `views` turned back into an Artist.
std::vector<Artist> artistsOf(const server::ArtistViews& views) {
    std::vector<Artist> out;
    for (const server::ArtistView& v : views.records) {
        Artist& a = out.emplace_back();
        a.ID = v.ID;
        a.Image = v.Image;
        a.Name = v.Name;
        if (v.hasMembers) {
            a.Members.emplace();
            for (size_t i = 0; i < v.membersCount; ++i)
                a.Members->emplace_back(views.members[v.membersBegin + i]);
        }
        a.CreationDate = v.CreationDate;
        a.FirstAlbum = v.FirstAlbum;
        a.Locations = v.Locations;
        a.ConcertDates = v.ConcertDates;
        a.Relations = v.Relations;
    }
    return out;
}

// `data` read by decodeArtistViews, each view turned back into an Artist.
std::optional<std::vector<Artist>> viaViews(std::string_view data) {
    server::ArtistViews views;
    if (!server::decodeArtistViews(data, views)) return std::nullopt;
    return artistsOf(views);
}

// Both list readers on `data`: they accept and refuse it alike and give the
// same records. With `mustAccept`, the text must also be accepted.
void expectReadersAgree(const std::string& data, bool mustAccept = false) {
    SCOPED_TRACE(data);
    std::vector<Artist> list;
    const bool ok = server::decodeArtistList(data, list);
    if (mustAccept) {
        EXPECT_TRUE(ok);
    }
    std::optional<std::vector<Artist>> views = viaViews(data);
    ASSERT_EQ(views.has_value(), ok);
    if (ok) {
        EXPECT_EQ(*views, list);
    }
}

struct DecodeCase {
    std::string body;
    std::optional<Artist> want; // nullopt: the read fails
};

// Each body is read as a request body and, when `asDataFile`, as the one
// record of a data file through both list readers.
void expectDecodes(const std::vector<DecodeCase>& cases, bool asDataFile = true) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<Artist> got = decodeBody(c.body);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(encode(*got), encode(*c.want));
        }
        if (!asDataFile) continue;
        std::vector<Artist> list;
        const std::string data = "[" + c.body + "]";
        EXPECT_EQ(server::decodeArtistList(data, list), c.want.has_value());
        std::optional<std::vector<Artist>> views = viaViews(data);
        ASSERT_EQ(views.has_value(), c.want.has_value());
        if (views) {
            EXPECT_EQ(*views, list);
        }
    }
}

Artist with(void (*fill)(Artist&)) {
    Artist a;
    fill(a);
    return a;
}

TEST(ArtistDecode, MatchesMemberNamesExactlyThenByCaseFolding) {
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
    expectDecodes({
        {R"({"name":"first","name":"second"})", named("second")},
        {R"({"name":"first","NAME":"second"})", named("second")},
        {R"({"name":"kept","name":null})", named("kept")},
        {R"({"creationDate":1,"creationdate":2})", with([](Artist& a) { a.CreationDate = 2; })},
    });
}

TEST(ArtistDecode, ReadsALaterMembersArrayOverTheEarlierList) {
    struct Case {
        std::string body;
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
        std::optional<std::vector<Artist>> views = viaViews("[" + c.body + "]");
        ASSERT_TRUE(views);
        EXPECT_EQ(views->at(0).Members, c.want);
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
    std::optional<std::vector<Artist>> views = viaViews(data);
    ASSERT_TRUE(views);
    EXPECT_EQ(*views, list);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[1].Members, (std::vector<std::string>{"c", "d"}));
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
        R"([ {"ID":7,"Name":"x\"y","Members":["m"]} ])",     // spelled unusually: the general reader
    };
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        server::ArtistViews views;
        ASSERT_TRUE(server::decodeArtistViews(earlier, views));
        ASSERT_TRUE(server::decodeArtistViews(f, views));
        std::optional<std::vector<Artist>> fresh = viaViews(f);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(artistsOf(views), *fresh);
    }
}

// Texts spelled out as they are stay in the data; escaped ones are copies.
TEST(ArtistDecodeViews, ViewsTheDataWhereItCan) {
    const std::string data = R"([{"name":"Queen","image":"\/img","members":["Freddie","Brian"]}])";
    server::ArtistViews views;
    ASSERT_TRUE(server::decodeArtistViews(data, views));
    ASSERT_EQ(views.records.size(), 1u);
    const server::ArtistView& v = views.records[0];
    auto inData = [&](std::string_view s) { return s.data() >= data.data() && s.data() + s.size() <= data.data() + data.size(); };
    EXPECT_EQ(v.Name, "Queen");
    EXPECT_TRUE(inData(v.Name));
    EXPECT_EQ(v.Image, "/img");
    EXPECT_FALSE(inData(v.Image));
    EXPECT_EQ(views.members[v.membersBegin], "Freddie");
    EXPECT_EQ(views.members[v.membersBegin + 1], "Brian");
    EXPECT_TRUE(inData(views.members[v.membersBegin + 1]));
}

// Both list readers on texts that differ from a plain data file in one
// place each: every whitespace byte between tokens, each escape, valid and
// invalid UTF-8, and records the view reader cannot take in one pass
// before, after and between ordinary ones.
TEST(ArtistDecodeViews, ReadsWhatTheListReaderReads) {
    const std::string plain = R"({"id":1,"name":"a","members":["m","n"],"creationDate":1999})";
    const std::vector<std::string> cases = {
        " \t\r\n[ \t\r\n{ \t\r\n\"id\" \t\r\n: \t\r\n7 \t\r\n, \"members\" : [ \t\r\n\"x\" \t\r\n, null ] } \t\r\n, null ] \t\r\n",
        R"([{"name":"q\"b\\s\/f\bf\fn\nr\rt\t"}])",
        R"([{"name":"\u0041\ud83d\ude00\ud800x"}])",
        R"([{"name":"\q"}])",
        R"([{"name":"a\"])",
        "[{\"name\":\"caf\xC3\xA9 \xF0\x9F\x8E\xB8\",\"members\":[\"\xE2\x82\xAC\\\"\xC3\xA9\"]}]",
        "[{\"name\":\"bad \xC3 byte\"}]",
        "[{\"name\":\"cut \xE2\x82\"}]",
        "[{\"name\":\"raw \x01 control\"}]",
        "[" + plain + R"(,{"Name":"folded"},)" + plain + "]",
        "[" + plain + R"(,{"extra":[1,2]})" + "]",
        "[" + plain + R"(,{"id":12345678901234567890})" + "]",
        "[" + plain + R"(,{"id":-123456789012345678})" + "]",
        "[" + plain + R"(,{"id":01})" + "]",
        "[" + plain + R"(,{"id":-})" + "]",
        "[" + plain + R"(,{"id":nul})" + "]",
        "[" + plain + R"(,{"members":[1]})" + "]",
        "[" + plain + "," + plain + "]x",
        "[" + plain + "," + plain,
    };
    for (const std::string& data : cases) {
        expectReadersAgree(data);
    }
}

// A record laid out as data files are: one member a line, in field order.
std::string fileRecord(const std::string& id, const std::string& name, const std::string& members) {
    return "{\n    \"id\": " + id + ",\n    \"image\": \"/img/" + name + ".svg\",\n    \"name\": \"" + name +
           "\",\n    \"members\": " + members + ",\n    \"creationDate\": 1999,\n    \"firstAlbum\": \"First\",\n" +
           "    \"locations\": \"Lyon, France\",\n    \"concertDates\": \"2019-03-14\",\n    \"relations\": \"none\"\n  }";
}

std::string fileOf(const std::vector<std::string>& records) {
    std::string data = "[\n  ";
    for (size_t i = 0; i < records.size(); ++i)
        data += (i == 0 ? "" : ",\n  ") + records[i];
    return data + "\n]\n";
}

// A data file whose later records differ from the first one's layout in
// one place each: the records read as the list reader reads them.
TEST(ArtistDecodeViews, ReadsRecordsLaidOutUnlikeTheFirst) {
    const std::string first = fileRecord("1", "a", R"(["m", "n"])");
    auto replaced = [](std::string r, const std::string& from, const std::string& to) {
        return r.replace(r.find(from), from.size(), to);
    };
    const std::string second = fileRecord("2", "b", R"(["o"])");
    const std::vector<std::string> laterRecords = {
        second,
        fileRecord("22", "longer name", "[]"),
        fileRecord("3", "c", "null"),
        fileRecord("-0", "d", R"([null, "p"])"),
        replaced(second, "\n    \"name\"", "\n\t\"name\""),
        replaced(second, ",\n    \"name\": \"b\"", ""),
        replaced(second, "\"relations\": \"none\"", "\"relations\": \"none\",\n    \"name\": \"again\""),
        replaced(second, "\"relations\": \"none\"", "\"relations\": \"none\",\n    \"extra\": 1"),
        replaced(second, "\"name\": \"b\"", "\"NAME\": \"folded\""),
        replaced(second, "\"name\": \"b\"", "\"name\": null"),
        replaced(second, "\"name\": \"b\"", "\"name\":  \"two spaces\""),
        replaced(second, "\"name\": \"b\"", "\"name\" : \"b\""),
        replaced(second, "\"id\": 2", "\"id\": 02"),
        replaced(second, "\"id\": 2", "\"id\": 2.5"),
        replaced(second, "\"id\": 2", "\"id\": \"2\""),
        replaced(second, "\"id\": 2", "\"id\": 9223372036854775807"),
        replaced(second, "\"id\": 2", "\"id\": 9223372036854775808"),
        replaced(second, "\"id\": 2", "\"id\": -9223372036854775808"),
        replaced(second, "\"id\": 2", "\"id\": -9223372036854775809"),
        replaced(second, "\"id\": 2", "\"id\": 2e1"),
        replaced(second, "\"id\": 2", "\"id\": 2E1"),
        replaced(second, "\"id\": 2", "\"id\": 0.0"),
        replaced(second, "\"id\": 2", "\"id\": -0"),
        replaced(second, "\"id\": 2", "\"id\": -02"),
        replaced(second, "\"id\": 2", "\"id\": -"),
        replaced(second, "\"id\": 2", "\"id\": -x"),
        replaced(second, "\"creationDate\": 1999", "\"creationDate\": 1999.0"),
        replaced(second, "\"creationDate\": 1999", "\"creationDate\": 1999e0"),
        replaced(second, "\"relations\": \"none\"", "\"relations\": \"none\",\n    \"id\": 7"),
        replaced(second, "\"relations\": \"none\"", "\"relations\": \"none\",\n    \"id\": 7.5"),
        replaced(second, "\"members\": [\"o\"]", "\"members\": \"o\""),
        replaced(second, "\"members\": [\"o\"]", "\"members\": [\"o\", 1]"),
        replaced(second, "\n  }", "}"),
        replaced(second, "\n  }", ",\n  }"),
        "{}",
        "null",
        "{\"name\": \"short\"}",
    };
    for (const std::string& later : laterRecords) {
        for (const std::string& data :
             {fileOf({first, later, second}), fileOf({"{}", first, later}), fileOf({"{\"name\": \"x\"}", later, first}),
              fileOf({later, first, second}), fileOf({first, second, later, second, second})}) {
            expectReadersAgree(data);
        }
    }
    std::optional<std::vector<Artist>> views = viaViews(fileOf({first, laterRecords[6], laterRecords[5]}));
    ASSERT_TRUE(views);
    ASSERT_EQ(views->size(), 3u);
    EXPECT_EQ(views->at(0).Members, (std::vector<std::string>{"m", "n"}));
    EXPECT_EQ(views->at(1).Name, "again");
    EXPECT_EQ(views->at(1).Members, (std::vector<std::string>{"o"}));
    EXPECT_EQ(views->at(2).Name, "");
    EXPECT_EQ(views->at(2).Relations, "none");
}

// Texts of every length around the blocks a text is judged in, each with
// a stop (an escape, a non-ASCII sequence, a bad byte, a control) at every
// place near a block's end, as a member of a data file's records.
TEST(ArtistDecodeViews, ReadsTextsWhateverTheirLengthAndWhereTheirStopsLie) {
    const std::vector<std::string> stops = {"", "\\\"", "\\u00e9", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB8",
                                            "\xC3", "\xE2\x82", "\x80", "\x01"};
    for (size_t length : {0, 1, 15, 16, 30, 31, 32, 33, 62, 63, 64, 65, 100}) {
        for (const std::string& stop : stops) {
            for (size_t at : {size_t{0}, length / 2, length > 0 ? length - 1 : 0, length}) {
                if (at > length) continue;
                std::string text(length, 'x');
                text.insert(at, stop);
                const std::string record = fileRecord("1", "n", "[\"" + text + "\", \"" + text + "\"]");
                const std::string data = fileOf({record, fileRecord("2", text, "[]"), record});
                expectReadersAgree(data);
            }
        }
    }
}

// Each byte value, at a place within a text's first block and at one in a
// later block, in a text field and in a member name: the texts are judged
// byte by byte as the list reader judges them.
TEST(ArtistDecodeViews, JudgesEveryByteValueInATextAsTheListReaderDoes) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        for (size_t at : {3, 21}) {
            std::string text(26, 'x');
            text[at] = static_cast<char>(b);
            const std::string record = fileRecord("1", text, "[\"" + text + "\", \"m\"]");
            expectReadersAgree(fileOf({record, record}));
        }
    }
}

// Records laid out alike in other ways than the usual one (no whitespace,
// spaces around the colon, tabs and CRLF, deep indents, a long run before
// the value): each list reads as the list reader reads it, also when one
// record in it is laid out otherwise.
TEST(ArtistDecodeViews, ReadsRecordsOfAnyOneLayout) {
    struct Layout {
        std::string open, comma, colon, close;
    };
    const std::string deep = "\n" + std::string(20, ' ');
    const std::vector<Layout> layouts = {
        {"{", ",", ":", "}"},
        {"{ ", ", ", " : ", " }"},
        {"{\r\n\t", ",\r\n\t", ":\t", "\r\n}"},
        {"{" + deep, "," + deep, ": ", "\n}"},
        {"{\n  ", ",\n  ", ":" + std::string(17, ' '), "\n}"},
    };
    auto record = [](const Layout& l, const std::string& id, const std::string& name) {
        const std::pair<std::string, std::string> members[] = {
            {"id", id},
            {"image", "\"/img/" + name + ".svg\""},
            {"name", "\"" + name + "\""},
            {"members", R"(["m", "n"])"},
            {"creationDate", "1999"},
            {"firstAlbum", "\"First\""},
            {"locations", "\"Lyon, France\""},
            {"concertDates", "\"2019-03-14\""},
            {"relations", "\"none\""},
        };
        std::string r = l.open;
        for (size_t i = 0; i < std::size(members); ++i)
            r += (i == 0 ? "" : l.comma) + "\"" + members[i].first + "\"" + l.colon + members[i].second;
        return r + l.close;
    };
    for (const Layout& l : layouts) {
        const std::string a = record(l, "1", "a"), b = record(l, "2", "b");
        const std::string other = record(layouts[0], "3", "c");
        for (const std::string& data : {"[" + a + ", " + b + ", " + b + "]", "[" + a + ", " + other + ", " + b + "]",
                                        "[" + other + ", " + a + ", " + b + "]"}) {
            expectReadersAgree(data, true);
        }
    }
}

// Member lists as data files write them (names apart by a comma and a
// space) and near that: each read as the list reader reads it, whether the
// record is the first, a later or the last one, and whether the list is
// written over an earlier one of the same record.
TEST(ArtistDecodeViews, ReadsMemberListsAsTheListReaderReads) {
    const std::string name15(15, 'n');
    const std::vector<std::string> lists = {
        R"(["a", "b", "c"])",
        R"(["a", null, "b"])",
        R"([null, "a"])",
        R"(["a",  "b"])",
        R"(["a" , "b"])",
        "[\"a\",\n      \"b\"]",
        R"(["a", "b", ])",
        R"(["a", "b")",
        R"(["a", 1])",
        R"(["a", "b\"c", "d"])",
        R"(["a", "b\u00e9", "d"])",
        "[\"\xC3\xA9t\xC3\xA9\", \"\xC3\xA9\", \"x\xE2\x82\xAC\"]",
        "[\"bad \xC3(\", \"x\"]",
        "[\"" + name15 + "\", \"" + name15 + "x\", \"" + name15 + "xy\", \"" + name15 + "\"]",
        R"(["a", "b"], "members": ["c", null, "d"])",
        R"(["a", "b", "c"], "members": ["x", null])",
        R"(["a", "b"], "members": null, "members": [null, "d"])",
        R"(["a", "b"], "members": [])",
    };
    for (const std::string& list : lists) {
        const std::string record = fileRecord("1", "n", list);
        const std::string plain = fileRecord("2", "p", R"(["m", "n"])");
        for (const std::string& data : {fileOf({record, plain}), fileOf({plain, record, plain}), fileOf({plain, plain, record})}) {
            expectReadersAgree(data);
        }
    }
}

TEST(ArtistDecode, TakesValuesOnlyOfTheFieldsKind) {
    auto year = [](int64_t y) {
        Artist a;
        a.CreationDate = y;
        return std::optional<Artist>(a);
    };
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
    json::Reader rd(body);
    Artist a;
    EXPECT_FALSE(server::decodeArtistValue(rd, a));
    EXPECT_EQ(a.Name, "after");
    EXPECT_EQ(rd.consumed(), body.size());

    // A syntax error after a mismatch fails just the same.
    EXPECT_FALSE(decodeBody(R"({"creationDate":"x","name":"after")"));
}

TEST(ArtistDecode, TakesOneValueFromTheStream) {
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
    const std::string body = R"({"id":5,"name":"Caf\u00e9 \ud834\udd1e","members":["a","b\n"],"x":[1,{"y":2}],"creationDate":-12,)"
                             "\"locations\":\"M\xC3\xBCnchen \xFF\",\"members\":[null,\"c\",\"d\"]} tail";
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
    std::string deep = "{\"x\":" + nested(json::kMaxDepth, "[", "]") + "}";
    EXPECT_TRUE(decodeBody(ok));
    EXPECT_FALSE(decodeBody(deep));
    // The data file's array and record are two.
    std::vector<Artist> list;
    EXPECT_TRUE(server::decodeArtistList("[{\"x\":" + nested((json::kMaxDepth - 2) / 2, "{\"a\":[", "]}") + "}]", list));
    EXPECT_FALSE(server::decodeArtistList("[{\"x\":" + nested(json::kMaxDepth - 1, "[", "]") + "}]", list));
    EXPECT_FALSE(server::decodeArtistList(nested(json::kMaxDepth + 1, "[", "]"), list));
}

TEST(ArtistDecodeList, ReadsExactlyOneArrayOrNull) {
    const std::vector<Artist> before = {named("before")};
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
        EXPECT_EQ(out, ok ? *c.want : before);
        EXPECT_EQ(viaViews(c.data), c.want);
    }
}

// The conformance corpus, each file as the value of a member that matches no
// field, in both uses: a request body {"extra": FILE} read as a stream, and a
// data file [{"extra": FILE}] read as a whole buffer.
struct CorpusFile {
    std::string name;
    std::string bytes;
};

std::vector<CorpusFile> loadCorpus() {
    namespace fs = std::filesystem;
    std::vector<CorpusFile> files;
    for (const auto& entry : fs::directory_iterator(fs::path(BANDSTAND_TESTDATA_DIR) / "json" / "test_parsing")) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

const std::set<std::string> kRefusedImplementationDefined = {
    "i_string_UTF-16LE_with_BOM.json",
    "i_string_utf16BE_no_BOM.json",
    "i_string_utf16LE_no_BOM.json",
    "i_structure_UTF-8_BOM_empty_object.json",
};

bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        size_t len = text::decodeUtf8(p + i, s.size() - i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

TEST(ArtistConformance, CorpusFilesAsAnIgnoredMember) {
    std::vector<CorpusFile> files = loadCorpus();
    ASSERT_EQ(files.size(), 318u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const bool want =
            f.name.starts_with("y_") || (f.name.starts_with("i_") && kRefusedImplementationDefined.count(f.name) == 0);

        // Stream use. The file is the member's value only when the record
        // ends at the body's own closing brace: "{}}" would otherwise close
        // the record early and leave a "}" behind, which the stream never reads.
        const std::string body = "{\"extra\": " + f.bytes + "}";
        json::Reader rd(body);
        Artist a;
        bool streamOk = server::decodeArtistValue(rd, a) && rd.consumed() == body.size();
        EXPECT_EQ(streamOk, want);

        std::vector<Artist> list;
        EXPECT_EQ(server::decodeArtistList("[{\"extra\": " + f.bytes + "}]", list), want);
        EXPECT_EQ(viaViews("[{\"extra\": " + f.bytes + "}]").has_value(), want);
        if (want) {
            EXPECT_EQ(list.size(), 1u);
        }
    }
}

TEST(ArtistConformance, AcceptedStringFilesFillTheMemberList) {
    for (const auto& f : loadCorpus()) {
        if (!f.name.starts_with("i_string_") || kRefusedImplementationDefined.count(f.name)) continue;
        SCOPED_TRACE(f.name);
        std::optional<Artist> a = decodeBody("{\"members\": " + f.bytes + "}");
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->Members);
        for (const std::string& m : *a->Members)
            EXPECT_TRUE(validUtf8(m));
    }
    // Each byte that begins no valid sequence is one U+FFFD.
    std::optional<Artist> a = decodeBody("{\"members\":[\"\xC0\xAF\"]}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Members, (std::vector<std::string>{kFFFD + kFFFD}));
}

} // namespace
