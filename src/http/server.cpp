#include "http/server.h"

namespace http {

struct HttpServer::Impl {};

HttpServer::HttpServer(ServerConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}
HttpServer::~HttpServer() = default;
Error HttpServer::listenAndServe() { return Error{"not implemented"}; }
bool HttpServer::listen(Error& err) { err.message = "not implemented"; return false; }
Error HttpServer::serve() { return Error{"not implemented"}; }
uint16_t HttpServer::port() const { return 0; }
void HttpServer::stop() {}

}  // namespace http
