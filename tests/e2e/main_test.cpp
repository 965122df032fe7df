// The program as a whole: its start line, and its failure when the port is
// taken. These run the real binary on port 8080.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int errFd = -1;
    int outFd = -1;
};

Child startBinary() {
    int err[2], out[2];
    EXPECT_EQ(::pipe(err), 0);
    EXPECT_EQ(::pipe(out), 0);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(err[1], 2);
        ::dup2(out[1], 1);
        ::close(err[0]);
        ::close(out[0]);
        ::execl(BANDSTAND_BINARY, BANDSTAND_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(out[1]);
    c.errFd = err[0];
    c.outFd = out[0];
    return c;
}

// Reads what is available within `wait`.
std::string drain(int fd, std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    std::string s;
    char buf[4096];
    int flags = 0;
    (void)flags;
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 0};
        if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// Drops the lines a sanitizer runtime adds to standard error ("==PID==...").
std::string withoutSanitizerNotes(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('\n', i);
        j = j == std::string::npos ? s.size() : j + 1;
        if (s.compare(i, 2, "==") != 0) out.append(s, i, j - i);
        i = j;
    }
    return out;
}

bool portFree(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(Program, LogsOneStartLineAndFailsWithStatus1WhenThePortIsTaken) {
    if (!portFree(8080)) GTEST_SKIP() << "port 8080 is in use on this machine";
    const std::regex startLine("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Server started on http://localhost:8080\n$");

    Child first = startBinary();
    std::string err1 = withoutSanitizerNotes(drain(first.errFd, 500ms));
    EXPECT_TRUE(std::regex_match(err1, startLine)) << err1;

    Child second = startBinary();
    int status = 0;
    ASSERT_EQ(::waitpid(second.pid, &status, 0), second.pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string err2 = withoutSanitizerNotes(drain(second.errFd, 0ms));
    EXPECT_TRUE(std::regex_match(
        err2, std::regex("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Server started on http://localhost:8080\n"
                         "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} server error: listen tcp :8080: bind: "
                         "Address already in use\n$")))
        << err2;

    ::kill(first.pid, SIGTERM);
    ::waitpid(first.pid, &status, 0);
    EXPECT_EQ(drain(first.outFd, 0ms), "");
    EXPECT_EQ(drain(second.outFd, 0ms), "");
    for (int fd : {first.errFd, first.outFd, second.errFd, second.outFd}) ::close(fd);
}

}  // namespace
