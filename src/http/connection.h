// File: connection.h
//
// The per-connection coroutine: reads requests one after another, refuses
// malformed heads, runs the root handler, completes each response and keeps
// or closes the connection. A handler that throws costs only its connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <chrono>

#include "http/handler.h"

namespace http {

struct ConnectionLimits {
    std::chrono::milliseconds readTimeout{5000};   // each request's line, headers and body; also the idle wait
    std::chrono::milliseconds writeTimeout{10000}; // from the end of the head to the end of the response
};

// Serves `socket` until the peer goes away, a limit passes or a response
// requires closing. Runs on the coroutine that `yield` belongs to.
void serveConnection(boost::asio::ip::tcp::socket socket, const Handler& handler, const ConnectionLimits& limits,
                     boost::asio::yield_context yield);

}  // namespace http
