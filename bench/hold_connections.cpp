// Holds many kept-alive connections to a loopback server, each sending one
// request every `interval` seconds (staggered), for `duration` seconds.
// Prints how many connections stayed up and how many responses arrived.
// Usage: hold_connections PORT CONNECTIONS INTERVAL_S DURATION_S
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One slot of the connection table. Epoll events carry the slot's index, so slots must keep their
// places while the loop runs. An fd of -1 marks a slot that never connected or has been closed,
// and the send pass skips it.
struct Conn {
    int fd = -1;
    Clock::time_point nextSend;
    bool waiting = false;  // a request is outstanding
    // Bytes received but not yet consumed; may end in the middle of a response.
    std::string in;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT CONNECTIONS INTERVAL_S DURATION_S\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    int n = std::atoi(argv[2]);
    double interval = std::atof(argv[3]);
    double duration = std::atof(argv[4]);
    const std::string request = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";

    int ep = epoll_create1(0);
    std::vector<Conn> conns(static_cast<size_t>(n));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto start = Clock::now();
    int connected = 0;
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("connect");
            if (fd >= 0) close(fd);
            continue;
        }
        // Set only after connect, which therefore blocks until its result is known; from here on
        // no single connection can stall the loop.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        conns[i].fd = fd;
        // Spreads the first sends over one interval: with interval 10 and n 4 they fall due 0,
        // 2.5, 5 and 7.5 seconds after start.
        conns[i].nextSend = start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(interval * i / n));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        ++connected;
    }
    long responses = 0, closedByPeer = 0;
    // The duration is counted from here, so the time spent connecting is not taken from it.
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    std::vector<epoll_event> evs(1024);
    while (Clock::now() < end) {
        auto now = Clock::now();
        for (auto& c : conns) {
            if (c.fd < 0 || c.waiting || now < c.nextSend) continue;
            // MSG_NOSIGNAL turns a send on a closed connection into an error return instead of a
            // SIGPIPE that would end the program.
            if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                c.waiting = true;
                // Steps from the previous due time, not from now, so a late send does not shift
                // the schedule.
                c.nextSend += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
            }
        }
        // The 10 ms timeout keeps due sends and the end time checked when nothing arrives.
        int k = epoll_wait(ep, evs.data(), static_cast<int>(evs.size()), 10);
        for (int i = 0; i < k; ++i) {
            Conn& c = conns[evs[i].data.u32];
            char buf[4096];
            // One read per event is enough: epoll is level-triggered here and reports the socket
            // again while bytes remain.
            ssize_t r = recv(c.fd, buf, sizeof buf, 0);
            if (r <= 0) {
                close(c.fd);
                c.fd = -1;
                ++closedByPeer;
                continue;
            }
            c.in.append(buf, static_cast<size_t>(r));
            // Responses to our GET are small and carry a Content-Length.
            for (;;) {
                size_t he = c.in.find("\r\n\r\n");
                if (he == std::string::npos) break;
                size_t cl = c.in.find("Content-Length: ");
                // Only a length found inside the head counts; without one the body is taken as
                // empty. The 16 skips "Content-Length: ". For a head of "HTTP/1.1 200 OK" and
                // "Content-Length: 13", he is 35 and the response takes 35 + 4 + 13 = 52 bytes.
                size_t len = cl != std::string::npos && cl < he ? std::strtoul(c.in.c_str() + cl + 16, nullptr, 10) : 0;
                if (c.in.size() < he + 4 + len) break;
                c.in.erase(0, he + 4 + len);
                c.waiting = false;
                ++responses;
            }
        }
    }
    std::printf("connections opened %d, closed by server %ld, responses %ld\n", connected, closedByPeer, responses);
    // Success needs every requested connection opened and none closed before the end.
    return closedByPeer == 0 && connected == n ? 0 : 1;
}
