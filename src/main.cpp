// The program entry: serve on :8080; on failure log it and exit with status 1.
// --version and --help print and exit (src/command_line.h).
#include <csignal>
#include <cstdlib>

#include "command_line.h"
#include "http/log.h"
#include "server/server.h"

int main(int argc, char** argv) {
    if (auto status = bandstand::handleArguments(argc, argv)) return *status;
    // A client that vanishes mid-response must cost only its connection.
    std::signal(SIGPIPE, SIG_IGN);
    server::Server s = server::NewServer(":8080");
    http::Error err = s.Start();
    http::logLine("server error: " + err.message);
    return 1;
}
