// File: cors.h
//
// The cross-origin wrapper. (placeholder until it lands)
#pragma once

#include "http/handler.h"

namespace server {

http::Handler corsMiddleware(http::Handler next);

}  // namespace server
