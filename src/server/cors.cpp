/*
 * Wraps a handler in a closure that owns it and puts the cross-origin headers on API responses
 * before passing requests on.
 */
#include "server/cors.h"

#include <string_view>
#include <utility>

namespace server {

http::Handler corsMiddleware(http::Handler next) {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
        if (std::string_view(r.path).starts_with("/api/")) {
            http::Headers& h = w.header();
            // Set before writeHeader or next runs, since headers must be in place when the
            // response starts.
            h.set("Access-Control-Allow-Origin", "*");
            h.set("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
            h.set("Access-Control-Allow-Headers", "Content-Type");
            // preflight: answered here, whether or not a route exists
            if (r.method == "OPTIONS") {
                w.writeHeader(204);
                return;
            }
        }
        next(w, r);
    };
}

}  // namespace server
