// The artist API over real sockets: request bodies that arrive too slowly,
// and many clients changing the catalogue at once. The service's own root
// handler (cross-origin wrapper and router) runs in an in-process server on
// an ephemeral port; every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/artist.h"
#include "server/server.h"
#include "server/store.h"
#include "support/test_server.h"

namespace {

using namespace std::chrono_literals;
using server::Artist;
using testing_support::RawClient;
using testing_support::TestServer;

http::Handler serviceHandler() { return server::NewServer("127.0.0.1:0").srv->config().handler; }

// A status of 0 means no complete head arrived, so a failed send or a timeout shows up as a wrong
// status in the tests.
struct Reply {
    int status = 0;
    std::string head;
    std::string body; // de-chunked
};

Reply parseReply(const std::string& raw) {
    Reply r;
    size_t headEnd = raw.find("\r\n\r\n");
    if (raw.size() < 12 || headEnd == std::string::npos) return r;
    // The code follows the nine characters of "HTTP/1.1 ", hence the minimum of 12 bytes above.
    r.status = std::stoi(raw.substr(9, 3));
    r.head = raw.substr(0, headEnd + 4);
    std::string rest = raw.substr(headEnd + 4);
    // Header names are case-insensitive, so the search runs on a lowered copy; r.head keeps the
    // server's spelling.
    std::string lower = r.head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\r\ntransfer-encoding: chunked") == std::string::npos) {
        r.body = rest;
        return r;
    }
    size_t pos = 0;
    // For "5\r\nhello\r\n0\r\n\r\n": eol is 1 and size 5, so "hello" is taken and pos becomes 1 +
    // 2 + 5 + 2 = 10, where the zero size ends the loop. A cut-off chunk gives a shorter body,
    // since substr clamps and the next search finds nothing.
    for (;;) {
        size_t eol = rest.find("\r\n", pos);
        if (eol == std::string::npos) return r;
        size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
        if (size == 0) return r;
        r.body += rest.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
}

std::string request(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: test\r\n";
    // A POST or PUT states its length even when the body is empty.
    if (!body.empty() || method == "POST" || method == "PUT") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return req + "\r\n" + body;
}

Reply roundTrip(RawClient& c, const std::string& req) {
    if (!c.send(req)) return {};
    return parseReply(c.readResponse(false, 5s));
}

// EXPECT_TRUE rather than ASSERT_TRUE, which cannot be used in a function that returns a value;
// after a failed decode the caller still gets an Artist.
Artist parseRecord(const std::string& json) {
    http::StringBody sb(json);
    server::BodySource src(sb);
    Artist a;
    EXPECT_TRUE(server::decodeArtist(src, a)) << json;
    return a;
}

std::vector<Artist> listing(uint16_t port) {
    RawClient c(port);
    Reply r = roundTrip(c, request("GET", "/api/artists"));
    EXPECT_EQ(r.status, 200);
    std::vector<Artist> list;
    EXPECT_TRUE(server::decodeArtistList(r.body, list)) << r.body.substr(0, 200);
    return list;
}

TEST(ApiOverSockets, BodyArrivingTooSlowlyIsInvalidJson) {
    server::resetArtistsStoreForTest();
    // The 300ms limit passes well inside the 5s the client waits, so the server's answer ends the
    // wait.
    TestServer srv(serviceHandler(), 300ms);
    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        RawClient c(srv.port());
        const std::string target = method == std::string("POST") ? "/api/artists" : "/api/artists/1";
        // The head and half the body, then nothing until the read limit passes.
        ASSERT_TRUE(
            c.send(std::string(method) + " " + target + " HTTP/1.1\r\nHost: test\r\nContent-Length: 40\r\n\r\n{\"name\":\"sl"));
        Reply r = parseReply(c.readResponse(false, 5s));
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << r.head;
        EXPECT_EQ(r.body, "{\"error\":\"invalid json\"}\n");
    }
    // Nothing changed, and the failed creation took no id.
    EXPECT_EQ(listing(srv.port()), server::seedArtists());
    RawClient c(srv.port());
    Reply created = roundTrip(c, request("POST", "/api/artists", "{}"));
    EXPECT_EQ(created.status, 201);
    // 3 is the first id after the seed's; had the timed-out POST taken it, this would be 4.
    EXPECT_EQ(parseRecord(created.body).ID, 3);
}

// A client still sending a large body that the API refuses before reading
// it (the id is checked first) reads the whole answer and an orderly end of
// stream, every time: the server does not reset the connection under it.
TEST(ApiOverSockets, AnEarlyRefusalReachesAClientStillSendingItsBody) {
    server::resetArtistsStoreForTest();
    TestServer srv(serviceHandler());
    // The body is not JSON, so the "invalid id" expected below also shows that the id was judged
    // before the body.
    const std::string body(300 * 1000, 'x');
    const std::string req = "POST /api/artists/x HTTP/1.1\r\nHost: test\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    // Whether a reset overtakes the answer depends on timing, so one try would prove little.
    for (int i = 0; i < 200; ++i) {
        RawClient c(srv.port());
        ASSERT_TRUE(c.send(req)) << "try " << i << ": " << std::strerror(errno);
        Reply r = parseReply(c.readAll(5s));
        ASSERT_EQ(r.status, 400) << "try " << i;
        ASSERT_EQ(r.body, "{\"error\":\"invalid id\"}\n") << "try " << i;
        ASSERT_TRUE(c.closed()) << "try " << i;
        ASSERT_FALSE(c.reset()) << "try " << i;
    }
}

