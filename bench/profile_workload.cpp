// The whole service under a fixed mix of requests, for the compiler's
// profile-guided optimisation: the build runs this program once, compiled
// with counters, and then compiles the service again with the counts it
// left (scripts/train_profile.sh). The mix follows what the service does
// most: the home page, static files (whole, conditional, ranged, listed)
// and the JSON API (list, search, read, create, replace, delete), all on
// kept-alive connections through the real HTTP layer on loopback.
//
//   profile_workload SITE_DIR [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "server/server.h"
#include "support/test_server.h"

namespace {

// One kept-alive client connection that sends a request, reads its whole
// response by its framing and counts its status class. A response that does
// not come whole within 10 s fails the run, and so the build, rather than
// hanging it.
class Client {
  public:
    explicit Client(uint16_t port) : raw_(port) {}

    void exchange(const std::string& request, bool head = false) {
        if (!raw_.send(request)) fail("send");
        const std::string response = raw_.readResponse(head, std::chrono::seconds(10));
        if (raw_.timedOut() || raw_.closed() || response.size() < 12 || response[9] < '1' || response[9] > '5')
            fail("reading a response");
        ++statuses[response[9] - '0'];
    }

    long statuses[10] = {};  // responses by class: [2] for 2xx and so on

  private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "profile_workload: %s failed\n", what);
        std::exit(1);
    }

    testing_support::RawClient raw_;
};

std::string get(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: profile\r\nAccept: */*\r\n" +
           std::string(extra) + "\r\n";
}

std::string withBody(std::string_view method, std::string_view path, std::string_view body) {
    return std::string(method) + " " + std::string(path) +
           " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SITE_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    const long rounds = argc > 2 ? std::atol(argv[2]) : 2000;

    server::Server s = server::NewServer("127.0.0.1:0");
    http::Error err;
    if (!s.srv->listen(err)) {
        std::fprintf(stderr, "profile_workload: %s\n", err.message.c_str());
        return 1;
    }
    std::thread loops([&] { s.srv->serve(); });

    const std::string artist =
        R"({"id":0,"image":"/static/img/velvet-comets.svg","name":"Profile Band","members":["Ann","Bo"],)"
        R"("creationDate":2001,"firstAlbum":"First","locations":"Lyon","concertDates":"2020-01-01","relations":"none"})";
    const std::string home = get("/");
    const std::string css = get("/static/css/site.css");
    const std::string image = get("/static/img/velvet-comets.svg");
    const std::string listing = get("/static/img/");
    const std::string ranged = get("/static/css/site.css", "Range: bytes=0-99,200-299\r\n");
    const std::string list = get("/api/artists");
    const std::string search = get("/api/artists?name=comets");
    const std::string one = get("/api/artists/1");
    const std::string info = get("/api");
    {
        Client c(s.srv->port());
        for (long r = 0; r < rounds; ++r) {
            for (int k = 0; k < 4; ++k) c.exchange(home);
            c.exchange(css);
            c.exchange(image);
            c.exchange(get("/static/css/site.css", "If-Modified-Since: Sat, 01 Jan 2050 00:00:00 GMT\r\n"));
            c.exchange(list);
            c.exchange(one);
            if (r % 4 == 0) {
                c.exchange(ranged);
                c.exchange(listing);
                c.exchange(search);
                c.exchange(info);
                c.exchange("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n", true);
                c.exchange(withBody("POST", "/api/artists", artist));
                c.exchange(withBody("PUT", "/api/artists/1", artist));
                c.exchange(get("/missing/page"));
                // The record the POST above created: the store numbers new
                // records on from its two seeds, so its size stays put.
                c.exchange("DELETE /api/artists/" + std::to_string(3 + r / 4) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
            }
        }
        std::printf("responses: %ld 2xx, %ld 3xx, %ld 4xx, %ld 5xx\n", c.statuses[2], c.statuses[3], c.statuses[4],
                    c.statuses[5]);
    }
    s.srv->stop();
    loops.join();
    return 0;
}
