// File: pages.h
//
// The home page, rendered on every request from api/artists.json through
// templates/index.html.
#pragma once

#include "http/request.h"
#include "http/response_writer.h"

namespace server {

void homeHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace server
