// File: limited_body.h
//
// A request body read through a cap on its size in decoded bytes (after
// any chunked framing is taken off). A body whose framing declares more
// than the cap is refused before any byte of it is read; one found to be
// longer while it is read (chunked) is refused as soon as the byte after
// the cap arrives, after handing out exactly the cap. So a handler that
// keeps what it reads never holds more than the cap, and a client that
// sends without end gets no further than the cap and one byte.
//
//   http::LimitedBody body(*req.body, kMaxBodyBytes);
//   ... read from body ...; on -1, body.tooLarge() tells why.
#pragma once

#include <cstdint>

#include "http/request.h"

namespace http {

class LimitedBody : public BodyReader {
  public:
    // `body` must outlive this reader; `limit` >= 0.
    LimitedBody(BodyReader& body, int64_t limit);

    // As BodyReader::read; also -1 once the body is known to be longer than
    // the limit, and from then on.
    long read(char* buf, size_t n) override;
    int64_t remaining() const override { return body_.remaining(); }

    // True once the body is known to be longer than the limit: at once for
    // a declared length, else when a read finds a byte past the limit.
    bool tooLarge() const { return tooLarge_; }

  private:
    BodyReader& body_;
    int64_t room_;  // bytes that may still be handed out
    bool tooLarge_;
};

}  // namespace http
