// The program as a whole: its start line, its failure when the port is
// taken, its clean stop, and the limit on request bodies with the memory it
// costs. These run the real binary on port 8080 (the suites named Program*
// hold a lock on that port, so no two run at once).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RawClient;
namespace fs = std::filesystem;

constexpr uint16_t kPort = 8080;

struct Child {
    pid_t pid = -1;
    int errFd = -1;
    int outFd = -1;
};

// Starts the binary with `dir` as its working directory (the test's own
// when empty).
Child startBinary(const std::string& dir = "") {
    int err[2], out[2];
    EXPECT_EQ(::pipe(err), 0);
    EXPECT_EQ(::pipe(out), 0);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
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

// True when nothing listens on `port` (connections of an earlier run that
// linger in TIME_WAIT do not count, as the program does not mind them).
bool portFree(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

const std::regex kStartLineOnly(
    "^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Server started on http://localhost:8080\n$");

// A download larger than what the system's socket buffers take on loopback
// (a few MiB), so the server is still writing it while the client does not
// read: a process that ended then would cut it short.
constexpr size_t kDownloadSize = 16 << 20;

// A working directory holding static/big.bin: kDownloadSize bytes of a
// pattern in which a byte lost, repeated or out of order shows.
class TempSite {
  public:
    TempSite() {
        char dir[] = "/tmp/bandstand-site-XXXXXX";
        dir_ = ::mkdtemp(dir);
        fs::create_directories(dir_ / "static");
        content_.resize(kDownloadSize);
        for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 7 + i / 251) % 256);
        std::ofstream(dir_ / "static" / "big.bin", std::ios::binary).write(content_.data(), static_cast<long>(content_.size()));
    }
    ~TempSite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir() const { return dir_.string(); }
    const std::string& content() const { return content_; }

  private:
    fs::path dir_;
    std::string content_;
};

// The wait status of `pid` once it has ended, or -1 while it still runs
// after `limit`.
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

