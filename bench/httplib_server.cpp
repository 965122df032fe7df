// A thread-pool server from Debian's cpp-httplib answering GET /api/artists
// with fixed bytes: the reference a conventional C++ server reaches.
// Usage: httplib_server PORT BODY
#include <httplib.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string body = std::string(argv[2]) + "\n";
    httplib::Server srv;
    // Without it, its separate head and body writes meet delayed ACKs.
    srv.set_tcp_nodelay(true);
    srv.Get("/api/artists", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json; charset=utf-8");
    });
    srv.listen("127.0.0.1", std::stoi(argv[1]));
    return 1;
}
