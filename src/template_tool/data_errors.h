// File: data_errors.h
//
// Why the home page would refuse a data file, and where: the verdict is the
// service's own decoder's (server::decodeArtistViews); this only finds the
// place, with the JSON reader and the record decoder the service uses.
#pragma once

#include <string_view>

#include "tmpl/diagnostics.h"

namespace template_tool {

// For `data`, which server::decodeArtistViews refuses: the first place
// that makes it refuse, with what is wrong there. A place it cannot pin
// down is reported at the start of the file.
tmpl::Diagnostic explainDataRefusal(std::string_view data);

} // namespace template_tool