// True once the program accepts connections (a sanitizer build starts slowly).
bool waitUntilServing(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (!testing_support::connectionRefused(kPort)) return true;
        if (waitForExit(pid, 0ms) != -1) return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool refusedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!testing_support::connectionRefused(kPort)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The peak resident memory of `pid`, in KiB.
long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Downloads static/big.bin through a small receive window, so that the
// response stays in progress on the server while the client does not read.
class SlowDownload {
  public:
    SlowDownload() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 64 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        std::string_view req = "GET /static/big.bin HTTP/1.1\r\nHost: a\r\n\r\n";
        connected_ = connected_ && ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
    }
    ~SlowDownload() { close(); }
    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Reads until `n` bytes in all have arrived, the stream ends or `limit`
    // passes. Returns what arrived in all.
    const std::string& readUntil(size_t n, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[16384];
        while (got_.size() < n && !ended_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
            if (k <= 0) {
                ended_ = true;
                reset_ = k < 0;
                break;
            }
            got_.append(buf, static_cast<size_t>(k));
        }
        return got_;
    }
    bool ended() const { return ended_; }
    bool reset() const { return reset_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string got_;
    bool ended_ = false;
    bool reset_ = false;
};

TEST(Program, LogsOneStartLineAndFailsWithStatus1WhenThePortIsTaken) {
    if (!portFree(8080)) GTEST_SKIP() << "port 8080 is in use on this machine";

    Child first = startBinary();
    ASSERT_TRUE(waitUntilServing(first.pid));
    std::string err1 = withoutSanitizerNotes(drain(first.errFd, 0ms));
    EXPECT_TRUE(std::regex_match(err1, kStartLineOnly)) << err1;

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

TEST(Program, StopsCleanlyOnSigtermOnceTheResponseInProgressIsSent) {
    if (!portFree(kPort)) GTEST_SKIP() << "port 8080 is in use on this machine";
    TempSite site;
    Child c = startBinary(site.dir());
    ASSERT_TRUE(waitUntilServing(c.pid));

    RawClient idle(kPort);
    idle.send("GET /api HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(idle.readResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    SlowDownload download;
    ASSERT_TRUE(download.connected());
    download.readUntil(32 * 1024, 5s);

    ::kill(c.pid, SIGTERM);
    // The idle connection ends with an orderly end of stream, new
    // connections are refused, and the download keeps the program serving.
    EXPECT_EQ(idle.readAll(3s), "");
    EXPECT_TRUE(idle.closed());
    EXPECT_FALSE(idle.reset());
    idle.shutdownWrite();
    EXPECT_TRUE(refusedWithin(3s));
    EXPECT_EQ(waitForExit(c.pid, 0ms), -1);

    // The download completes, byte for byte, and its connection closes.
    const std::string& got = download.readUntil(SIZE_MAX, 10s);
    const size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(got.substr(0, headEnd).find("\r\nContent-Length: " + std::to_string(kDownloadSize) + "\r\n"),
              std::string::npos)
        << got.substr(0, headEnd);
    EXPECT_EQ(got.size() - headEnd - 4, site.content().size());
    EXPECT_TRUE(got.compare(headEnd + 4, std::string::npos, site.content()) == 0);
    EXPECT_TRUE(download.ended());
    EXPECT_FALSE(download.reset());
    download.close();

    int status = waitForExit(c.pid, 10s);
    if (status == -1) ::kill(c.pid, SIGKILL);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string err = withoutSanitizerNotes(drain(c.errFd, 0ms));
    EXPECT_TRUE(std::regex_match(err, kStartLineOnly)) << err;
    EXPECT_EQ(drain(c.outFd, 0ms), "");
    for (int fd : {c.errFd, c.outFd}) ::close(fd);
}

TEST(Program, ASecondSignalEndsTheStopAtOnce) {
    if (!portFree(kPort)) GTEST_SKIP() << "port 8080 is in use on this machine";
    TempSite site;
    Child c = startBinary(site.dir());
    ASSERT_TRUE(waitUntilServing(c.pid));
    SlowDownload download;
    ASSERT_TRUE(download.connected());
    download.readUntil(32 * 1024, 5s);

    ::kill(c.pid, SIGTERM);
    EXPECT_TRUE(refusedWithin(3s));
    EXPECT_EQ(waitForExit(c.pid, 0ms), -1) << "the download keeps it serving";
    ::kill(c.pid, SIGINT);
    int status = waitForExit(c.pid, 3s);
    if (status == -1) ::kill(c.pid, SIGKILL);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_LT(download.readUntil(SIZE_MAX, 3s).size(), site.content().size());
    for (int fd : {c.errFd, c.outFd}) ::close(fd);
}

// A record whose JSON text is exactly `size` bytes: a name of letters.
std::string recordOfSize(size_t size) { return R"({"name":")" + std::string(size - 11, 'n') + R"("})"; }

// The 413 answer, with its cross-origin headers. (Failures show only the
// start of an answer: a wrong one may be megabytes long.)
void expectTooLarge(const std::string& answer) {
    const std::string start = answer.substr(0, 400);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << start;
    const size_t headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << start;
    const std::string head = answer.substr(0, headEnd + 2);
    for (const char* line : {"Access-Control-Allow-Origin: *\r\n", "Connection: close\r\n",
                             "Content-Type: application/json; charset=utf-8\r\n", "Content-Length: 35\r\n"})
        EXPECT_NE(head.find(line), std::string::npos) << line << " in " << start;
    EXPECT_TRUE(answer.compare(headEnd + 4, std::string::npos, "{\"error\":\"request body too large\"}\n") == 0) << start;
}

TEST(Program, RefusesBodiesOverOneMebibyteWithoutHoldingThem) {
    if (!portFree(kPort)) GTEST_SKIP() << "port 8080 is in use on this machine";
    Child c = startBinary();
    ASSERT_TRUE(waitUntilServing(c.pid));
    {  // the work every request does, before the peak is read
        RawClient k(kPort);
        k.send("POST /api/artists HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}");
        EXPECT_EQ(k.readResponse().rfind("HTTP/1.1 201 Created\r\n", 0), 0u);
    }
    const long before = peakResidentKiB(c.pid);

    {  // declared: 2 MiB, answered before any of it is read
        RawClient k(kPort);
        const std::string body = recordOfSize(2 << 20);
        ASSERT_TRUE(k.send("POST /api/artists HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body));
        expectTooLarge(k.readAll(5s));
        EXPECT_TRUE(k.closed());
        EXPECT_FALSE(k.reset());
    }
    {  // chunked: 4 MiB of one name, answered once it passes 1 MiB
        RawClient k(kPort);
        ASSERT_TRUE(k.send("PUT /api/artists/1 HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "9\r\n{\"name\":\"\r\n"));
        std::atomic<bool> sentAll{false};
        std::thread sender([&] {
            const std::string chunk = "10000\r\n" + std::string(64 * 1024, 'n') + "\r\n";
            bool ok = true;
            for (int i = 0; i < 64 && ok; ++i) ok = k.send(chunk);
            sentAll = ok;
            k.shutdownWrite();
        });
        std::string answer = k.readAll(10s);
        sender.join();
        expectTooLarge(answer);
        EXPECT_TRUE(sentAll);
        EXPECT_TRUE(k.closed());
        EXPECT_FALSE(k.reset());
    }
    // Holding the chunked body alone would take more than its 4 MiB (14 MiB
    // at the peak when this was written, in the Release build); what the
    // limit lets in takes about 2 MiB, 4 MiB under the sanitizers.
    const long grown = peakResidentKiB(c.pid) - before;
    EXPECT_LT(grown, 8 * 1024) << "KiB more at the peak";

    {  // exactly 1 MiB is read and stored
        RawClient k(kPort);
        const std::string body = recordOfSize(1 << 20);
        ASSERT_TRUE(k.send("POST /api/artists HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body));
        std::string answer = k.readResponse(false, 10s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find(std::string(1000, 'n')), std::string::npos);
    }
    ::kill(c.pid, SIGTERM);
    int status = waitForExit(c.pid, 10s);
    if (status == -1) ::kill(c.pid, SIGKILL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {c.errFd, c.outFd}) ::close(fd);
}

}  // namespace
