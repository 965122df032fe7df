// File: server.h
//
// The service object: the HTTP server with its routes, the cross-origin
// wrapper and its two limits (read 5 s, write 10 s).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/server.h"

namespace server {

struct Server {
    std::unique_ptr<http::HttpServer> srv;

    // Logs "Server started on http://localhost" + address, then listens and
    // serves until listening or serving fails, which it returns, or until
    // SIGTERM or SIGINT has stopped it cleanly (nothing returned). A second
    // signal during that stop ends the process at once.
    std::optional<http::Error> Start();
};

// Builds the router with its five routes, wraps it with corsMiddleware and
// creates the HTTP server for `addr`. Opens no socket and reads no file.
Server NewServer(const std::string& addr);

}  // namespace server
