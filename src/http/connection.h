// File: connection.h
//
// One connection: reads requests one after another, refuses malformed heads,
// runs the root handler, completes each response and keeps or closes the
// connection. A handler that throws costs only its connection.
//
// Between requests a connection holds only its socket and its deadlines: it
// waits for the next bytes without a coroutine. When they arrive it takes a
// coroutine with a stack from its loop's pool, and a read buffer, and gives
// both back once the connection is idle again.
//
// A connection the server closes while its client may still be sending (a
// refused request, a body left unread) is closed lingering: the answer and
// the end of the stream go out first, and what the client still sends is
// read and dropped for a bounded time and amount (RFC 9112 §9.6).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>

#include "http/connection_set.h"
#include "http/handler.h"
#include "http/stack_pool.h"

namespace http {

struct ConnectionLimits {
    std::chrono::milliseconds readTimeout{5000};   // each request's line, headers and body; also the idle wait
    std::chrono::milliseconds writeTimeout{10000}; // from the end of the head to the end of the response
};

// What the connections of one event loop share; outlives all of them.
struct LoopShare {
    const Handler* handler = nullptr;  // the root handler
    ConnectionLimits limits;
    ConnectionSet* set = nullptr;      // the loop's open connections
    StackPool* stacks = nullptr;       // the loop's coroutine stacks
};

// Serves `socket` until the peer goes away, a limit passes, a response
// requires closing or the loop's set stops, then calls `closed`. Call it on
// the socket's loop, which `loop` belongs to; it returns at once, and the
// connection carries on by itself on that loop.
void startConnection(boost::asio::ip::tcp::socket socket, const LoopShare& loop, std::function<void()> closed);

}  // namespace http
