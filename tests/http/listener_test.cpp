/*
 * Tests the listening side of the server: the text of retry delays, the error for an occupied
 * port, and accepting when the process has no descriptors left. The last one lowers the descriptor
 * limit of the whole process while a real server runs, so the order matters: client sockets are
 * created, the limit drops, the clients connect, the limit is restored, and then requests are
 * sent.
 */
#include "http/listener.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/stderr_capture.h"
#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;

TEST(Listener, FormatsBackOffDelays) {
    struct Case {
        int ms;
        const char* text;
    } cases[] = {{5, "5ms"}, {10, "10ms"}, {640, "640ms"}, {1000, "1s"}};
    for (const auto& c : cases) EXPECT_EQ(http::formatDelay(std::chrono::milliseconds(c.ms)), c.text);
}

TEST(Listener, ReportsATakenPortWithTheSystemsReason) {
    std::string err;
    // Port 0 lets the kernel pick a free port; keeping fd open is what makes the second bind fail.
    int fd = http::openListener("127.0.0.1:0", err);
    ASSERT_GE(fd, 0) << err;
    std::string addr = "127.0.0.1:" + std::to_string(http::boundPort(fd));
    EXPECT_EQ(http::openListener(addr, err), -1);
    EXPECT_EQ(err, "listen tcp " + addr + ": bind: Address already in use");
    ::close(fd);
}

int openDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n - 3;  // ".", ".." and the directory itself
}

// Running out of descriptors makes accepting fail for a while; the server
// logs, backs off and serves the waiting clients once descriptors return.
TEST(Listener, RetriesAcceptWhenOutOfDescriptors) {
    testing_support::TestServer s([](http::ResponseWriter& w, http::Request&) { w.write("ok"); });
    {  // the event loops are up before descriptors run out
        testing_support::RawClient c(s.port());
        c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_NE(c.readResponse().find("ok"), std::string::npos);
    }
    testing_support::StderrCapture log;

    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // New descriptors must be numbered below the soft limit. With 0 to 19 in use it becomes 20, so
    // accept has no number to take. The hard limit stays, which lets the saved value be set again.
    low.rlim_cur = static_cast<rlim_t>(openDescriptors());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting succeeds without accept, as the kernel completes the handshake and queues the
    // connection.
    for (int fd : clients) ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Leaves room for the 5ms and 10ms retries, both expected in the log.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    for (int fd : clients) {
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string got;
        char buf[1024];
        ssize_t n;
        // Keeps a connection that is not answered from blocking the test for good.
        timeval tv{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        EXPECT_NE(got.find("\r\n\r\nok"), std::string::npos);
        ::close(fd);
    }
    log.restore();
    std::string text = log.text();
    EXPECT_NE(text.find("http: Accept error: accept: Too many open files; retrying in 5ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("; retrying in 10ms\n"), std::string::npos) << text;
}

}  // namespace
