// Cost of the home page's template work: parse + escaping analysis +
// render of the bundled site's template with its data, and the same
// through homeHandler (file reads and JSON decoding included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "server/artist.h"
#include "server/pages.h"
#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "tmpl/template.h"

namespace {

// Finds the site from this source file's recorded path: /src/bench/template_bench.cpp gives
// /src/site. If the compiler recorded a relative path, the result depends on the working
// directory.
std::filesystem::path siteDir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "site"; }

// Presents one Artist to the template engine, which asks for fields by name. It keeps a reference
// to the artist and hands out a pointer to its own member list, so both the artist and this object
// must stay in place while a render uses them.
class Rec : public tmpl::Record {
  public:
    explicit Rec(const server::Artist& a) : a_(a) {
        if (a.Members) members_ = tmpl::StringList(*a.Members);
    }
    // Each match assigns out and then, through the comma operator, returns true. An unknown name
    // returns false and leaves out untouched. Names are compared exactly, case included.
    bool field(std::string_view n, tmpl::Value& out) const override {
        if (n == "ID") return out = tmpl::Value::integer(a_.ID), true;
        if (n == "Name") return out = tmpl::Value::string(a_.Name), true;
        if (n == "Image") return out = tmpl::Value::string(a_.Image), true;
        // An artist without members gives an absent list, which is kept distinct from a list that
        // is present but empty.
        if (n == "Members") return out = a_.Members ? tmpl::Value::list(&members_) : tmpl::Value::absentList(), true;
        if (n == "CreationDate") return out = tmpl::Value::integer(a_.CreationDate), true;
        if (n == "FirstAlbum") return out = tmpl::Value::string(a_.FirstAlbum), true;
        if (n == "Locations") return out = tmpl::Value::string(a_.Locations), true;
        if (n == "ConcertDates") return out = tmpl::Value::string(a_.ConcertDates), true;
        if (n == "Relations") return out = tmpl::Value::string(a_.Relations), true;
        return false;
    }
    std::span<const std::string_view> fieldNames() const override { return {}; }

  private:
    const server::Artist& a_;
    tmpl::StringList members_;
};

void BM_ParseAnalyseRender(benchmark::State& state) {
    std::string source = bench::readFile(siteDir() / "templates" / "index.html");
    std::vector<server::Artist> artists;
    if (!server::decodeArtistList(bench::readFile(siteDir() / "api" / "artists.json"), artists)) {
        state.SkipWithError("site data does not decode");
        return;
    }
    // Builds one Rec per artist. Neither vector may change after this, since recs refers into
    // artists, and list and globals in turn depend on recs.
    std::vector<Rec> recs(artists.begin(), artists.end());
    tmpl::RecordSpanList<Rec> list(recs);
    const tmpl::Global globals[] = {{"artists", tmpl::Value::list(&list)}};
    size_t bytes = 0;
    for (auto _ : state) {
        // A new Template each time, so every iteration pays for the full parse and analysis.
        tmpl::Template t;
        if (tmpl::parse(source, t) != tmpl::ParseStatus::Ok || tmpl::analyse(t) != tmpl::Refusal::None) {
            state.SkipWithError("site template refused");
            return;
        }
        bench::CountingSink sink;
        tmpl::render(t, globals, sink);
        bytes = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ParseAnalyseRender);

// Render alone: the template parsed and analysed once, the records read once.
void BM_RenderOnly(benchmark::State& state) {
    // Unlike BM_ParseAnalyseRender, this renders view records through renderArtists, not Rec
    // through tmpl::render, so the difference between the two timings is not parse and analysis
    // alone.
    std::string source = bench::readFile(siteDir() / "templates" / "index.html");
    // Must outlive artists, whose records point into it.
    const std::string data = bench::readFile(siteDir() / "api" / "artists.json");
    server::ArtistViews artists;
    tmpl::Template t;
    if (!server::decodeArtistViews(data, artists) || tmpl::parse(source, t) != tmpl::ParseStatus::Ok ||
        tmpl::analyse(t) != tmpl::Refusal::None) {
        state.SkipWithError("site data or template refused");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        bench::CountingSink sink;
        server::renderArtists(t, artists, sink);
        bytes = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_RenderOnly);

// Includes building and destroying the Template as well as the parse; the file is read once,
// outside the loop.
void BM_ParseOnly(benchmark::State& state) {
    std::string source = bench::readFile(siteDir() / "templates" / "index.html");
    for (auto _ : state) {
        tmpl::Template t;
        benchmark::DoNotOptimize(tmpl::parse(source, t));
    }
}
BENCHMARK(BM_ParseOnly);

// Subtracting BM_ParseOnly from this leaves roughly the cost of the analysis.
void BM_ParseAndAnalyse(benchmark::State& state) {
    std::string source = bench::readFile(siteDir() / "templates" / "index.html");
    for (auto _ : state) {
        tmpl::Template t;
        tmpl::parse(source, t);
        benchmark::DoNotOptimize(tmpl::analyse(t));
    }
}
BENCHMARK(BM_ParseAndAnalyse);

// Decodes into a new vector of full records each time, so their allocations are part of the cost.
// BM_DecodeViews reads the same file into views for comparison.
void BM_DecodeData(benchmark::State& state) {
    std::string data = bench::readFile(siteDir() / "api" / "artists.json");
    for (auto _ : state) {
        std::vector<server::Artist> artists;
        benchmark::DoNotOptimize(server::decodeArtistList(data, artists));
    }
}
BENCHMARK(BM_DecodeData);

void BM_DecodeViews(benchmark::State& state) {
    std::string data = bench::readFile(siteDir() / "api" / "artists.json");
    for (auto _ : state) {
        server::ArtistViews artists;
        benchmark::DoNotOptimize(server::decodeArtistViews(data, artists));
    }
}
BENCHMARK(BM_DecodeViews);

void BM_HomeHandler(benchmark::State& state) {
    std::filesystem::path old = std::filesystem::current_path();
    // Runs the handler from the site directory. The old directory is put back at the end because
    // the change is process-wide, and a relative siteDir() would otherwise resolve wrongly the
    // next time it is called.
    std::filesystem::current_path(siteDir());
    http::StringBody body("");
    http::Request r;
    r.method = "GET";
    r.path = "/";
    r.body = &body;
    for (auto _ : state) {
        // A new writer per request, so its headers and byte count start empty; the request and its
        // empty body are shared by all iterations.
        bench::CountingWriter w;
        server::homeHandler(w, r);
        benchmark::DoNotOptimize(w.bytes);
    }
    std::filesystem::current_path(old);
}
BENCHMARK(BM_HomeHandler);

} // namespace

BENCHMARK_MAIN();
