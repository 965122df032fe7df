// File: request_parser.h
//
// The HTTP/1.1 request head: finding where it ends in the bytes read so far,
// parsing it into a Request, and the exact refusal bytes for each way a head
// can be wrong. Pure functions over buffers, no sockets.
//
// A head is the request line, the header lines and the blank line that ends
// them (RFC 9112 §2.1). Lines may end in CRLF or in a bare LF (RFC 9112 §2.2).
//
//   size_t end = findHeadEnd(buf, 0);            // npos: read more
//   HeadError e = parseHead(buf.substr(0, end), req, info);
//   if (e != HeadError::None) send(refusalResponse(e)), close;
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request.h"

namespace http {

// Largest request head accepted: 1 MiB + 4 KiB of bytes for the request line
// and headers, blank line included.
inline constexpr size_t kMaxHeadBytes = (1 << 20) + 4096;

// Why a head was refused. Each value maps to one fixed answer (refusalResponse).
enum class HeadError {
    None,
    HeadTooLarge,                // 431: the head is longer than kMaxHeadBytes
    Malformed,                   // plain 400: request line, target, header line, Host count or Content-Length
    UnsupportedVersion,          // 505: a well-formed version that is not HTTP/1.x
    MissingHost,                 // 400: HTTP/1.1 without Host (CONNECT excepted)
    MalformedHost,               // 400: one Host value holding a byte no host can contain
    InvalidHeaderName,           // 400: an empty name, or one that is not a token
    InvalidHeaderValue,          // 400: a value holding a control byte other than tab
    UnsupportedTransferEncoding, // 501: HTTP/1.1 Transfer-Encoding other than exactly "chunked"
};

// Facts about the request that framing and keep-alive need, beyond Request.
struct HeadInfo {
    int64_t contentLength = -1;       // body length in bytes; -1 when absent or dropped for chunked
    bool chunked = false;             // Transfer-Encoding: chunked on HTTP/1.1 or later
    bool expectContinue = false;      // Expect: 100-continue (any letter case), and no other expectation
    bool badExpect = false;           // an Expect value other than 100-continue: answer 417
    bool connectionClose = false;     // the token "close" in Connection (any case)
    bool connectionKeepAlive = false; // the token "keep-alive" in Connection (any case)
    bool h2Preface = false;           // "PRI * HTTP/2.0": serve it, then close
    bool asterisk = false;            // the target is "*"
};

// Position just past the blank line that ends the first head in `buf`, or
// npos when `buf` holds no complete head yet. The search looks at line ends
// at positions >= `from` only; after npos, the caller may resume with `from`
// = the size of the buffer just searched, so a head arriving byte by byte
// costs linear time overall. A buffer starting with an empty line ends at
// once (that head has an empty request line and is refused by parseHead).
// Never checks the size limit: a caller with kMaxHeadBytes buffered and no
// end has a head that is too large.
size_t findHeadEnd(std::string_view buf, size_t from);

// Parses one complete head, as delimited by findHeadEnd, into `req` (method,
// target, path, rawPath, rawQuery, host, protoMajor/Minor, header without
// Host; remoteAddr and body are left untouched) and `info` (reset first).
// Returns the first refusal in this order, or None:
//   HeadTooLarge when head.size() > kMaxHeadBytes;
//   Malformed for what cannot be parsed: the request line, the method, the
//     version, the target (see the table in request_parser.cpp), a header
//     line (no colon, or obs-fold), or a head not ending in its blank line;
//   UnsupportedVersion, unless it is the HTTP/2 preface ("PRI * HTTP/2.0");
//   MissingHost (HTTP/1.1 and later 1.x, not CONNECT), Malformed for more
//     than one Host, MalformedHost;
//   InvalidHeaderName, InvalidHeaderValue;
//   UnsupportedTransferEncoding (HTTP/1.1 and later only; ignored on 1.0);
//   Malformed for an invalid or conflicting Content-Length, unless chunked,
//     in which case the length is dropped from `info` and the header map
//     (RFC 9112 §6.3).
// On failure `req` and `info` hold whatever was parsed so far.
HeadError parseHead(std::string_view head, Request& req, HeadInfo& info);

// The exact bytes to write to the socket for a refusal: status line, headers
// Content-Type "text/plain; charset=utf-8" and Connection "close", a blank
// line and a short body without a trailing newline. "" for None.
std::string_view refusalResponse(HeadError e);

} // namespace http
