// File: api.h
//
// The JSON API: the index on /api, the collection /api/artists and the items
// under /api/artists/. Every answer but the 204s is one JSON value and a
// newline, with Content-Type "application/json; charset=utf-8".
//
// The bodies of POST and PUT are read up to 1 MiB (decoded). A longer one,
// declared or found while reading, gets 413 {"error":"request body too
// large"} and closes the connection; at most 1 MiB of it is ever held.
#pragma once

#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace server {

// Sets the JSON content type, sends `status` and writes {"error":msg}.
void writeJSONError(http::ResponseWriter& w, int status, std::string_view msg);

// Any method: 200 {"artists":"/api/artists","base":"/api"}.
void apiInfoHandler(http::ResponseWriter& w, http::Request& r);

// GET lists (optionally filtered by ?name=), POST creates.
void artistsCollectionHandler(http::ResponseWriter& w, http::Request& r);

// GET, PUT and DELETE on /api/artists/{id}.
void artistsItemHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace server
