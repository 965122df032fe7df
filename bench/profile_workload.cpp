// The whole service under a fixed mix of requests, for the compiler's
// profile-guided optimisation: the build runs this program once, compiled
// with counters, and then compiles the service again with the counts it
// left (scripts/train_profile.sh). The mix follows what the service does
// most: the home page, static files (whole, conditional, ranged, listed)
// and the JSON API (list, search, read, create, replace, delete), all on
// kept-alive connections through the real HTTP layer on loopback.
//
//   profile_workload SITE_DIR [ROUNDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "server/server.h"

namespace {

// One kept-alive client connection that sends a request and reads its
// whole response, framed by Content-Length or by chunks. The training run
// has its own client, small and blocking: it needs no more, and the build
// must not depend on the tests' support code. A response that does not come
// whole within 10 s fails the run, and so the build, rather than hanging it.
class Client {
  public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends `request`, reads its response and counts its status.
    void exchange(const std::string& request, bool head = false) { ++statuses[read(request, head) / 100 % 10]; }

    long statuses[10] = {};  // responses by class: [2] for 2xx and so on

  private:
    int read(const std::string& request, bool head) {
        for (size_t sent = 0; sent < request.size();) {
            ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) fail("send");
            sent += static_cast<size_t>(n);
        }
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) more();
        const std::string headLines = buf_.substr(0, end + 2);
        buf_.erase(0, end + 4);
        const int status = std::atoi(headLines.c_str() + 9);
        if (head || status == 204 || status == 304) return status;
        if (const char* cl = field(headLines, "content-length")) {
            const size_t len = std::strtoul(cl, nullptr, 10);
            while (buf_.size() < len) more();
            buf_.erase(0, len);
        } else if (field(headLines, "transfer-encoding")) {
            for (;;) {
                while ((end = buf_.find("\r\n")) == std::string::npos) more();
                const size_t len = std::strtoul(buf_.c_str(), nullptr, 16);
                while (buf_.size() < end + 2 + len + 2) more();
                buf_.erase(0, end + 2 + len + 2);
                if (len == 0) break;
            }
        } else {
            fail("a response without framing");
        }
        return status;
    }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "profile_workload: %s failed\n", what);
        std::exit(1);
    }
    void more() {
        char b[16384];
        ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0) fail("recv");
        buf_.append(b, static_cast<size_t>(n));
    }
    // The value of header `name` (lower case) in `head`, or null.
    static const char* field(const std::string& head, const char* name) {
        std::string lower(head);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = lower.find(std::string("\r\n") + name + ":");
        return at == std::string::npos ? nullptr : head.c_str() + at + 3 + std::strlen(name);
    }

    int fd_ = -1;
    std::string buf_;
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
