// File: file_server.h
//
// Static files over a directory. (placeholder until it lands)
#pragma once

#include <string>

#include "http/handler.h"

namespace http {

// Serves the tree under `root` (a path relative to the working directory).
Handler fileServer(std::string root);

// Strips `prefix` from the request path before calling `next`; 404 when the
// path does not start with it.
Handler stripPrefix(std::string prefix, Handler next);

}  // namespace http
