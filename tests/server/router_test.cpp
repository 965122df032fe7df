/*
 * Checks how server::Mux answers a request: by running one handler, or by itself with a 301, 400
 * or 404. makeRequest turns a raw target into the fields the router reads, Routes registers
 * handlers that note their name and the path they saw, and a RecordingWriter holds the response.
 * The tables then compare handler, status, headers and body. Decoded path and raw target must
 * agree with each other in a request, because routing tells an escaped slash from a real one.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"
#include "support/recording_writer.h"

namespace {

using testing_support::RecordingWriter;

// A request as the HTTP layer hands it over: the query split off, the path
// percent-decoded, the raw path kept only when the URL path rule would not
// give it back, "/" for an absolute URL with an empty path, "" for "*" and
// for a CONNECT authority.
http::Request makeRequest(std::string method, std::string target, int protoMinor = 1) {
    http::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.protoMinor = protoMinor;
    // The view refers to r.target, since the parameter has been moved from. It stays valid as long
    // as r.target is not changed below.
    std::string_view t = r.target;
    if (t == "*") return r;
    size_t q = t.find('?');
    if (q != std::string_view::npos) r.rawQuery = std::string(t.substr(q + 1));
    // Without a query q is npos, and substr then takes the whole target.
    std::string_view raw = t.substr(0, q);
    if (!raw.starts_with("/")) {
        size_t sep = raw.find("://");
        if (sep == std::string_view::npos) return r;  // authority form
        size_t slash = raw.find('/', sep + 3);
        if (slash == std::string_view::npos) {
            r.path = "/";
            return r;
        }
        raw = raw.substr(slash);
    }
    // The decoded value is unwrapped without a check, so targets passed in need well-formed
    // percent escapes.
    r.path = http::percentDecode(raw).value();
    // "/api%2Fartists" and "/api/artists" decode to the same path, so the path alone cannot tell
    // them apart. The raw form is kept for such a target, which is what lets the first go to
    // "home" and the second to "collection".
    if (raw != http::escapePath(r.path)) r.rawPath = std::string(raw);
    return r;
}

// The route table of the service, each handler recording its name and the
// path it was given.
struct Routes {
    // Cleared before each request, so an empty value afterwards means that the router answered
    // without running a handler.
    std::string ran;
    std::string pathSeen;
    server::Mux mux;

    // Patterns ending in a slash claim everything below them, the others just the exact path.
    // "/static" is left unregistered to provoke the trailing-slash redirect, while "/api/artists"
    // and "/api/artists/" are both present and so need none.
    Routes() {
        add("/", "home");
        add("/static/", "static");
        add("/api", "apiInfo");
        add("/api/artists", "collection");
        add("/api/artists/", "item");
    }

    void add(std::string pattern, std::string name) {
        // The handler keeps a pointer to this object, so a Routes must not be copied or moved once
        // built. The name is captured by value because the parameter is gone by the time a request
        // arrives.
        mux.handle(std::move(pattern), [this, name](http::ResponseWriter& w, http::Request& r) {
            ran = name;
            pathSeen = r.path;
            // Writing a body without setting a status fixes 200, which the dispatch test relies
            // on.
            w.write(name);
        });
    }

    // The request is taken by value because serve needs a modifiable object, while callers pass
    // temporaries.
    RecordingWriter serve(http::Request r) {
        ran.clear();
        RecordingWriter w;
        mux.serve(w, r);
        return w;
    }
};

// One row of the dispatch table. Exactly one of handler and location is filled in, since a request
// is either handled or redirected.
struct DispatchCase {
    std::string method;
    std::string target;
    std::string handler;   // "" when the router answers itself
    std::string location;  // for a 301
};

TEST(Mux, DispatchesEachPathToOneHandlerOrOneRedirect) {
    // Matching works on whole decoded segments: "/api%2Fartists" is one segment containing a
    // slash, so it misses "/api/artists" and falls to "/". Cleaning and the trailing slash are
    // settled in one redirect: "/x/../static?q" cleans to "/static", gains its slash and keeps the
    // query, giving "/static/?q". An escaped dot pair is ordinary text and causes no redirect.
    const std::vector<DispatchCase> cases = {
        // the five routes
        {"GET", "/", "home", ""},
        {"GET", "/api", "apiInfo", ""},
        {"GET", "/api/artists", "collection", ""},
        {"GET", "/api/artists/", "item", ""},
        {"GET", "/api/artists/7", "item", ""},
        {"GET", "/api/artists/7/extra", "item", ""},
        {"GET", "/static/", "static", ""},
        {"GET", "/static/css/site.css", "static", ""},
        // unclaimed paths fall through to "/"
        {"GET", "/api/", "home", ""},
        {"GET", "/api/other", "home", ""},
        {"GET", "/API", "home", ""},
        {"GET", "/Api/artists", "home", ""},
        {"GET", "/Static/", "home", ""},
        {"GET", "/apix", "home", ""},
        {"GET", "/index.html", "home", ""},
        {"GET", "/caf%C3%A9", "home", ""},
        {"GET", "/caf%c3%a9", "home", ""},
        {"GET", "/it's", "home", ""},
        // every method reaches the same handler
        {"PUT", "/", "home", ""},
        {"DELETE", "/", "home", ""},
        {"POST", "/api/artists", "collection", ""},
        {"OPTIONS", "/api/artists/1", "item", ""},
        // segments are decoded one by one
        {"GET", "/api/%61rtists", "collection", ""},
        {"GET", "/%61pi", "apiInfo", ""},
        {"GET", "/api%2Fartists", "home", ""},
        {"GET", "/api/artists%2F7", "home", ""},
        {"GET", "/api%2fartists/7", "home", ""},
        // escaped dots are not dot segments
        {"GET", "/static/%2e%2e/secret", "static", ""},
        {"GET", "/static/%2E%2E/%2E%2E/secret", "static", ""},
        {"GET", "/x/%2e%2e/api", "home", ""},
        {"GET", "/x/..%2Fapi", "home", ""},
        // the trailing-slash redirect
        {"GET", "/static", "", "/static/"},
        {"GET", "/static?v=1&w=2", "", "/static/?v=1&w=2"},
        {"GET", "/st%61tic", "", "/static/"},
        // the cleaning redirect
        {"GET", "//api", "", "/api"},
        {"GET", "/api/artists/5/..", "", "/api/artists"},
        {"GET", "/api/artists/5/../", "", "/api/artists/"},
        {"GET", "/static/css/./site.css", "", "/static/css/site.css"},
        {"GET", "/api//artists?name=a%20b", "", "/api/artists?name=a%20b"},
        {"GET", "/api/.", "", "/api"},
        {"GET", "/..", "", "/"},
        {"GET", "/a%20b/../api", "", "/api"},
        {"GET", "/static/../a%3Fb", "", "/a%3Fb"},
        {"GET", "/x/%61/../it's", "", "/x/it's"},
        {"DELETE", "/api/artists/1/./", "", "/api/artists/1/"},
        // both at once: straight to the final canonical path
        {"GET", "//static", "", "/static/"},
        {"GET", "/x/../static?q", "", "/static/?q"},
        {"GET", "/static/.", "", "/static/"},
        // absolute-form targets
        {"GET", "http://example.com", "", "/"},
        {"GET", "http://example.com?x=1", "", "/?x=1"},
        {"GET", "http://example.com/api", "apiInfo", ""},
        {"GET", "http://example.com/static", "", "/static/"},
        {"GET", "http://example.com//api", "", "/api"},
        // CONNECT: never cleaned, only the trailing-slash redirect
        {"CONNECT", "example.com:443", "home", ""},
        {"CONNECT", "/api//artists", "home", ""},
        {"CONNECT", "/api/artists/5/..", "item", ""},
        {"CONNECT", "//static", "home", ""},
        {"CONNECT", "/static", "", "/static/"},
    };
    Routes routes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        RecordingWriter w = routes.serve(makeRequest(c.method, c.target));
        EXPECT_EQ(routes.ran, c.handler);
        // An empty handler name marks the rows where the router itself must answer with a
        // redirect.
        if (c.handler.empty()) {
            EXPECT_EQ(w.status(), 301);
            EXPECT_EQ(w.get("Location"), c.location);
        } else {
            EXPECT_EQ(w.status(), 200);
            EXPECT_FALSE(w.headers().has("Location"));
        }
    }
}

// Decoding can bring "..", or a slash from inside a segment, into the path a handler receives, so
// a handler must not assume that r.path is in cleaned form. "/api%2Fartists" runs "home", yet that
// handler sees "/api/artists".
TEST(Mux, HandlersReceiveTheDecodedPathUnchanged) {
    Routes routes;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/%61rtists", "/api/artists"},
        {"/static/%2e%2e/secret", "/static/../secret"},
        {"/api%2Fartists", "/api/artists"},
        {"/caf%C3%A9", "/caf\xC3\xA9"},
    };
    for (const auto& [target, path] : cases) {
        SCOPED_TRACE(target);
        routes.serve(makeRequest("GET", target));
        EXPECT_EQ(routes.pathSeen, path);
    }
}

// An empty contentType means that the header must be absent, not that it is present with an empty
// value.
struct RedirectBodyCase {
    std::string method;
    std::string target;
    std::string contentType;
    std::string body;
};

TEST(Mux, RedirectCarriesAnchorBodyForGetAndTypeForHeadOnly) {
    // The link is escaped for HTML while the Location header is not: for "/x/../it's" the header
    // holds "/it's" and the anchor holds "/it&#39;s". HEAD announces the type of the body it
    // leaves out, and the other methods send neither.
    const std::vector<RedirectBodyCase> cases = {
        {"GET", "/static", "text/html; charset=utf-8", "<a href=\"/static/\">Moved Permanently</a>.\n\n"},
        {"HEAD", "/static", "text/html; charset=utf-8", ""},
        {"POST", "/static", "", ""},
        {"PUT", "//api", "", ""},
        {"GET", "/static?a=1&b=2", "text/html; charset=utf-8",
         "<a href=\"/static/?a=1&amp;b=2\">Moved Permanently</a>.\n\n"},
        {"GET", "/x/../it's", "text/html; charset=utf-8", "<a href=\"/it&#39;s\">Moved Permanently</a>.\n\n"},
    };
    Routes routes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        RecordingWriter w = routes.serve(makeRequest(c.method, c.target));
        EXPECT_EQ(w.status(), 301);
        // Comparing the value alone could not tell a missing header from an empty one, so presence
        // is checked separately.
        EXPECT_EQ(w.headers().has("Content-Type"), !c.contentType.empty());
        EXPECT_EQ(w.get("Content-Type"), c.contentType);
        EXPECT_EQ(w.body, c.body);
        // Guards against a redirect that sets its status more than once.
        EXPECT_EQ(w.extraStatusCalls, 0);
    }
}

// Sends each byte value behind a "/x/../" prefix, which forces a cleaning redirect, so the byte
// comes back in Location. With "?" the path "/x/../?" cleans to "/?", and that question mark must
// come out escaped, or it would start a query.
TEST(Mux, CleaningRedirectWritesEveryByteByTheUrlPathRule) {
    Routes routes;
    for (int b = 0; b < 256; ++b) {
        // A slash would add an empty segment and a dot would form a dot segment, so neither would
        // survive as a plain byte.
        if (b == '/' || b == '.') continue;  // these change what cleaning does
        // The count-and-character constructor keeps a zero byte, which a C string would lose.
        std::string byte(1, static_cast<char>(b));
        http::Request r;
        r.method = "GET";
        r.path = "/x/../" + byte;
        // Built from the path by the URL path rule, so rawPath can stay empty, just as makeRequest
        // would leave it.
        r.target = http::escapePath(r.path);
        SCOPED_TRACE(r.target);
        RecordingWriter w = routes.serve(r);
        EXPECT_EQ(w.status(), 301);
        EXPECT_EQ(w.get("Location"), "/" + http::escapePath(byte));
    }
}

// The target "*" has an empty path, so not even the "/" pattern may claim it. An HTTP/1.1 client
// is told that the connection closes; for HTTP/1.0, where closing is the default, no Connection
// header is sent.
TEST(Mux, AsteriskTargetIsRefusedWithoutBody) {
    struct Case {
        std::string method;
        int protoMinor;
        std::string connection;
    };
    const std::vector<Case> cases = {
        {"GET", 1, "close"},
        {"POST", 1, "close"},
        {"GET", 0, ""},
    };
    Routes routes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " HTTP/1." + std::to_string(c.protoMinor));
        RecordingWriter w = routes.serve(makeRequest(c.method, "*", c.protoMinor));
        EXPECT_EQ(routes.ran, "");
        EXPECT_EQ(w.status(), 400);
        EXPECT_EQ(w.get("Connection"), c.connection);
        EXPECT_EQ(w.headers().has("Connection"), !c.connection.empty());
        EXPECT_EQ(w.body, "");
        EXPECT_FALSE(w.headers().has("Content-Type"));
    }
}

// The longest pattern is registered first and the shortest last, with the other two out of order
// between them, so neither "first wins" nor "last wins" would pass.
TEST(Mux, MostSegmentsWinsWhateverTheRegistrationOrder) {
    server::Mux mux;
    std::string ran;
    auto record = [&ran](std::string name) {
        // The name is copied into the handler while the result is written through a reference, so
        // ran has to outlive the mux's last request.
        return [&ran, name](http::ResponseWriter&, http::Request&) { ran = name; };
    };
    mux.handle("/a/b/c/", record("abc"));
    mux.handle("/a/", record("a"));
    mux.handle("/a/b", record("ab"));
    mux.handle("/", record("root"));
    // "/a/b" is an exact pattern, so "/a/b/" falls back to "/a/". Segments compare whole, so
    // "/a/bc" does not match "/a/b" either.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/c/d", "abc"}, {"/a/b/c/", "abc"}, {"/a/b", "ab"}, {"/a/b/", "a"},
        {"/a/bc", "a"},      {"/a/", "a"},       {"/b", "root"},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        ran.clear();
        RecordingWriter w;
        http::Request r = makeRequest("GET", target);
        mux.serve(w, r);
        EXPECT_EQ(ran, expected);
    }
}

// The second registration must neither fail nor leave the first handler in charge.
TEST(Mux, RegisteringAPatternAgainReplacesItsHandler) {
    server::Mux mux;
    std::string ran;
    mux.handle("/x", [&ran](http::ResponseWriter&, http::Request&) { ran = "first"; });
    mux.handle("/x", [&ran](http::ResponseWriter&, http::Request&) { ran = "second"; });
    RecordingWriter w;
    http::Request r = makeRequest("GET", "/x");
    mux.serve(w, r);
    EXPECT_EQ(ran, "second");
}

// With no "/" pattern there is nothing to fall back on. "/api/" is included because a pattern
// without a trailing slash neither claims that path nor redirects it to "/api".
TEST(Mux, AnswersNotFoundWhenNoPatternClaimsThePath) {
    server::Mux mux;
    mux.handle("/api", [](http::ResponseWriter& w, http::Request&) { w.write("api"); });
    for (std::string target : {"/", "/apix", "/api/"}) {
        SCOPED_TRACE(target);
        RecordingWriter w;
        http::Request r = makeRequest("GET", target);
        mux.serve(w, r);
        EXPECT_EQ(w.status(), 404);
        EXPECT_EQ(w.body, "404 page not found\n");
        EXPECT_EQ(w.get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(w.get("X-Content-Type-Options"), "nosniff");
    }
}

}  // namespace
