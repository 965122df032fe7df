// File: conditional.h
//
// Conditional requests (RFC 9110 §13) as the static file server answers
// them. The server sends no entity tags, so no tag a client lists ever
// matches; only "*" and dates count. Every date comparison uses the
// modification time truncated to whole seconds.
#pragma once

#include <ctime>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace http {

// A file's modification time.
struct ModTime {
    std::time_t seconds = 0; // whole seconds since the epoch (truncated)
    long nanos = 0;          // 0..999999999

    // The zero time: 0001-01-01 00:00:00 UTC.
    static constexpr std::time_t kZeroSeconds = -62135596800;
    bool isZero() const { return seconds == kZeroSeconds && nanos == 0; }
    // False for the zero time and for exactly the Unix epoch: such a time is
    // treated as missing (no Last-Modified, date conditions ignored).
    bool known() const { return !isZero() && !(seconds == 0 && nanos == 0); }
};

// What the conditional check decided.
struct ConditionalResult {
    bool answered = false;  // a 304 or 412 was sent; the request is done
    std::string_view range; // the Range value to apply ("" for none); a view into the request
};

// Applies, in order: If-Match (passes only with "*"), If-Unmodified-Since,
// If-None-Match ("*" gives 304 for GET and HEAD, 412 otherwise; any other
// list never matches and disables If-Modified-Since), If-Modified-Since
// (GET and HEAD only), then If-Range, which keeps the Range value only when
// it is a date equal to the modification time. Each header is read as its
// first value; a date that does not parse counts as absent. A 412 carries
// the headers already set and no body.
ConditionalResult checkConditions(ResponseWriter& w, const Request& req, const ModTime& mod);

// The If-Modified-Since rule alone: true when the method is GET or HEAD, the
// header holds a date, the time is known and not after that date.
bool notModifiedSince(const Request& req, const ModTime& mod);

// Removes Content-Type, Content-Length and Content-Encoding, keeps the rest
// (Last-Modified among them), and sends 304 with no body.
void writeNotModified(ResponseWriter& w);

// True when the entity-tag list `list` (RFC 9110 §8.8.3) holds "*". The scan
// stops at the first malformed member.
bool etagListHasStar(std::string_view list);

} // namespace http
