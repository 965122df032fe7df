// File: http_date.h
//
// HTTP dates (RFC 9110 §5.6.7). Formatting always gives IMF-fixdate in GMT.
#pragma once

#include <ctime>
#include <string>

namespace http {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since the epoch.
std::string formatHttpDate(std::time_t t);

// Writes the 29 bytes of IMF-fixdate into `out` (no terminator).
void formatHttpDate(std::time_t t, char out[29]);

}  // namespace http
