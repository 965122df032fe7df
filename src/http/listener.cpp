/*
 * Opens a non-blocking listening TCP socket from a text address, with helpers for accepting on it.
 * openListener splits the text into host and port, fills an IPv6 or IPv4 socket address, then
 * creates, configures, binds and listens in that order. A failure gives -1 with a message in
 * error, and a descriptor already open is closed first. The other functions read back the bound
 * port, sort accept errors, print a delay and set options on an accepted socket.
 */
#include "http/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace http {
namespace {

// Closes fd, so the caller must not use it again. The error number comes in by value, so close
// cannot change the reported cause.
int fail(std::string& error, const std::string& addr, const char* op, int err, int fd) {
    error = "listen tcp " + addr + ": " + op + ": " + std::strerror(err);
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

int openListener(const std::string& addr, std::string& error) {
    // The last colon splits the text, so "[::1]:8080" keeps its address whole; without a colon the
    // whole text is the port.
    size_t colon = addr.rfind(':');
    std::string host = colon == std::string::npos ? "" : addr.substr(0, colon);
    std::string portText = colon == std::string::npos ? addr : addr.substr(colon + 1);
    char* end = nullptr;
    long port = std::strtol(portText.c_str(), &end, 10);
    // Numbers too long for strtol are caught as well, since it then gives the largest long. Port 0
    // passes and leaves the choice to the kernel; boundPort tells which port it took.
    if (portText.empty() || *end != '\0' || port < 0 || port > 65535) {
        error = "listen tcp " + addr + ": address " + addr + ": invalid port";
        return -1;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // No names are looked up here: inet_pton reads numeric addresses, so localhost needs its own
    // case and other names end as "no such host".
    if (host == "localhost") host = "127.0.0.1";

    sockaddr_storage ss{};
    socklen_t len = 0;
    int family;
    if (host.empty() || host.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_any;
        if (!host.empty() && inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) {
            error = "listen tcp " + addr + ": lookup " + host + ": no such host";
            return -1;
        }
        len = sizeof(sockaddr_in6);
    } else {
        family = AF_INET;
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
            error = "listen tcp " + addr + ": lookup " + host + ": no such host";
            return -1;
        }
        len = sizeof(sockaddr_in);
    }

    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && family == AF_INET6 && host.empty()) {
        // No IPv6 on this host: every IPv4 interface instead.
        family = AF_INET;
        // Cleared because the IPv6 address was written to the same storage.
        ss = {};
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof(sockaddr_in);
        fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return fail(error, addr, "socket", errno, -1);
    int one = 1, zero = 0;
    // Must come before bind. Zero lets the one IPv6 wildcard socket take IPv4 connections too.
    if (family == AF_INET6 && host.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // Lets a restarted server bind while old connections linger in
    // TIME_WAIT; unlike SO_REUSEPORT it never lets two listeners share.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0) return fail(error, addr, "bind", errno, fd);
    if (::listen(fd, 4096) < 0) return fail(error, addr, "listen", errno, fd);
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

bool isTemporaryAcceptError(const boost::system::error_code& ec) {
    // The numbers below are errno values only in the system category; in another one the same
    // number means something else.
    if (ec.category() != boost::system::system_category() && ec.category() != boost::asio::error::get_system_category())
        return false;
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED:
        case EINTR: case EAGAIN: case EPROTO: case ECONNRESET:
            return true;
        default:
            return false;
    }
}

std::string formatDelay(std::chrono::milliseconds d) {
    // Whole seconds from one up are shortened: 1000 gives "1s", but 1500 gives "1500ms" and 0
    // gives "0ms".
    if (d.count() >= 1000 && d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

void configureAccepted(boost::asio::ip::tcp::socket& s) {
    int fd = s.native_handle();
    // After 15 idle seconds probes go out 15 seconds apart, and nine unanswered ones end the
    // connection, about 15 + 9 * 15 = 150 seconds after the peer fell silent. Results are not
    // checked, so a refused option leaves the socket in use.
    int one = 1, idle = 15, interval = 15, count = 9;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace http