TEST(ApiOverSockets, ManyClientsChangeTheCatalogueAtOnce) {
    server::resetArtistsStoreForTest();
    TestServer srv(serviceHandler());
    constexpr int kClients = 12;
    constexpr int kRounds = 40;
    struct Outcome {
        // Artists that must still exist at the end, in their last written form; createdIds also
        // holds those deleted since.
        std::vector<Artist> kept;
        std::vector<int64_t> createdIds;
        std::vector<std::string> failures;
    };
    // Sized before any thread starts, so the elements never move. Each thread writes only its own,
    // and the main thread reads them after the joins, so no lock is needed.
    std::vector<Outcome> outcomes(kClients);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const uint16_t port = srv.port();
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([t, port, &outcomes, &go] {
            RawClient c(port); // one keep-alive connection per client
            Outcome& out = outcomes[t];
            // Clients that are ready early wait here, so that their requests overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                const std::string name = "c" + std::to_string(t) + "-" + std::to_string(i);
                // The id in the body belongs to a seed artist and must be ignored: the checks at
                // the end want a fresh id for every creation and the seed unchanged.
                Reply r = roundTrip(c, request("POST", "/api/artists", "{\"name\":\"" + name + "\",\"id\":2}"));
                if (r.status != 201) {
                    out.failures.push_back("POST " + std::to_string(r.status));
                    // Without a created artist the later steps have no target, so this client
                    // stops.
                    return;
                }
                Artist a = parseRecord(r.body);
                out.createdIds.push_back(a.ID);
                const std::string target = "/api/artists/" + std::to_string(a.ID);
                // Rounds cycle through three cases by i % 3: 0 keeps the artist as created, 1
                // replaces it, 2 deletes it. Over 40 rounds each client keeps 27 and deletes 13.
                if (i % 3 == 1) {
                    a.Name = name + "-replaced";
                    a.Members = std::vector<std::string>{"m"};
                    std::string body;
                    server::appendArtistJSON(body, a);
                    Reply put = roundTrip(c, request("PUT", target, body));
                    // The local copy was changed before the PUT, so it is both the expected answer
                    // and what goes into kept.
                    if (put.status != 200 || parseRecord(put.body) != a) out.failures.push_back("PUT " + put.body);
                }
                if (i % 3 == 2) {
                    Reply del = roundTrip(c, request("DELETE", target));
                    if (del.status != 204) out.failures.push_back("DELETE " + std::to_string(del.status));
                    Reply gone = roundTrip(c, request("GET", target));
                    if (gone.status != 404) out.failures.push_back("GET after DELETE " + std::to_string(gone.status));
                } else {
                    out.kept.push_back(a);
                }
                if (i % 8 == 0) {
                    // The trailing dash keeps "c1-" from matching the names of clients 10 and 11.
                    // No other client touches these names, so the count is exact even under load:
                    // at i = 8, nine were created and three deleted, leaving 6.
                    Reply list = roundTrip(c, request("GET", "/api/artists?name=c" + std::to_string(t) + "-"));
                    std::vector<Artist> mine;
                    if (list.status != 200 || !server::decodeArtistList(list.body, mine) || mine.size() != out.kept.size())
                        out.failures.push_back("GET list");
                }
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();

    std::set<int64_t> allIds;
    std::vector<Artist> want = server::seedArtists();
    for (const Outcome& o : outcomes) {
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty vector.
        EXPECT_TRUE(o.failures.empty()) << o.failures.front();
        EXPECT_EQ(o.createdIds.size(), static_cast<size_t>(kRounds));
        allIds.insert(o.createdIds.begin(), o.createdIds.end());
        want.insert(want.end(), o.kept.begin(), o.kept.end());
    }
    // The set drops duplicates, so 480 entries mean no id was given twice. With 3 as the lowest
    // and 482 as the highest, there are no gaps either, and ids of deleted artists were not
    // reused.
    EXPECT_EQ(allIds.size(), static_cast<size_t>(kClients * kRounds));
    EXPECT_EQ(*allIds.begin(), 3);
    EXPECT_EQ(*allIds.rbegin(), 2 + kClients * kRounds);
    // Artists were gathered client by client while their ids interleave; the comparison with the
    // listing needs them in id order.
    std::sort(want.begin(), want.end(), [](const Artist& a, const Artist& b) { return a.ID < b.ID; });
    EXPECT_EQ(listing(port), want);
}

} // namespace
