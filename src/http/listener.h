// File: listener.h
//
// The listening socket and what accepting needs. One socket, accepted from
// by one event loop, which hands each new connection to the loop with the
// fewest; SO_REUSEPORT is not used, so a second process cannot bind the
// same port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>

namespace http {

// Opens a listening socket for "host:port" (empty host: every interface,
// IPv6 dual-stack where available, else IPv4). On failure returns -1 and
// sets `error` to "listen tcp ADDR: OP: REASON".
int openListener(const std::string& addr, std::string& error);

// The port a listening socket is bound to.
uint16_t boundPort(int fd);

// True for accept failures worth retrying (descriptor or memory shortage,
// aborted connections, interruptions).
bool isTemporaryAcceptError(const boost::system::error_code& ec);

// "5ms", "640ms", "1s": a back-off delay as log lines show it.
std::string formatDelay(std::chrono::milliseconds d);

// Sets TCP_NODELAY and keep-alive (15 s idle, 15 s interval, 9 probes).
void configureAccepted(boost::asio::ip::tcp::socket& s);

}  // namespace http
