#include "server/router.h"

#include "http/responses.h"

namespace server {

void Mux::handle(std::string pattern, http::Handler handler) { routes_.emplace_back(std::move(pattern), std::move(handler)); }

void Mux::serve(http::ResponseWriter& w, http::Request& r) const {
    const http::Handler* best = nullptr;
    size_t bestLen = 0;
    for (const auto& [p, h] : routes_) {
        bool match = p.back() == '/' ? r.path.compare(0, p.size(), p) == 0 : r.path == p;
        if (match && p.size() >= bestLen) { best = &h; bestLen = p.size(); }
    }
    if (!best) return http::notFound(w);
    (*best)(w, r);
}

}  // namespace server
