// Cost of rendering the bundled site's template with its data, the
// template parsed and analysed once outside the loop.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/artist.h"
#include "server/pages.h"
#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "tmpl/template.h"

namespace {

// Drops the file name and its directory from the path the compiler recorded:
// /src/bench/render_bench.cpp gives /src/site. A relative recorded path is resolved against the
// working directory.
std::filesystem::path siteDir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "site"; }

// A file that cannot be opened yields an empty string, not an error.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Drops the output after counting it, so storing the page is not part of the measured time.
class CountingSink : public tmpl::Sink {
  public:
    bool write(std::string_view d) override {
        bytes += d.size();
        return true;
    }
    size_t bytes = 0;
};

void BM_RenderOnly(benchmark::State& state) {
    std::string source = readFile(siteDir() / "templates" / "index.html");
    // Must outlive artists, whose records are views into these bytes.
    const std::string data = readFile(siteDir() / "api" / "artists.json");
    server::ArtistViews artists;
    if (!server::decodeArtistViews(data, artists)) {
        state.SkipWithError("site data does not decode");
        return;
    }
    tmpl::Template t;
    if (tmpl::parse(source, t) != tmpl::ParseStatus::Ok || tmpl::analyse(t) != tmpl::Refusal::None) {
        state.SkipWithError("site template refused");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        CountingSink sink;
        server::renderArtists(t, artists, sink);
        // Assigned, not added: each iteration renders the same page, so the last count times the
        // iterations gives the total.
        bytes = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_RenderOnly);

} // namespace

BENCHMARK_MAIN();
