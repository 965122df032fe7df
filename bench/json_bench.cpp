// JSON costs on the API's hot paths: encoding the seeded listing (what
// GET /api/artists does under the store's lock), the whole GET handler,
// decoding a typical POST body and a data file (as records and as views), and
// reading that file's tokens.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "server/api.h"
#include "server/artist.h"
#include "server/store.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

const std::string kPostBody =
    R"({"name":"Queen","image":"","members":["Oren Vasquill","Tobin Ashgrove","Lucan Pellow","Ewan Kilbride"],)"
    R"("creationDate":1970,"firstAlbum":"Queen","locations":"London, UK","concertDates":"1973-07-13","relations":"none"})";

void BM_EncodeSeedListing(benchmark::State& state) {
    const std::vector<server::Artist> seeds = server::seedArtists();
    std::string out;
    for (auto _ : state) {
        out.clear();
        server::appendArtistListJSON(out, seeds);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeSeedListing);

void BM_ListingHandler(benchmark::State& state) {
    server::resetArtistsStoreForTest();
    http::StringBody body("");
    http::Request r;
    r.method = "GET";
    r.path = "/api/artists";
    r.body = &body;
    for (auto _ : state) {
        bench::CountingWriter w;
        server::artistsCollectionHandler(w, r);
        benchmark::DoNotOptimize(w.bytes);
    }
}
BENCHMARK(BM_ListingHandler);

void BM_FilteredListingHandler(benchmark::State& state) {
    server::resetArtistsStoreForTest();
    http::StringBody body("");
    http::Request r;
    r.method = "GET";
    r.path = "/api/artists";
    r.rawQuery = "name=Park";
    r.body = &body;
    for (auto _ : state) {
        bench::CountingWriter w;
        server::artistsCollectionHandler(w, r);
        benchmark::DoNotOptimize(w.bytes);
    }
}
BENCHMARK(BM_FilteredListingHandler);

void BM_DecodePostBody(benchmark::State& state) {
    for (auto _ : state) {
        http::StringBody body(kPostBody);
        server::BodySource src(body);
        server::Artist a;
        bool ok = server::decodeArtist(src, a);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(a.Name.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPostBody.size()));
}
BENCHMARK(BM_DecodePostBody);

// A data file of sixteen copies of the request body's record.
std::string dataFile() {
    std::string data = "[";
    for (int i = 0; i < 16; ++i) {
        if (i != 0) data += ",";
        data += kPostBody;
    }
    data += "]";
    return data;
}

void BM_DecodeDataFile(benchmark::State& state) {
    const std::string data = dataFile();
    for (auto _ : state) {
        std::vector<server::Artist> list;
        bool ok = server::decodeArtistList(data, list);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodeDataFile);

// The same data file read into views: one pass over the bytes, no copies.
void BM_DecodeDataFileViews(benchmark::State& state) {
    const std::string data = dataFile();
    for (auto _ : state) {
        server::ArtistViews views;
        bool ok = server::decodeArtistViews(data, views);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(views.records.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DecodeDataFileViews);

// The reader alone on the same data, no records filled: what the tokens
// cost without the allocations of the records' strings.
void BM_ReadTokens(benchmark::State& state) {
    const std::string data = dataFile();
    for (auto _ : state) {
        json::Reader rd(data);
        size_t textBytes = 0;
        for (json::Token t = rd.next(); t != json::Token::End && t != json::Token::Error; t = rd.next())
            textBytes += rd.text().size();
        benchmark::DoNotOptimize(textBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ReadTokens);

void BM_WriteEscapedString(benchmark::State& state) {
    const std::string text = "Caf\xC3\xA9 <Simon & Garfunkel> \"live\"\tat the Roundhouse, London \xE2\x80\xA8 1973";
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::appendString(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteEscapedString);

} // namespace

BENCHMARK_MAIN();
