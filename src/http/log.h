// File: log.h
//
// The process logger: each line gets the local date and time prefix
// "YYYY/MM/DD HH:MM:SS " and one newline, and goes to standard error in a
// single write(2), so lines from different threads never interleave.
#pragma once

#include <string_view>

namespace http {

// Writes `line` (without its newline) to standard error.
void logLine(std::string_view line);

}  // namespace http
