// File: http_date.h
//
// HTTP dates (RFC 9110 §5.6.7). Formatting always gives IMF-fixdate in GMT.
// Parsing accepts the three forms a recipient must read: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form
// ("Sun Nov  6 08:49:37 1994"). HTTP dates are case-sensitive; the parser
// takes exactly the grammar, with no surrounding whitespace.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since the epoch.
std::string formatHttpDate(std::time_t t);

// Writes the 29 bytes of IMF-fixdate into `out` (no terminator).
void formatHttpDate(std::time_t t, char out[29]);

// Seconds since the epoch for an HTTP date in any of the three forms, or
// nullopt when `s` is not one. Fields out of range (day 31 of a 30-day
// month, hour 24, second 60) are refused; the day name must be a valid
// name but is not checked against the date. A two-digit RFC 850 year that
// would lie more than 50 years after the current year names the most recent
// past year with those digits (RFC 9110 §5.6.7).
std::optional<std::time_t> parseHttpDate(std::string_view s);

// As above, with the current time given, for the RFC 850 year rule.
std::optional<std::time_t> parseHttpDate(std::string_view s, std::time_t now);

} // namespace http
