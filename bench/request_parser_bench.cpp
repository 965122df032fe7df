// Cost of finding and parsing a request head, and of decoding a chunked
// body. The Request and HeadInfo are reused across iterations, as a
// connection reuses them across its requests.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/chunked.h"
#include "http/request_parser.h"

namespace {

// What a load generator sends: the smallest valid HTTP/1.1 head.
constexpr std::string_view kMinimalGet = "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";

// A command-line client's GET, about 150 bytes.
constexpr std::string_view kTypicalGet = "GET /api/artists?name=queen HTTP/1.1\r\n"
                                         "Host: localhost:8080\r\n"
                                         "User-Agent: curl/7.88.1\r\n"
                                         "Accept: */*\r\n"
                                         "Connection: keep-alive\r\n"
                                         "\r\n";

// A browser's GET, about 500 bytes.
constexpr std::string_view kBrowserGet = "GET /static/css/site.css HTTP/1.1\r\n"
                                         "Host: localhost:8080\r\n"
                                         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
                                         "Accept: text/css,*/*;q=0.1\r\n"
                                         "Accept-Language: en-US,en;q=0.5\r\n"
                                         "Accept-Encoding: gzip, deflate, br\r\n"
                                         "Connection: keep-alive\r\n"
                                         "Referer: http://localhost:8080/\r\n"
                                         "Sec-Fetch-Dest: style\r\n"
                                         "Sec-Fetch-Mode: no-cors\r\n"
                                         "Sec-Fetch-Site: same-origin\r\n"
                                         "If-Modified-Since: Tue, 12 Dec 2023 10:00:00 GMT\r\n"
                                         "Cache-Control: max-age=0\r\n"
                                         "\r\n";

// Shared body of the whole-head benchmarks: each iteration searches for the end of the head from
// offset 0, then parses what lies before that offset. The head passed in must be complete, since
// the search result is used without a check.
void findAndParse(benchmark::State& state, std::string_view head) {
    http::Request req;
    http::HeadInfo info;
    for (auto _ : state) {
        size_t end = http::findHeadEnd(head, 0);
        benchmark::DoNotOptimize(http::parseHead(head.substr(0, end), req, info));
        // Makes the parsed path count as used, so the compiler cannot drop the work that fills it.
        benchmark::DoNotOptimize(req.path.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

void BM_ParseMinimalGet(benchmark::State& state) { findAndParse(state, kMinimalGet); }
void BM_ParseTypicalGet(benchmark::State& state) { findAndParse(state, kTypicalGet); }
void BM_ParseBrowserGet(benchmark::State& state) { findAndParse(state, kBrowserGet); }

// The path carries percent-escapes for a two-byte UTF-8 letter, a space and a slash inside a
// segment, plus a query, where the other heads have plain paths.
void BM_ParseEscapedPath(benchmark::State& state) {
    findAndParse(state, "GET /static/caf%C3%A9%20menu/a%2Fb.txt?x=1 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
}

// A head arriving in 16-byte reads, the search resumed after each.
void BM_FindHeadEndIncremental(benchmark::State& state) {
    for (auto _ : state) {
        // from is the number of bytes the previous call has already seen: the calls get 16, 32, 48
        // bytes with from at 0, 16, 32.
        size_t from = 0, end = std::string_view::npos;
        // Finding the end is the only way out of this loop, so the head must contain its blank
        // line. Once len passes the head's size, substr clamps it and the part is the whole head.
        for (size_t len = 16; end == std::string_view::npos; len += 16) {
            std::string_view part = kBrowserGet.substr(0, len);
            end = http::findHeadEnd(part, from);
            from = part.size();
        }
        benchmark::DoNotOptimize(end);
    }
}

// A 64 KiB body in 4 KiB chunks, fed in 16 KiB reads into a 16 KiB buffer.
void BM_ChunkedDecode(benchmark::State& state) {
    std::string body;
    std::string chunk(4096, 'x');
    // The size line is hexadecimal: 1000 is 4096, and must change together with the chunk string.
    // Each chunk takes 4 + 2 + 4096 + 2 = 4104 bytes, so sixteen take 65664.
    for (int i = 0; i < 16; ++i)
        body += "1000\r\n" + chunk + "\r\n";
    // The zero-size chunk and the empty line after it end the body, adding 5 bytes for 65669 in
    // all.
    body += "0\r\n\r\n";
    std::vector<char> out(16384);
    for (auto _ : state) {
        // A new decoder for each iteration, because it carries its position in the body from one
        // step to the next.
        http::ChunkedDecoder dec;
        size_t pos = 0;
        for (;;) {
            // The last read is shorter than 16384 bytes when less of the body is left.
            size_t len = std::min<size_t>(16384, body.size() - pos);
            // Every step writes to the start of out again; the decoded bytes are not kept.
            auto s = dec.step(body.data() + pos, len, out.data(), out.size());
            // Advances by what the decoder consumed, not by len: input it left over is offered
            // again at the start of the next read.
            pos += s.consumed;
            if (s.status != http::ChunkedDecoder::Status::NeedMore) break;
        }
        benchmark::DoNotOptimize(pos);
    }
    // The rate is over the encoded bytes, framing included, not the 65536 bytes of payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

} // namespace

BENCHMARK(BM_ParseMinimalGet);
BENCHMARK(BM_ParseTypicalGet);
BENCHMARK(BM_ParseBrowserGet);
BENCHMARK(BM_ParseEscapedPath);
BENCHMARK(BM_FindHeadEndIncremental);
BENCHMARK(BM_ChunkedDecode);

BENCHMARK_MAIN();
