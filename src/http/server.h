// File: server.h
//
// The HTTP/1.1 server: one event loop per core, one listening socket from
// which each new connection goes to the loop serving the fewest, a stackful
// coroutine for each connection while it reads or answers a request (none
// while it waits for the next), the read, write and idle limits, the
// request refusals, response framing and crash containment.
//
// A clean stop (shutdown(), or a stop signal) closes the listening socket
// at once, so new connections are refused; closes every connection that is
// waiting for a request; lets every request in progress finish within its
// limits and then closes its connection; and returns from serving once no
// connection is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/handler.h"

namespace http {

// A failure with its text, as written after "server error: ".
struct Error {
    std::string message;
};

struct ServerConfig {
    std::string addr;  // "host:port"; an empty host listens on every interface
    Handler handler;   // the root handler
    std::chrono::milliseconds readTimeout{5000};
    std::chrono::milliseconds writeTimeout{10000};
    unsigned threads = 0;  // event loops; 0 = one per core
};

class HttpServer {
  public:
    explicit HttpServer(ServerConfig config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on the configured address and serves until accepting fails
    // for a reason that is not temporary, or a stop ends serving. Returns
    // the failure ("listen tcp ADDR: bind: REASON" when the address is
    // taken), or nothing after a stop.
    std::optional<Error> listenAndServe();

    // Opens the listening socket only; serve() then runs the loops. For
    // callers that must learn the port before serving (an address with
    // port 0). Returns false and fills `err` on failure.
    bool listen(Error& err);
    std::optional<Error> serve();
    // The bound port, once listening.
    uint16_t port() const;

    // Before serving: the first of `signals` to arrive begins a clean stop,
    // as shutdown() does; a signal during the stop ends the process at once
    // by that signal's default action. When serving ends the signals get
    // their default action back.
    void stopOnSignals(std::initializer_list<int> signals);
    // Begins a clean stop (see above); serve() returns when it is complete.
    // Safe from any thread; later calls do nothing.
    void shutdown();
    // Ends serve() at once: closes the listener and every connection.
    void stop();

    const ServerConfig& config() const { return config_; }

    // For each event loop while serving: the connections it serves, and how
    // many of them hold a coroutine (are reading or answering a request).
    struct LoopLoad {
        int connections = 0;
        int coroutines = 0;
    };
    std::vector<LoopLoad> loopLoads() const;

  private:
    struct Impl;
    ServerConfig config_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace http
