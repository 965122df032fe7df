// File: wire_writer.h
//
// The response writer handed to handlers on a connection. It fixes the
// status once, holds back the first 2048 body bytes, and frames the
// response when it must: an exact Content-Length when the whole body fits
// the buffer, chunked for longer HTTP/1.1 bodies, unframed (then close) for
// HTTP/1.0. Header lines: the handler's, sorted by name, then the server's
// own in the order Date, Content-Length, Content-Type, Connection,
// Transfer-Encoding.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "http/conn_io.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/wire_body.h"

namespace http {

// Bytes of body held back before the head is committed.
inline constexpr size_t kBodyBufferSize = 2048;
// Unread request body the server reads and drops to keep a connection.
inline constexpr int64_t kMaxDrainBytes = 256 * 1024;

class WireWriter : public ResponseWriter {
  public:
    struct RequestFacts {
        bool head = false;             // method HEAD
        bool http11 = true;            // HTTP/1.1 or later
        bool clientClose = false;      // "close" in the request's Connection
        bool clientKeepAlive = false;  // "keep-alive" in the request's Connection
        bool expectContinue = false;   // asked for 100-continue
    };

    // One writer serves every response of a connection, so its buffers are
    // allocated once; start() readies it for the next response. Once
    // `serverStopping` is true, a response whose head is not sent yet closes
    // its connection and says so.
    WireWriter(ConnIO& io, const bool& serverStopping) : io_(&io), serverStopping_(&serverStopping) {}
    // Moves the writer, with its buffers, to another connection.
    void rebind(ConnIO& io, const bool& serverStopping) {
        io_ = &io;
        serverStopping_ = &serverStopping;
    }
    void start(WireBody& body, const RequestFacts& facts);

    Headers& header() override { return headers_; }
    void writeHeader(int status, CallSite caller = CallSite::current()) override;
    bool write(std::string_view data) override;
    bool writeLast(std::string_view data) override;
    bool sendFile(int fd, int64_t offset, int64_t length) override;

    // Completes the response after the handler returned. Returns true when
    // the connection may serve another request.
    bool finish();
    // True once any byte of the response reached the socket.
    bool committed() const { return committed_; }

  private:
    bool bodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }
    void fixStatus(int status);
    void sendInterim(int status);
    // Writes the head, the held-back bytes and `more` once. `final` means
    // the handler has returned and `buf_` is the whole body; `fileFollows`
    // that a file region is sent right after, so the kernel may hold the
    // head back to send it with the file's first bytes.
    // `last`: `more` ends the body, so a chunked body's end goes with it.
    bool commit(bool final, std::string_view more, bool fileFollows = false, bool last = false);
    // How the body of the response being committed is delimited.
    struct Framing {
        int64_t addedLength = -1;  // Content-Length the server adds, in bytes; -1 for none
        bool chunked = false;      // Transfer-Encoding: chunked is added
        bool knownLength = true;   // the body's end is known without closing the connection
    };
    // `final` as for commit().
    Framing chooseFraming(bool final) const;
    // The Content-Type sniffed from the held-back bytes followed by `more`;
    // "" when the handler named a type or a coding, no body is allowed, or
    // there are no bytes to sniff.
    std::string_view sniffedType(std::string_view more) const;
    // Appends the status line, the handler's header lines and the server's
    // own, and the blank line.
    void appendHead(std::string& out, const Framing& framing, std::string_view type, bool keep) const;
    bool writeBody(const char* p, size_t n, bool last = false);
    bool decideKeepAlive(bool final, bool knownLength);

    ConnIO* io_;
    const bool* serverStopping_;
    WireBody* body_ = nullptr;
    RequestFacts facts_;
    Headers headers_;
    int status_ = 0;
    bool committed_ = false;
    bool chunked_ = false;
    bool closeAfter_ = false;
    bool failed_ = false;
    bool ended_ = false;       // a chunked body's end has been sent
    bool lastWritten_ = false; // writeLast was called: later bytes are refused

    // Facts about the handler's headers, taken when the status is fixed.
    std::string handlerHead_;      // sorted header lines
    int64_t declaredLength_ = -1;  // valid Content-Length set by the handler
    bool hasDate_ = false;
    bool hasType_ = false;
    bool hasEncoding_ = false;
    bool hasTransferEncoding_ = false;
    bool hasConnection_ = false;
    bool handlerClose_ = false;

    std::string buf_;        // held-back body bytes
    int64_t bodySent_ = 0;   // body bytes passed on after the head
    std::string out_;        // scratch for the head
    std::vector<const HeaderField*> sorted_;  // scratch for sorting header lines
};

}  // namespace http
