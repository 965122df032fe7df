#include "http/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RawClient;
using testing_support::TestServer;

// Polls `done` until it holds or `timeout` passes; returns its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int totalConnections(const std::vector<http::HttpServer::LoopLoad>& loads) {
    int n = 0;
    for (const auto& l : loads) n += l.connections;
    return n;
}

int totalCoroutines(const std::vector<http::HttpServer::LoopLoad>& loads) {
    int n = 0;
    for (const auto& l : loads) n += l.coroutines;
    return n;
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

void echoPath(http::ResponseWriter& w, http::Request& r) { w.write(r.path); }

// A burst of connections from one client is shared out evenly, whichever
// loop the system wakes; every connection is served, and each loop's count
// falls back to zero as they close.
TEST(Server, SpreadsABurstOfConnectionsEvenlyOverItsLoops) {
    constexpr int kBurst = 1000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * kBurst + 64) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * kBurst + 64);
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 2 * kBurst + 64)
            GTEST_SKIP() << "needs " << 2 * kBurst + 64 << " descriptors";
    }
    for (unsigned loops : {2u, 3u}) {
        SCOPED_TRACE(std::to_string(loops) + " loops");
        http::ServerConfig config;
        config.handler = echoPath;
        config.threads = loops;
        TestServer s(std::move(config));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kBurst; ++i) clients.push_back(std::make_unique<RawClient>(s.port()));
        ASSERT_TRUE(eventually([&] { return totalConnections(s.server().loopLoads()) == kBurst; }));
        const double mean = double(kBurst) / loops;
        for (const auto& l : s.server().loopLoads()) EXPECT_LE(l.connections, mean * 1.1);

        for (int i = 0; i < kBurst; ++i) clients[i]->send(get("/" + std::to_string(i)));
        for (int i = 0; i < kBurst; ++i) {
            std::string r = clients[i]->readResponse();
            ASSERT_EQ(r.substr(r.size() - std::to_string(i).size() - 1), "/" + std::to_string(i));
        }
        clients.clear();
        EXPECT_TRUE(eventually([&] { return totalConnections(s.server().loopLoads()) == 0; }));
    }
}

// A connection waiting for its next request holds no coroutine; one whose
// request is being read holds one until it is answered.
TEST(Server, OnlyConnectionsWithARequestInProgressHoldACoroutine) {
    TestServer s(echoPath);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.port()));
        clients.back()->send(get("/a"));
        ASSERT_NE(clients.back()->readResponse().find("\r\n\r\n/a"), std::string::npos);
    }
    EXPECT_TRUE(eventually([&] { return totalCoroutines(s.server().loopLoads()) == 0; }));
    EXPECT_EQ(totalConnections(s.server().loopLoads()), 50);

    clients[7]->send("GET /half HTTP/1.1\r\nHo");
    EXPECT_TRUE(eventually([&] { return totalCoroutines(s.server().loopLoads()) == 1; }));
    clients[7]->send("st: a\r\n\r\n");
    EXPECT_NE(clients[7]->readResponse().find("\r\n\r\n/half"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return totalCoroutines(s.server().loopLoads()) == 0; }));
}

// A connection that went idle between requests and came back has the same
// limits as a new one: the read clock starts when its bytes arrive, the
// write limit runs from the end of its head, and the idle limit follows
// its next response.
TEST(Server, LimitsHoldForAConnectionThatWentIdleAndCameBack) {
    static constexpr auto kRead = 400ms;
    static constexpr auto kWrite = 700ms;
    TestServer s(
        [](http::ResponseWriter& w, http::Request& r) {
            if (r.path == "/slow") {
                std::this_thread::sleep_for(kWrite + 300ms);
                w.write(std::string(5000, 'x'));
                return;
            }
            char buf[64];
            long n = 0;
            while ((n = r.body->read(buf, sizeof buf)) > 0) {
            }
            w.writeHeader(n < 0 ? 400 : 200);
        },
        kRead, kWrite);
    struct Case {
        const char* name;
        std::string request;    // sent after the idle gap
        std::string response;   // "" when the connection closes without one
        bool keptOpen;
    } cases[] = {
        {"head cut short", "GET / HTTP/1.1\r\nHost:", "", false},
        {"body too slow", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 400 Bad Request", false},
        {"answer too slow", get("/slow"), "", false},
        {"answered", get("/"), "HTTP/1.1 200 OK", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(s.port());
        client.send(get("/"));
        ASSERT_NE(client.readResponse().find("200 OK"), std::string::npos);
        std::this_thread::sleep_for(kRead * 2 / 3);  // idle, within the limit
        client.send(c.request);
        auto sent = std::chrono::steady_clock::now();
        std::string r = client.readResponse(false, 3s);
        EXPECT_EQ(r.substr(0, c.response.size()), c.response);
        if (c.keptOpen) {
            EXPECT_FALSE(client.closedWithin(kRead / 2));
        } else {
            // The read clock started when the bytes came, not with the idle wait.
            EXPECT_GE(std::chrono::steady_clock::now() - sent, kRead * 3 / 4);
        }
        EXPECT_TRUE(client.closedWithin(3s));
    }
}

// With the service's own limits: a client idle for 4.9 s, on a new
// connection or between requests, is still answered when it then sends.
TEST(Server, ClientIdleForJustUnderTheLimitIsAnswered) {
    TestServer s(echoPath);
    RawClient fresh(s.port());
    RawClient kept(s.port());
    kept.send(get("/first"));
    ASSERT_NE(kept.readResponse().find("\r\n\r\n/first"), std::string::npos);
    std::this_thread::sleep_for(4900ms);
    fresh.send(get("/fresh"));
    kept.send(get("/kept"));
    EXPECT_NE(fresh.readResponse().find("\r\n\r\n/fresh"), std::string::npos);
    EXPECT_NE(kept.readResponse().find("\r\n\r\n/kept"), std::string::npos);
}

}  // namespace
