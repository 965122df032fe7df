/*
 * Calls the artist API's handlers directly with hand-built requests and compares the status,
 * headers and body that a recording writer collects. The handlers work on one global store, so the
 * fixture resets it before each test, and tables whose rows expect a certain new id reset it again
 * per row. After a request the tests often read the collection back through the GET handler, to
 * show what was changed or that a refused request changed nothing. Special request bodies count
 * reads, fail midway or run on without end, and a special writer watches the store's lock. The
 * last test runs creations, replacements, deletions and listings from several threads at once and
 * then accounts for each id.
 */
#include "server/api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/url.h"
#include "server/artist.h"
#include "server/store.h"
#include "support/recording_writer.h"

namespace {

using server::Artist;
using testing_support::RecordingWriter;
using Handler = void (*)(http::ResponseWriter&, http::Request&);

constexpr std::string_view kJSONType = "application/json; charset=utf-8";

// Runs one request through a handler and returns what was recorded. The path is used as given, so
// it must already be decoded, while the query stays raw because decoding it is part of what the
// tests check. The request holds a mere pointer to the body, which is why the body is a local that
// outlives the call.
RecordingWriter serve(Handler h, const std::string& method, const std::string& path, const std::string& query = "",
                      const std::string& body = "") {
    http::StringBody sb(body);
    http::Request r;
    r.method = method;
    r.path = path;
    r.rawQuery = query;
    r.body = &sb;
    RecordingWriter w;
    h(w, r);
    return w;
}

// The item handler on the path the server decodes from `escapedTail`.
RecordingWriter serveItem(const std::string& method, const std::string& escapedTail, const std::string& body = "") {
    // The tail is decoded before the handler sees it, so "%31" arrives as "/api/artists/1". A
    // broken escape is reported as a test failure, and value_or then avoids dereferencing an empty
    // optional.
    std::optional<std::string> path = http::percentDecode("/api/artists/" + escapedTail);
    EXPECT_TRUE(path);
    return serve(server::artistsItemHandler, method, path.value_or(""), "", body);
}

// The expected answer for one record, with the newline that ends a response. Since the text comes
// from appendArtistJSON, a match shows that the right record was sent, not that the format is
// right; the literal bodies in CreatesRecordsWithTheNextId pin the format.
std::string recordJSON(const Artist& a) {
    std::string out;
    server::appendArtistJSON(out, a);
    return out + "\n";
}

// The message is pasted in without escaping, so it suits plain messages; the test with "<b>" and
// "&" spells out its expected body instead.
std::string errorJSON(std::string_view msg) { return "{\"error\":\"" + std::string(msg) + "\"}\n"; }

// Takes the seed's id, counted from 1, and turns it into an index. There is no range check, so i
// must name an existing seed.
Artist seed(int i) { return server::seedArtists()[i - 1]; }

// Reads the store's content the way a client would, through an unfiltered GET. The check is an
// EXPECT because googletest's ASSERT macros need a function that returns void; after a failed
// decode the caller still gets whatever is in the list.
std::vector<Artist> listing() {
    RecordingWriter w = serve(server::artistsCollectionHandler, "GET", "/api/artists");
    std::vector<Artist> list;
    EXPECT_TRUE(server::decodeArtistList(w.body, list)) << w.body;
    return list;
}

// Keeps the order of the list, so comparing the result checks the order of the records as well as
// which ones are there.
std::vector<int64_t> ids(const std::vector<Artist>& list) {
    std::vector<int64_t> out;
    for (const Artist& a : list)
        out.push_back(a.ID);
    return out;
}

Artist parseRecord(const std::string& json) {
    http::StringBody sb(json);
    server::BodySource src(sb);
    Artist a;
    EXPECT_TRUE(server::decodeArtist(src, a)) << json;
    return a;
}

// The seeds take ids 1 and 2, so after the reset the first record created gets id 3. Many
// expectations below rest on that number.
class ApiTest : public testing::Test {
  protected:
    void SetUp() override { server::resetArtistsStoreForTest(); }
};

// Neither the method, the query nor the body changes the index's answer. Even HEAD gets the full
// body from the handler, and no Content-Length is set here.
TEST_F(ApiTest, IndexAnswersEveryMethodAlike) {
    for (const char* method : {"GET", "POST", "DELETE", "HEAD", "PUT", "OPTIONS"}) {
        SCOPED_TRACE(method);
        RecordingWriter w = serve(server::apiInfoHandler, method, "/api", "x=1", "{\"ignored\":true}");
        EXPECT_EQ(w.status(), 200);
        EXPECT_EQ(w.get("Content-Type"), kJSONType);
        EXPECT_FALSE(w.headers().has("Content-Length"));
        EXPECT_EQ(w.body, "{\"artists\":\"/api/artists\",\"base\":\"/api\"}\n");
    }
}

TEST_F(ApiTest, ErrorBodyIsOneEscapedMember) {
    RecordingWriter w;
    // Headers set before the error show both sides of the rule: the old Content-Type is replaced,
    // since the body is now JSON, while an unrelated header stays.
    w.header().set("Access-Control-Allow-Origin", "*");
    w.header().set("Content-Type", "text/plain");
    server::writeJSONError(w, 418, "a <b> & c");
    EXPECT_EQ(w.status(), 418);
    EXPECT_EQ(w.get("Content-Type"), kJSONType);
    EXPECT_EQ(w.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(w.body, "{\"error\":\"a \\u003cb\\u003e \\u0026 c\"}\n");
}

TEST_F(ApiTest, ListingStartsWithTheSeeds) {
    RecordingWriter w = serve(server::artistsCollectionHandler, "GET", "/api/artists");
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.get("Content-Type"), kJSONType);
    EXPECT_FALSE(w.headers().has("Content-Length"));
    std::string want = "[" + recordJSON(seed(1)) + "," + recordJSON(seed(2)) + "]\n";
    // Each recordJSON ends in a newline, but the listing has just one, at its very end. The range
    // stops one short of the end, so the newlines between records go and the last one stays.
    want.erase(std::remove(want.begin(), want.end() - 1, '\n'), want.end() - 1);
    EXPECT_EQ(w.body, want);
}

TEST_F(ApiTest, FiltersTheListingByName) {
    struct Case {
        // Raw query text, as it stands after the "?". The filter is a substring search that
        // ignores case: "uee" finds the first seed, "in" the second and "n" both. An empty or
        // unusable name filters nothing, so both seeds come back.
        std::string query;
        std::vector<int64_t> want;
    } cases[] = {
        {"", {1, 2}},
        {"name=QUEEN", {1}},
        {"name=queen", {1}},
        {"name=uee", {1}},
        {"name=in", {2}},
        {"name=nk", {2}},
        {"name=n", {1, 2}}, // only the names are searched
        {"name=e", {1}},
        {"name=Vasquill", {}},
        {"name=1970", {}},
        {"name=zzz", {}},
        {"name=", {1, 2}},
        {"name", {1, 2}},
        {"name=queen&name=park", {1}}, // the first value filters
        {"name=&name=queen", {1, 2}},
        {"name=qu;een", {1, 2}},        // a pair with ";" is skipped ...
        {"name=qu;een&name=park", {2}}, // ... on its own
        {"name=%zz", {1, 2}},           // so is a broken escape
        {"name=%2", {1, 2}},
        {"name=%zz&name=park", {2}},
        {"na%6De=park", {2}}, // the key is decoded too
        {"Name=queen", {1, 2}},
        {"NAME=queen", {1, 2}},
        {"name=linkin+park", {2}},
        {"name=linkin%20park", {2}},
        {"name=LINKIN%20PARK", {2}},
        {"name=linkin%2Bpark", {}}, // %2B is a plus sign
        {"x=1&name=park&y", {2}},
        {"name=park&", {2}},
        {"&&name=park", {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        RecordingWriter w = serve(server::artistsCollectionHandler, "GET", "/api/artists", c.query);
        EXPECT_EQ(w.status(), 200);
        std::vector<Artist> list;
        ASSERT_TRUE(server::decodeArtistList(w.body, list)) << w.body;
        EXPECT_EQ(ids(list), c.want);
        // Pins an empty result to the text of an empty array; a decoded list without elements
        // would not show by itself what was sent.
        if (c.want.empty()) {
            EXPECT_EQ(w.body, "[]\n");
        }
    }
}

TEST_F(ApiTest, FilterLowerCasesByUnicodeSimpleMappings) {
    struct Case {
        // UTF-8 bytes. Some literals are split in two because a hex escape takes in every hex
        // digit that follows: without the split, the "C" of "COLE" would become part of "\x89".
        std::string name;
        std::string query; // escaped
        bool match;
    } cases[] = {
        {"\xC3\x89"
         "COLE",
         "name=%C3%A9cole", true}, // É -> é
        {"\xC3\xA9"
         "cole",
         "name=%C3%89COLE", true},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "name=%CF%83%CE%B1%CF%83", true},  // ΣΑΣ -> σασ: no final-sigma rule
        {"\xCE\xA3\xCE\x91\xCE\xA3", "name=%CF%83%CE%B1%CF%82", false}, // ... so ς does not match
        {"\xC4\xB0stanbul", "name=istanbul", true},                     // İ -> i, one character to one
        {"\xE2\x84\xAA"
         "elvin",
         "name=kelvin", true}, // KELVIN SIGN -> k
        {"Stra\xC3\x9F"
         "e",
         "name=strasse", false}, // no full mappings
        {"a\xEF\xBF\xBD"
         "b",
         "name=a%FFb", true}, // a bad byte of the filter lowers to U+FFFD
        {"a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b",
         "name=A%C0%AFB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Without a reset per row, the records of earlier rows would stay in the listing and the
        // new one would not get id 3, which the check at the end of the loop expects.
        server::resetArtistsStoreForTest();
        Artist a;
        a.Name = c.name;
        // Building the body with the record writer takes care of quoting the name, so the rows can
        // hold plain bytes. The seeds match none of the queries, so the answer is the new record
        // or nothing.
        std::string body;
        server::appendArtistJSON(body, a);
        ASSERT_EQ(serve(server::artistsCollectionHandler, "POST", "/api/artists", "", body).status(), 201);
        RecordingWriter w = serve(server::artistsCollectionHandler, "GET", "/api/artists", c.query);
        std::vector<Artist> list;
        ASSERT_TRUE(server::decodeArtistList(w.body, list));
        EXPECT_EQ(ids(list), c.match ? std::vector<int64_t>{3} : std::vector<int64_t>{});
    }
}

// The server picks the id, so the 99 sent by the client is ignored. "null" counts as an empty
// record, and text after the first complete value does no harm. Absent members come back as null
// while a sent [] stays [], so the two must be kept apart. The last row's number is one more than
// int64_t can hold and is refused rather than wrapped.
TEST_F(ApiTest, CreatesRecordsWithTheNextId) {
    struct Case {
        std::string body;
        int status;
        std::string want; // the answer's body without its newline
    } cases[] = {
        {"{}", 201,
         R"({"id":3,"image":"","name":"","members":null,"creationDate":0,"firstAlbum":"","locations":"","concertDates":"","relations":""})"},
        {"null", 201,
         R"({"id":3,"image":"","name":"","members":null,"creationDate":0,"firstAlbum":"","locations":"","concertDates":"","relations":""})"},
        {R"({"id":99,"name":"X","members":[]})", 201,
         R"({"id":3,"image":"","name":"X","members":[],"creationDate":0,"firstAlbum":"","locations":"","concertDates":"","relations":""})"},
        {R"({"name":"A&B"} trailing text)", 201,
         R"({"id":3,"image":"","name":"A\u0026B","members":null,"creationDate":0,"firstAlbum":"","locations":"","concertDates":"","relations":""})"},
        {"", 400, R"({"error":"invalid json"})"},
        {"not json", 400, R"({"error":"invalid json"})"},
        {"{", 400, R"({"error":"invalid json"})"},
        {"[]", 400, R"({"error":"invalid json"})"},
        {R"("a")", 400, R"({"error":"invalid json"})"},
        {"3", 400, R"({"error":"invalid json"})"},
        {R"({"creationDate":"1996"})", 400, R"({"error":"invalid json"})"},
        {R"({"creationDate":9223372036854775808})", 400, R"({"error":"invalid json"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server::resetArtistsStoreForTest();
        RecordingWriter w = serve(server::artistsCollectionHandler, "POST", "/api/artists", "", c.body);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(w.get("Content-Type"), kJSONType);
        EXPECT_EQ(w.body, c.want + "\n");
        // A refused body must leave just the two seeds; an accepted one adds its record at the
        // end.
        EXPECT_EQ(ids(listing()), (c.status == 201 ? std::vector<int64_t>{1, 2, 3} : std::vector<int64_t>{1, 2}));
    }
}

TEST_F(ApiTest, HandsOutIdsInOrderAndNeverReusesThem) {
    auto post = [](const std::string& body) { return serve(server::artistsCollectionHandler, "POST", "/api/artists", "", body); };
    EXPECT_EQ(parseRecord(post("{}").body).ID, 3);
    EXPECT_EQ(post("oops").status(), 400); // a failed creation takes no id
    EXPECT_EQ(parseRecord(post("{}").body).ID, 4);
    EXPECT_EQ(serveItem("DELETE", "4").status(), 204);
    // The record with the highest id has just been deleted. Computing the next id from the largest
    // one left would give 4 again; the 5 shows that the counter is kept apart from the records.
    EXPECT_EQ(parseRecord(post("{}").body).ID, 5);
    EXPECT_EQ(serveItem("DELETE", "1").status(), 204);
    EXPECT_EQ(parseRecord(post(R"({"name":"new"})").body).ID, 6);
    EXPECT_EQ(ids(listing()), (std::vector<int64_t>{2, 3, 5, 6}));
}

TEST_F(ApiTest, CollectionRefusesOtherMethods) {
    // Method names are compared exactly, so "get" and "Post" are refused like any unknown method,
    // and HEAD is not treated as a GET.
    for (const char* method : {"PUT", "DELETE", "HEAD", "PATCH", "OPTIONS", "get", "Post"}) {
        SCOPED_TRACE(method);
        RecordingWriter w = serve(server::artistsCollectionHandler, method, "/api/artists", "", "{}");
        EXPECT_EQ(w.status(), 405);
        EXPECT_EQ(w.get("Content-Type"), kJSONType);
        EXPECT_FALSE(w.headers().has("Allow"));
        EXPECT_EQ(w.body, errorJSON("method not allowed"));
    }
    EXPECT_EQ(ids(listing()), (std::vector<int64_t>{1, 2}));
}

// The id is a signed 64-bit decimal number that must take up the whole tail: a single sign and
// leading zeros are fine, while spaces, other notations and a further slash are not. Text that
// parses but names no record gives 404, anything else 400. The limits show the border:
// 9223372036854775807 is merely not found, and one more is invalid.
TEST_F(ApiTest, ReadsItemsByIdText) {
    const std::string one = recordJSON(seed(1));
    const std::string two = recordJSON(seed(2));
    const std::string invalid = errorJSON("invalid id");
    const std::string missing = errorJSON("not found");
    struct Case {
        std::string tail; // as sent, percent-escaped
        int status;
        std::string body;
    } cases[] = {
        {"1", 200, one},
        {"2", 200, two},
        {"3", 404, missing},
        {"002", 200, two},
        {"+2", 200, two},
        {"00000000000000000000000000001", 200, one},
        {"-1", 404, missing},
        {"0", 404, missing},
        {"-0", 404, missing},
        {"%31", 200, one},      // the path is decoded before the id is cut
        {"%2F1", 400, invalid}, // "/1"
        {"", 400, invalid},
        {"1/", 400, invalid},
        {"1/2", 400, invalid},
        {"abc", 400, invalid},
        {"1%20", 400, invalid},
        {"%201", 400, invalid},
        {"1a", 400, invalid},
        {"0x1", 400, invalid},
        {"1_0", 400, invalid},
        {"1.0", 400, invalid},
        {"1e2", 400, invalid},
        {"+", 400, invalid},
        {"-", 400, invalid},
        {"++1", 400, invalid},
        {"+-1", 400, invalid},
        {"9223372036854775807", 404, missing},
        {"-9223372036854775808", 404, missing},
        {"9223372036854775808", 400, invalid},
        {"-9223372036854775809", 400, invalid},
        {"99999999999999999999999", 400, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        RecordingWriter w = serveItem("GET", c.tail);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(w.get("Content-Type"), kJSONType);
        EXPECT_EQ(w.body, c.body);
    }
}

// When several things are wrong, the first check decides the answer: the id's form, then the
// method, then the lookup. So PATCH on "abc" gives 400, and PATCH on the absent 99 gives 405, not
// 404.
TEST_F(ApiTest, ChecksTheIdBeforeTheMethod) {
    struct Case {
        std::string method;
        std::string tail;
        int status;
        std::string body;
    } cases[] = {
        {"PATCH", "abc", 400, errorJSON("invalid id")},      {"POST", "", 400, errorJSON("invalid id")},
        {"PUT", "x", 400, errorJSON("invalid id")},          {"PATCH", "1", 405, errorJSON("method not allowed")},
        {"POST", "1", 405, errorJSON("method not allowed")}, {"HEAD", "1", 405, errorJSON("method not allowed")},
        {"get", "1", 405, errorJSON("method not allowed")},  {"PATCH", "99", 405, errorJSON("method not allowed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.tail);
        RecordingWriter w = serveItem(c.method, c.tail, "{}");
        EXPECT_EQ(w.status(), c.status);
        EXPECT_FALSE(w.headers().has("Allow"));
        EXPECT_EQ(w.body, c.body);
    }
}

// PUT is no merge: fields left out of the body fall back to their defaults instead of keeping the
// old values. The id comes from the path, so the 5 in the body has no effect.
TEST_F(ApiTest, ReplacesWholeRecordsInPlace) {
    RecordingWriter w = serveItem("PUT", "1", R"({"name":"New","id":5})");
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.get("Content-Type"), kJSONType);
    Artist want;
    want.ID = 1;
    want.Name = "New";
    EXPECT_EQ(w.body, recordJSON(want));
    std::vector<Artist> list = listing();
    // Stops the test here if the size is wrong, as the next line indexes the list. Finding the new
    // record at index 0 shows that it kept its place.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], want);

    // A "null" body replaces the record with an empty one, just as it creates an empty one on
    // POST; the id from the path is still set.
    w = serveItem("PUT", "2", "null");
    EXPECT_EQ(w.status(), 200);
    Artist empty;
    empty.ID = 2;
    EXPECT_EQ(w.body, recordJSON(empty));
    EXPECT_EQ(listing(), (std::vector<Artist>{want, empty}));
    EXPECT_EQ(serveItem("GET", "2").body, recordJSON(empty));
}

// A malformed body for the absent id 99 gives 400 and a good one 404, so the body is decoded
// before the record is looked up. PUT creates nothing for an id that does not exist.
TEST_F(ApiTest, ReplaceChecksTheBodyBeforeTheLookup) {
    struct Case {
        std::string tail;
        std::string body;
        int status;
        std::string want;
    } cases[] = {
        {"99", "not json", 400, errorJSON("invalid json")},
        {"1", "not json", 400, errorJSON("invalid json")},
        {"1", "", 400, errorJSON("invalid json")},
        {"1", R"([{"name":"x"}])", 400, errorJSON("invalid json")},
        {"1", R"({"members":"x"})", 400, errorJSON("invalid json")},
        {"99", "{}", 404, errorJSON("not found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail + " " + c.body);
        RecordingWriter w = serveItem("PUT", c.tail, c.body);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(w.body, c.want);
        EXPECT_EQ(listing(), server::seedArtists()); // nothing changed, nothing created
    }
    // The refused replacements, the one for id 99 included, must not have moved the counter
    // either, so the next creation still gets 3.
    EXPECT_EQ(parseRecord(serve(server::artistsCollectionHandler, "POST", "/api/artists", "", "{}").body).ID, 3);
}

// A deletion answers with no body and hence no Content-Type, while the second attempt finds
// nothing and gives an ordinary JSON error. The record created afterwards gets 3, not the freed 1.
TEST_F(ApiTest, DeletesOnce) {
    RecordingWriter w = serveItem("DELETE", "1");
    EXPECT_EQ(w.status(), 204);
    EXPECT_EQ(w.body, "");
    EXPECT_FALSE(w.headers().has("Content-Type"));
    w = serveItem("DELETE", "1");
    EXPECT_EQ(w.status(), 404);
    EXPECT_EQ(w.body, errorJSON("not found"));
    EXPECT_EQ(serveItem("GET", "1").status(), 404);
    EXPECT_EQ(ids(listing()), (std::vector<int64_t>{2}));
    serve(server::artistsCollectionHandler, "POST", "/api/artists", "", "{}");
    EXPECT_EQ(ids(listing()), (std::vector<int64_t>{2, 3}));
}

// A body that counts how often it is read.
class CountingBody : public http::BodyReader {
  public:
    // Counts the call before returning zero bytes, so even a single attempt to read shows up.
    long read(char*, size_t) override {
        ++reads;
        return 0;
    }
    int reads = 0;
};

TEST_F(ApiTest, ReadsNoBodyForGetOrDelete) {
    // The order matters, as the store is not reset in between: both requests name record 2, and a
    // DELETE placed first would turn the GET into a 404.
    for (const char* method : {"GET", "DELETE"}) {
        SCOPED_TRACE(method);
        CountingBody body;
        http::Request r;
        r.method = method;
        r.path = "/api/artists/2";
        r.body = &body;
        RecordingWriter w;
        server::artistsItemHandler(w, r);
        EXPECT_LT(w.status(), 300);
        EXPECT_EQ(body.reads, 0);
    }
}

// A body whose bytes stop coming: the read limit passed, or the client left.
class FailingBody : public http::BodyReader {
  public:
    explicit FailingBody(std::string part) : part_(std::move(part)) {}
    // Hands out at most n bytes from the front and drops them, then answers -1 from there on. With
    // a buffer of 8, the 13 bytes of {"name":"half come as 8, then 5, and the third call fails.
    long read(char* buf, size_t n) override {
        if (part_.empty()) return -1;
        size_t k = std::min(n, part_.size());
        part_.copy(buf, k);
        part_.erase(0, k);
        return static_cast<long>(k);
    }

  private:
    std::string part_;
};

TEST_F(ApiTest, ABodyThatFailsMidwayIsInvalidJson) {
    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        // Made anew for each method, because reading uses the body up.
        FailingBody body(R"({"name":"half)");
        http::Request r;
        r.method = method;
        r.path = method == std::string("POST") ? "/api/artists" : "/api/artists/1";
        r.body = &body;
        RecordingWriter w;
        (method == std::string("POST") ? server::artistsCollectionHandler : server::artistsItemHandler)(w, r);
        EXPECT_EQ(w.status(), 400);
        EXPECT_EQ(w.body, errorJSON("invalid json"));
        EXPECT_EQ(listing(), server::seedArtists());
    }
    // A complete value needs nothing more from the body.
    FailingBody complete(R"({"name":"whole"})");
    http::Request r;
    r.method = "POST";
    r.path = "/api/artists";
    r.body = &complete;
    RecordingWriter w;
    server::artistsCollectionHandler(w, r);
    EXPECT_EQ(w.status(), 201);
}

// The largest body accepted. The limit itself still passes and one byte more does not; the tests
// below try both sides of that border.
constexpr int64_t kMiB = 1 << 20;

// A body whose bytes are `{"name":"` and then letters without end (until
// its client gives up after 8 MiB); its length is known only once read, as
// with chunked framing. Counts what it handed out.
class EndlessNameBody : public http::BodyReader {
  public:
    // The running count doubles as the position in the stream, so the nine bytes of the opening
    // text come out right however the reads are cut up; from the tenth byte on it is all letters.
    long read(char* buf, size_t n) override {
        static constexpr std::string_view kStart = R"({"name":")";
        // Puts an end to the loop for a handler that keeps reading past its limit: the test then
        // fails on the status and the count instead of hanging.
        if (taken >= 8 << 20) return -1;
        size_t k = 0;
        for (; k < n; ++k, ++taken)
            buf[k] = taken < static_cast<int64_t>(kStart.size()) ? kStart[static_cast<size_t>(taken)] : 'a';
        return static_cast<long>(k);
    }
    int64_t taken = 0;
};

// A record whose JSON text is exactly `size` bytes: a name of letters.
std::string recordOfSize(int64_t size) {
    // The 11 is the fixed text around the name: nine bytes before it and two after. A size of
    // 1048576 thus gives a name of 1048565 letters. The size must be at least 11, or the unsigned
    // subtraction wraps to a huge length.
    return R"({"name":")" + std::string(static_cast<size_t>(size) - 11, 'n') + R"("})";
}

TEST_F(ApiTest, RefusesBodiesOverOneMebibyteWith413) {
    // Declared stands for a body whose length can be asked for before reading, Endless for one
    // that shows its size only as it is read. The limit has to hold for both.
    enum class Body { Declared, Endless };
    struct Case {
        const char* method;
        std::string path;
        Body body;
        int status;
        std::string want;
    } cases[] = {
        {"POST", "/api/artists", Body::Declared, 413, errorJSON("request body too large")},
        {"POST", "/api/artists", Body::Endless, 413, errorJSON("request body too large")},
        {"PUT", "/api/artists/1", Body::Declared, 413, errorJSON("request body too large")},
        {"PUT", "/api/artists/1", Body::Endless, 413, errorJSON("request body too large")},
        // the body is read after the id and the method are checked, and before the lookup
        {"PUT", "/api/artists/99", Body::Endless, 413, errorJSON("request body too large")},
        {"PUT", "/api/artists/x", Body::Endless, 400, errorJSON("invalid id")},
        {"PATCH", "/api/artists/1", Body::Endless, 405, errorJSON("method not allowed")},
        {"DELETE", "/api/artists/x", Body::Endless, 400, errorJSON("invalid id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.body == Body::Declared ? " declared" : " endless"));
        // Both bodies are made for each row but just one is attached, so the checks below on the
        // other one hold trivially.
        http::StringBody declared(recordOfSize(kMiB + 1));
        EndlessNameBody endless;
        http::Request r;
        r.method = c.method;
        r.path = c.path;
        // The cast is needed because pointers to two different derived classes have no common
        // type; with one side cast to the base, the other converts by itself.
        r.body = c.body == Body::Declared ? static_cast<http::BodyReader*>(&declared) : &endless;
        RecordingWriter w;
        (c.path == "/api/artists" ? server::artistsCollectionHandler : server::artistsItemHandler)(w, r);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(w.body, c.want);
        EXPECT_EQ(w.get("Content-Type"), kJSONType);
        // After a 413 the rest of the body is still unread. On a connection kept open, those bytes
        // would be taken for the start of the next request, so the answer announces that it
        // closes.
        EXPECT_EQ(w.get("Connection"), c.status == 413 ? "close" : "");
        EXPECT_EQ(declared.remaining(), kMiB + 1);  // a declared length over the limit is not read at all
        EXPECT_LE(endless.taken, kMiB + 1);         // an endless body is read one byte past the limit, no further
        EXPECT_EQ(listing(), server::seedArtists());
    }
}

// The other side of the border from the test above: a body of just the limit must pass for
// creation and replacement alike. The length of the returned name shows that nothing was cut off.
TEST_F(ApiTest, ReadsABodyOfExactlyOneMebibyte) {
    const std::string text = recordOfSize(kMiB);
    // Guards the arithmetic in recordOfSize: if it were off by one, this test would no longer sit
    // on the border.
    ASSERT_EQ(text.size(), static_cast<size_t>(kMiB));
    RecordingWriter created = serve(server::artistsCollectionHandler, "POST", "/api/artists", "", text);
    EXPECT_EQ(created.status(), 201);
    EXPECT_EQ(parseRecord(created.body).Name.size(), static_cast<size_t>(kMiB - 11));
    RecordingWriter replaced = serveItem("PUT", "1", text);
    EXPECT_EQ(replaced.status(), 200);
    EXPECT_EQ(parseRecord(replaced.body).Name.size(), static_cast<size_t>(kMiB - 11));
}

// A writer that checks, on every write and status, that the store's lock is
// free: a write may suspend the connection, which must never happen while
// the lock is held.
class LockProbeWriter : public RecordingWriter {
  public:
    // Probes first and then records as usual. The call site is handed on, so the base class
    // receives the caller's value.
    void writeHeader(int status, http::CallSite loc = http::CallSite::current()) override {
        probe();
        RecordingWriter::writeHeader(status, loc);
    }
    bool write(std::string_view data) override {
        probe();
        return RecordingWriter::write(data);
    }
    int heldAtWrite = 0;
    // Lets the test tell "the lock was free at each write" from "nothing was written".
    int calls = 0;

  private:
    void probe() {
        ++calls;
        if (server::artistsStore.Mutex.try_lock()) {
            server::artistsStore.Mutex.unlock();
        } else {
            ++heldAtWrite;
        }
    }
};

TEST_F(ApiTest, WritesNothingWhileHoldingTheStoreLock) {
    // The rows run in order on one store, without a reset. That is why the same DELETE stands
    // there twice: the first removes record 2, the second takes the not-found path. Together the
    // rows reach both success and error answers of each operation.
    struct Case {
        Handler handler;
        std::string method;
        std::string path;
        std::string query;
        std::string body;
    } cases[] = {
        {server::artistsCollectionHandler, "GET", "/api/artists", "", ""},
        {server::artistsCollectionHandler, "GET", "/api/artists", "name=queen", ""},
        {server::artistsCollectionHandler, "POST", "/api/artists", "", "{}"},
        {server::artistsCollectionHandler, "POST", "/api/artists", "", "x"},
        {server::artistsItemHandler, "GET", "/api/artists/1", "", ""},
        {server::artistsItemHandler, "GET", "/api/artists/77", "", ""},
        {server::artistsItemHandler, "PUT", "/api/artists/1", "", "{}"},
        {server::artistsItemHandler, "PUT", "/api/artists/77", "", "{}"},
        {server::artistsItemHandler, "DELETE", "/api/artists/2", "", ""},
        {server::artistsItemHandler, "DELETE", "/api/artists/2", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        http::StringBody sb(c.body);
        http::Request r;
        r.method = c.method;
        r.path = c.path;
        r.rawQuery = c.query;
        r.body = &sb;
        LockProbeWriter w;
        c.handler(w, r);
        // Keeps the next check from passing merely because the handler wrote nothing.
        EXPECT_GT(w.calls, 0);
        EXPECT_EQ(w.heldAtWrite, 0);
    }
}

TEST_F(ApiTest, ConcurrentChangesKeepIdsUniqueAndLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 150;
    // One thread's own account of what it did. Threads count failures here, and the main thread
    // checks the numbers once they have finished.
    struct Outcome {
        std::vector<Artist> kept; // as last written, for records not deleted
        std::vector<int64_t> createdIds;
        int failures = 0;
    };
    // Sized in full before any thread starts, so the elements don't move. Each thread touches just
    // its own slot, which is why no lock is needed for it.
    std::vector<Outcome> outcomes(kThreads);
    // Holds the threads back until all of them exist; otherwise the first could be nearly done
    // before the last one starts, with little overlap to test.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it. The other two are
        // captured by reference and live until the threads are joined.
        threads.emplace_back([t, &outcomes, &go] {
            while (!go.load())
                std::this_thread::yield();
            Outcome& out = outcomes[t];
            for (int i = 0; i < kPerThread; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                // Each creation also sends id 1, which the server must ignore; if it did not, the
                // records would collide with each other and with the first seed.
                RecordingWriter w =
                    serve(server::artistsCollectionHandler, "POST", "/api/artists", "", "{\"name\":\"" + name + "\",\"id\":1}");
                if (w.status() != 201) {
                    ++out.failures;
                    continue;
                }
                Artist a = parseRecord(w.body);
                out.createdIds.push_back(a.ID);
                const std::string id = std::to_string(a.ID);
                // The remainder decides a record's fate: 0 leaves it as created, 1 renames it, 2
                // deletes it. With 150 rounds a thread ends up with 100 records kept, 50 of them
                // renamed.
                if (i % 3 == 1) {
                    RecordingWriter put =
                        serve(server::artistsItemHandler, "PUT", "/api/artists/" + id, "", "{\"name\":\"" + name + "-r\"}");
                    if (put.status() != 200) ++out.failures;
                    // Keeps the local copy equal to what the replacement stored, as it is compared
                    // with the listing at the end.
                    a.Name = name + "-r";
                }
                if (i % 3 == 2) {
                    if (serve(server::artistsItemHandler, "DELETE", "/api/artists/" + id).status() != 204) ++out.failures;
                } else {
                    out.kept.push_back(a);
                }
                // Mixes in a full listing every tenth round, 15 per thread, so that reads overlap
                // with the changes.
                if (i % 10 == 0) {
                    if (serve(server::artistsCollectionHandler, "GET", "/api/artists", "name=t").status() != 200) ++out.failures;
                }
            }
        });
    }
    go = true;
    // Joining orders everything the threads wrote before the reads below, so the outcomes can be
    // used without a lock.
    for (auto& th : threads)
        th.join();

    std::set<int64_t> allIds;
    // The threads change just the records they created themselves, so both seeds must still be
    // there untouched.
    std::vector<Artist> want = server::seedArtists();
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.failures, 0);
        EXPECT_EQ(o.createdIds.size(), static_cast<size_t>(kPerThread));
        // A set swallows duplicates, so an id handed out twice would make it smaller than the 1200
        // creations.
        allIds.insert(o.createdIds.begin(), o.createdIds.end());
        want.insert(want.end(), o.kept.begin(), o.kept.end());
    }
    // Every id handed out once, and they are exactly 3 .. 3 + n - 1.
    EXPECT_EQ(allIds.size(), static_cast<size_t>(kThreads * kPerThread));
    // With 1200 distinct ids, a smallest of 3 and a largest of 1202 leave no room for a gap.
    EXPECT_EQ(*allIds.begin(), 3);
    EXPECT_EQ(*allIds.rbegin(), 2 + kThreads * kPerThread);

    // The listing holds exactly the surviving records, in id order (each id
    // is appended in the same hold of the lock that hands it out).
    std::sort(want.begin(), want.end(), [](const Artist& a, const Artist& b) { return a.ID < b.ID; });
    EXPECT_EQ(listing(), want);
    // Taken after listing() has returned: that call runs a handler on this thread, and a
    // std::mutex can't be locked twice by one thread. The counter must stand at 1203, one past the
    // last id.
    std::lock_guard<std::mutex> lock(server::artistsStore.Mutex);
    EXPECT_EQ(server::artistsStore.next, 3 + kThreads * kPerThread);
}

} // namespace
