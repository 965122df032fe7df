// File: connection.h
//
// The per-connection coroutine: reads requests one after another, refuses
// malformed heads, runs the root handler, completes each response and keeps
// or closes the connection. A handler that throws costs only its connection.
//
// A connection the server closes while its client may still be sending (a
// refused request, a body left unread) is closed lingering: the answer and
// the end of the stream go out first, and what the client still sends is
// read and dropped for a bounded time and amount (RFC 9112 §9.6).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <chrono>

#include "http/connection_set.h"
#include "http/handler.h"

namespace http {

struct ConnectionLimits {
    std::chrono::milliseconds readTimeout{5000};   // each request's line, headers and body; also the idle wait
    std::chrono::milliseconds writeTimeout{10000}; // from the end of the head to the end of the response
};

// Serves `socket` until the peer goes away, a limit passes, a response
// requires closing or `set` stops. Runs on the coroutine that `yield`
// belongs to, as a member of `set` (which must belong to the same loop).
void serveConnection(boost::asio::ip::tcp::socket socket, const Handler& handler, const ConnectionLimits& limits,
                     ConnectionSet& set, boost::asio::yield_context yield);

}  // namespace http
