// Runs the home page's handler N times on a site directory and prints the
// bytes it wrote: a fixed amount of work for instruction counters such as
// valgrind's (bench/home_instructions.sh), which see through the noise of a
// shared machine. With "render" only the render runs, on a template parsed
// and analysed once; with "decode" only the decode of the data file, read
// once; with "compile" only the parse and analysis of the template, read
// once.
//
//   home_driver SITE_DIR N [render|decode|compile]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "server/artist.h"
#include "server/pages.h"
#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "tmpl/template.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SITE_DIR N [render|decode|compile]\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    const long n = std::atol(argv[2]);
    size_t total = 0;
    if (argc > 3 && std::strcmp(argv[3], "decode") == 0) {
        const std::string data = bench::readFile("api/artists.json");
        server::ArtistViews artists;
        for (long i = 0; i < n; ++i) {
            if (!server::decodeArtistViews(data, artists)) {
                std::fprintf(stderr, "the site's data is refused\n");
                return 1;
            }
            total += artists.records.size();
        }
    } else if (argc > 3 && std::strcmp(argv[3], "compile") == 0) {
        const std::string source = bench::readFile("templates/index.html");
        for (long i = 0; i < n; ++i) {
            tmpl::Template page;
            if (tmpl::parse(source, page) != tmpl::ParseStatus::Ok || tmpl::analyse(page) != tmpl::Refusal::None) {
                std::fprintf(stderr, "the site's template is refused\n");
                return 1;
            }
            total += page.outputText().size();
        }
    } else if (argc > 3 && std::strcmp(argv[3], "render") == 0) {
        const std::string data = bench::readFile("api/artists.json");
        const std::string source = bench::readFile("templates/index.html");
        server::ArtistViews artists;
        tmpl::Template page;
        if (!server::decodeArtistViews(data, artists) || tmpl::parse(source, page) != tmpl::ParseStatus::Ok ||
            tmpl::analyse(page) != tmpl::Refusal::None) {
            std::fprintf(stderr, "the site's data or template is refused\n");
            return 1;
        }
        for (long i = 0; i < n; ++i) {
            bench::CountingSink sink;
            server::renderArtists(page, artists, sink);
            total += sink.bytes;
        }
    } else {
        http::StringBody body("");
        http::Request r;
        r.method = "GET";
        r.path = "/";
        r.body = &body;
        for (long i = 0; i < n; ++i) {
            bench::CountingWriter w;
            server::homeHandler(w, r);
            total += w.bytes;
        }
    }
    std::printf("%zu\n", total);
    return 0;
}
