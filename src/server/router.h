// File: router.h
//
// The pattern router. (placeholder until the router lands)
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/handler.h"

namespace server {

class Mux {
  public:
    // Registers `handler` for `pattern` (exact, or a subtree when it ends in "/").
    void handle(std::string pattern, http::Handler handler);
    // Dispatches one request.
    void serve(http::ResponseWriter& w, http::Request& r) const;

  private:
    std::vector<std::pair<std::string, http::Handler>> routes_;
};

}  // namespace server
