// File: responses.h
//
// The three answer forms shared by the router, the pages and the file
// server: the plain-text error, the not-found answer and the redirect.
#pragma once

#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace http {

// Drops Content-Length, sets Content-Type "text/plain; charset=utf-8" and
// X-Content-Type-Options "nosniff", sends `status` and writes `message` and a
// line feed. Other headers already set are sent unchanged.
void error(ResponseWriter& w, std::string_view message, int status);

// error(w, "404 page not found", 404).
void notFound(ResponseWriter& w);

// Redirects to `target` with `status`. A target without scheme or host has
// its path part (before the first "?") cleaned, a trailing "/" kept. GET
// gets an HTML anchor body, GET and HEAD a text/html type, other methods
// neither; a Content-Type the handler set earlier suppresses both.
void redirect(ResponseWriter& w, const Request& req, std::string_view target, int status);

// Standard reason phrase for `status`, "" when there is none.
std::string_view statusText(int status);

}  // namespace http
