// File: handler.h
//
// A handler answers one request through its response writer. Handlers are
// plain synchronous functions; they run on the connection's coroutine, so a
// write that must wait for the socket suspends only that connection.
#pragma once

#include <functional>

#include "http/request.h"
#include "http/response_writer.h"

namespace http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace http
