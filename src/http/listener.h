// File: listener.h
//
// The listening socket and the accept loop. One socket is shared by every
// event loop (each loop holds its own descriptor for it); SO_REUSEPORT is
// not used, so a second process cannot bind the same port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>

namespace http {

// Stack of each connection's coroutine. Every handler, parser and renderer
// must fit in it; a guard page below it turns an overflow into a crash
// instead of silent corruption.
inline constexpr size_t kCoroutineStackSize = 256 * 1024;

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
