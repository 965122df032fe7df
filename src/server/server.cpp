/*
 * Assembles the service and runs it: NewServer fills the route table, wraps it for cross-origin
 * requests and hands it to an HttpServer, which Start then drives. All routes are registered
 * before the server exists, as Mux's unlocked table requires.
 */
#include "server/server.h"

#include <csignal>

#include "http/file_server.h"
#include "http/log.h"
#include "server/api.h"
#include "server/cors.h"
#include "server/pages.h"
#include "server/router.h"

namespace server {

Server NewServer(const std::string& addr) {
    auto mux = std::make_shared<Mux>();
    mux->handle("/", homeHandler);
    mux->handle("/static/", http::stripPrefix("/static/", http::fileServer("static")));
    mux->handle("/api", apiInfoHandler);
    mux->handle("/api/artists", artistsCollectionHandler);
    mux->handle("/api/artists/", artistsItemHandler);
    // The captured shared pointer keeps the Mux alive after NewServer returns, since requests read
    // its table for as long as the server runs.
    http::Handler root = corsMiddleware([mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); });

    http::ServerConfig config;
    config.addr = addr;
    config.handler = std::move(root);
    config.readTimeout = std::chrono::seconds(5);
    config.writeTimeout = std::chrono::seconds(10);
    return Server{std::make_unique<http::HttpServer>(std::move(config))};
}

std::optional<http::Error> Server::Start() {
    http::logLine("Server started on http://localhost" + srv->config().addr);
    srv->stopOnSignals({SIGTERM, SIGINT});
    return srv->listenAndServe();
}

}  // namespace server
