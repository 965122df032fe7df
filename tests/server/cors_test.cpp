/*
 * Checks the middleware that puts three cross-origin headers on answers under /api/ and answers
 * OPTIONS requests there itself with 204. Most tests wrap a small handler, send it a request from
 * makeRequest and read the outcome from a RecordingWriter. The last one wraps a real Mux instead,
 * to see how the headers combine with routing and redirects.
 */
#include "server/cors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/router.h"
#include "support/recording_writer.h"

namespace {

using testing_support::RecordingWriter;

// Used for the check that no header is present. The expected values are spelled out in
// expectCorsHeaders, so a new header has to be added in both places.
constexpr const char* kCorsHeaders[] = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                        "Access-Control-Allow-Headers"};

// A request whose target is its path as sent; `path` is the decoded form.
http::Request makeRequest(std::string method, std::string path, std::string rawPath = "") {
    http::Request r;
    r.method = std::move(method);
    // Has to come before the two moves below, which take the contents of path and rawPath. With
    // rawPath "/api%2Fartists" that becomes the target; with none, path does.
    r.target = rawPath.empty() ? path : rawPath;
    r.path = std::move(path);
    r.rawPath = std::move(rawPath);
    return r;
}

void expectCorsHeaders(const RecordingWriter& w, bool present) {
    if (!present) {
        for (const char* name : kCorsHeaders) EXPECT_FALSE(w.headers().has(name)) << name;
        return;
    }
    // Comparing the full list of values also catches a header that was sent twice.
    EXPECT_EQ(w.headers().values("Access-Control-Allow-Origin"), std::vector<std::string_view>{"*"});
    EXPECT_EQ(w.headers().values("Access-Control-Allow-Methods"),
              std::vector<std::string_view>{"GET,POST,PUT,DELETE,OPTIONS"});
    EXPECT_EQ(w.headers().values("Access-Control-Allow-Headers"), std::vector<std::string_view>{"Content-Type"});
}

struct CorsCase {
    std::string method;
    std::string path;
    std::string rawPath;
    bool headers;    // the three headers are sent
    bool preflight;  // answered 204 without calling next
};

TEST(CorsMiddleware, AddsHeadersUnderApiAndAnswersPreflightThere) {
    // The prefix "/api/" is compared with the path as it stands, without resolving dots:
    // "/api/../static/x" gets the headers, while "/api" and "//api/artists" do not.
    const std::vector<CorsCase> cases = {
        {"GET", "/api/artists", "", true, false},
        {"POST", "/api/artists", "", true, false},
        {"DELETE", "/api/artists/1", "", true, false},
        {"OPTIONS", "/api/artists", "", true, true},
        {"OPTIONS", "/api/artists/999", "", true, true},
        {"OPTIONS", "/api/no/such/route", "", true, true},
        {"OPTIONS", "/api/", "", true, true},
        {"GET", "/api/", "", true, false},
        {"GET", "/api/../static/x", "", true, false},
        {"OPTIONS", "/api/../x", "", true, true},
        // the decoded path decides, as received
        {"GET", "/api/artists", "/api%2Fartists", true, false},
        {"OPTIONS", "/api/artists", "/api%2Fartists", true, true},
        // the method test is case-sensitive
        {"options", "/api/artists", "", true, false},
        // not under /api/
        {"GET", "/api", "", false, false},
        {"OPTIONS", "/api", "", false, false},
        {"GET", "/API/artists", "", false, false},
        {"OPTIONS", "/Api/artists", "", false, false},
        {"GET", "/apix/y", "", false, false},
        {"GET", "//api/artists", "", false, false},
        {"GET", "/", "", false, false},
        {"OPTIONS", "/", "", false, false},
        {"GET", "/static/site.css", "", false, false},
        {"GET", "/index.html", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.rawPath);
        bool nextRan = false;
        http::Handler h = server::corsMiddleware([&nextRan](http::ResponseWriter& w, http::Request&) {
            nextRan = true;
            w.write("next");
        });
        RecordingWriter w;
        http::Request r = makeRequest(c.method, c.path, c.rawPath);
        h(w, r);
        expectCorsHeaders(w, c.headers);
        EXPECT_EQ(nextRan, !c.preflight);
        // The inner handler sets no status, so 200 is what the writer reports for a body written
        // without one.
        EXPECT_EQ(w.status(), c.preflight ? 204 : 200);
        EXPECT_EQ(w.body, c.preflight ? "" : "next");
    }
}

TEST(CorsMiddleware, ReplacesValuesAlreadyOnTheWriter) {
    http::Handler h = server::corsMiddleware([](http::ResponseWriter& w, http::Request&) { w.writeHeader(200); });
    RecordingWriter w;
    // Two origins and one other value are present beforehand. Middleware that added instead of
    // replacing would leave three origins, and the check for exactly one "*" would fail.
    w.header().add("Access-Control-Allow-Origin", "https://example.com");
    w.header().add("Access-Control-Allow-Origin", "https://other.example");
    w.header().set("Access-Control-Allow-Headers", "X-Custom");
    http::Request r = makeRequest("GET", "/api/artists");
    h(w, r);
    expectCorsHeaders(w, true);
}

// Through the real router: the headers go out with its redirects and with
// the home page, and a preflight is never redirected.
TEST(CorsMiddleware, HeadersTravelWithRouterAnswers) {
    auto mux = std::make_shared<server::Mux>();
    std::string ran;
    mux->handle("/", [&ran](http::ResponseWriter& w, http::Request&) { ran = "home"; w.write("home"); });
    mux->handle("/api", [&ran](http::ResponseWriter& w, http::Request&) { ran = "apiInfo"; w.write("{}"); });
    mux->handle("/api/artists", [&ran](http::ResponseWriter& w, http::Request&) { ran = "collection"; w.write("[]"); });
    // The lambda holds its own shared pointer, so the router lives as long as the root handler.
    // The routes write to ran by reference, which must therefore outlive the calls.
    http::Handler root = server::corsMiddleware([mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); });

    struct Case {
        std::string method;
        std::string path;
        bool headers;
        int status;
        std::string ran;
        std::string location;
    };
    // "/api/" matches neither "/api" nor "/api/artists" and falls to the home route, yet carries
    // the headers. "/api/artists/5/.." resolves to "/api/artists", so GET is redirected and no
    // route runs, while OPTIONS is answered before the router sees it. "/api" lies outside the
    // prefix, so its OPTIONS request reaches the route.
    const std::vector<Case> cases = {
        {"GET", "/api/artists", true, 200, "collection", ""},
        {"GET", "/api/", true, 200, "home", ""},
        {"GET", "/api/artists/5/..", true, 301, "", "/api/artists"},
        {"OPTIONS", "/api/artists/5/..", true, 204, "", ""},
        {"OPTIONS", "/api", false, 200, "apiInfo", ""},
        {"GET", "/", false, 200, "home", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // Without this the redirect case, which runs no route, would still show "home" from the
        // case before it.
        ran.clear();
        RecordingWriter w;
        http::Request r = makeRequest(c.method, c.path);
        root(w, r);
        expectCorsHeaders(w, c.headers);
        EXPECT_EQ(w.status(), c.status);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(w.get("Location"), c.location);
    }
}

}  // namespace
