// File: router.h
//
// The pattern router. Routes are registered once, before serving; each
// request then goes to the one route whose pattern claims its path, or is
// answered by the router itself when its path is not canonical.
//
// Patterns begin with "/". One that ends in "/" is a subtree pattern and
// claims its own path and every path below it ("/" claims every path); any
// other is exact and claims only its own path. Matching compares whole
// segments of the request's escaped path, each percent-decoded on its own, so
// "/api/%61rtists" is "/api/artists" while "/api%2Fartists" is one segment.
// Of the patterns that claim a path, the one with the most segments wins.
//
//   Mux mux;
//   mux.handle("/", homeHandler);
//   mux.handle("/static/", staticFiles);
//   mux.serve(w, req);  // "/static" redirects to "/static/"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace server {

class Mux {
  public:
    // Registers `handler` for `pattern`, which must begin with "/" and hold no
    // empty, "." or ".." segment. Registering a pattern again replaces its
    // handler. Not safe to call while serve() runs.
    void handle(std::string pattern, http::Handler handler);

    // Dispatches one request, in this order:
    //  - target "*": 400 with no body, plus "Connection: close" from HTTP/1.1 on;
    //  - the escaped path is cleaned (not for CONNECT) and matched;
    //  - a path that lacks only the "/" of a subtree pattern's own path, and
    //    that no exact pattern claims, is redirected there (query kept);
    //  - a path that cleaning changed is redirected to its cleaned form
    //    (query kept), so one request gets at most one redirect;
    //  - otherwise the matched handler runs with `w` and `r` unchanged;
    //    with no match at all the answer is 404 "404 page not found".
    // Safe to call from many threads at once: the route table is only read,
    // and registration happens before serving starts, so no lock is taken.
    void serve(http::ResponseWriter& w, http::Request& r) const;

  private:
    // One pattern segment and the routes whose patterns end there.
    struct Node {
        std::string segment;          // as written in the pattern, compared byte for byte
        http::Handler exact;          // the exact pattern ending at this node, if any
        http::Handler subtree;        // the subtree pattern ending at this node, if any
        std::vector<Node> children;
    };

    // What the route table says about one (cleaned) path.
    struct Match {
        const http::Handler* handler = nullptr;  // most segments wins; null when nothing claims the path
        bool exact = false;                      // an exact pattern claims the path
        bool slashOwnPath = false;               // path + "/" is a subtree pattern's own path
    };

    Match match(std::string_view path) const;

    Node root_;  // the pattern "/" has no segment: its subtree handler is root_.subtree
};

}  // namespace server
