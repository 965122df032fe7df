// The program entry: serve on :8080. A clean stop (SIGTERM or SIGINT) exits
// with status 0; a failure is logged and exits with status 1. --version and
// --help print and exit (src/command_line.h).
#include <csignal>
#include <cstdlib>
#include <optional>

#include "command_line.h"
#include "http/log.h"
#include "server/server.h"

int main(int argc, char** argv) {
    if (auto status = bandstand::handleArguments(argc, argv)) return *status;
    // A client that vanishes mid-response must cost only its connection.
    std::signal(SIGPIPE, SIG_IGN);
    server::Server s = server::NewServer(":8080");
    std::optional<http::Error> err = s.Start();
    if (!err) return 0;
    http::logLine("server error: " + err->message);
    return 1;
}
