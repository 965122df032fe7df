// File: product_server.h
//
// The service as main builds it (NewServer), on 127.0.0.1:<ephemeral>, in a
// background thread, with the catalogue re-seeded first.
#pragma once

#include <memory>
#include <stdexcept>
#include <thread>

#include "server/server.h"
#include "server/store.h"

namespace testing_support {

class ProductServer {
  public:
    ProductServer() : server_(server::NewServer("127.0.0.1:0")) {
        server::resetArtistsStoreForTest();
        http::Error err;
        if (!server_.srv->listen(err)) throw std::runtime_error(err.message);
        thread_ = std::thread([this] { server_.srv->serve(); });
    }
    ~ProductServer() {
        server_.srv->stop();
        thread_.join();
    }
    uint16_t port() const { return server_.srv->port(); }

  private:
    server::Server server_;
    std::thread thread_;
};

}  // namespace testing_support
