// A server that answers every request with a small fixed body, for load
// tests of the HTTP layer alone. Usage: fixed_server PORT
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "http/log.h"
#include "http/server.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    http::ServerConfig config;
    config.addr = std::string("127.0.0.1:") + argv[1];
    config.handler = [](http::ResponseWriter& w, http::Request&) {
        w.header().set("Content-Type", "text/plain");
        w.write("hello, world\n");
    };
    http::HttpServer srv(std::move(config));
    std::optional<http::Error> err = srv.listenAndServe();
    if (!err) return 0;
    http::logLine("server error: " + err->message);
    return 1;
}
