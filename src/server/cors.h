// File: cors.h
//
// The cross-origin wrapper around the router. Requests whose decoded path
// begins with "/api/" get three Access-Control-Allow-* headers allowing any
// origin; a preflight (method "OPTIONS") there is answered 204 at once and
// never reaches the router. Every other request passes through untouched.
// The request's Origin and preflight headers are never read.
#pragma once

#include "http/handler.h"

namespace server {

// Returns a handler that, for paths under "/api/" (a byte-for-byte prefix
// test on the decoded path, before any cleaning; "/api" itself is not under
// it), sets Access-Control-Allow-Origin "*", Access-Control-Allow-Methods
// "GET,POST,PUT,DELETE,OPTIONS" and Access-Control-Allow-Headers
// "Content-Type", replacing any earlier values, and then answers OPTIONS
// with 204 and no body; every other request goes to `next` with the same
// writer and request, the headers already in place for whatever it answers.
http::Handler corsMiddleware(http::Handler next);

}  // namespace server
