// File: pages.h
//
// The home page, rendered on every request from api/artists.json through
// templates/index.html.
#pragma once

#include <span>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "server/artist.h"
#include "tmpl/expr.h"
#include "tmpl/render.h"
#include "tmpl/template.h"

namespace server {

void homeHandler(http::ResponseWriter& w, http::Request& r);

// The name the page's template sees the records under, and the names of
// each record's fields, in the order of its JSON form.
inline constexpr std::string_view kHomeGlobal = "artists";
std::span<const std::string_view> artistTemplateFields();

// Renders `page`, which the escaping analysis has accepted, with `artists`
// bound to the name `artists`, into `sink`.
tmpl::RenderStatus renderArtists(const tmpl::Template& page, const ArtistViews& artists, tmpl::Sink& sink);

}  // namespace server
