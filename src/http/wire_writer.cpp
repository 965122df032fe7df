/*
 * Turns a handler's status, headers and body bytes into an HTTP/1.x answer on the connection.
 * start() resets the state for a request, the first final status freezes the handler's headers,
 * and body bytes are held back until they outgrow the buffer or finish() is called. commit() then
 * picks the framing, sniffs a type, decides whether the connection stays open and sends the head
 * with the held bytes. Later writes go straight out, and finish() closes the body and reports
 * whether the connection can take another request.
 */
#include "http/wire_writer.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "http/ascii.h"
#include "http/http_date.h"
#include "http/log.h"
#include "http/responses.h"
#include "http/sniff.h"

namespace http {
namespace {

constexpr size_t kSniffLen = 512;

// The current IMF-fixdate, formatted at most once a second per thread.
std::string_view currentDate() {
    // Each thread has its own buffer, so no lock is needed, but the returned view changes when a
    // later call on that thread formats a new second.
    thread_local std::time_t last = -1;
    thread_local char buf[29];
    std::time_t now = std::time(nullptr);
    if (now != last) {
        formatHttpDate(now, buf);
        last = now;
    }
    return {buf, 29};
}

// Compares whole comma-separated elements without regard to case: "close" is found in "keep-alive,
// Close" but not in "closed".
bool hasToken(std::string_view list, std::string_view token) {
    size_t i = 0;
    while (i <= list.size()) {
        size_t j = list.find(',', i);
        if (j == std::string_view::npos) j = list.size();
        std::string_view t = list.substr(i, j - i);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (equalsIgnoreCase(t, token)) return true;
        i = j + 1;
    }
    return false;
}

bool parseLength(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    // from_chars accepts a leading minus for a signed type, so the digits are checked first; a
    // number too large for int64_t fails through r.ec.
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

void appendStatusLine(std::string& out, bool http11, int status) {
    out.append(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    char num[8];
    auto r = std::to_chars(num, num + sizeof num, status);
    out.append(num, r.ptr);
    out.push_back(' ');
    out.append(statusText(status));
    out.append("\r\n");
}

void appendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\r' || value.front() == '\n'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    out.append(name);
    out.append(": ");
    size_t start = out.size();
    // Line breaks left inside the value become spaces, so a value cannot end its line and begin
    // another header: "a\r\nb" is written as "a", two spaces and "b".
    out.append(value);
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    out.append("\r\n");
}

void appendSortedHeaders(std::string& out, const std::vector<const HeaderField*>& fields) {
    for (const HeaderField* f : fields) {
        if (!isToken(f->name)) continue;
        appendHeaderLine(out, f->name, f->value);
    }
}

// Fills `v` with the fields of `h` in byte order of their names, values of
// one name in the order they were added.
void sortFields(const Headers& h, std::vector<const HeaderField*>& v) {
    v.clear();
    for (const auto& f : h.fields()) v.push_back(&f);
    // The sort must be stable to keep repeated names in order. The pointers refer to the fields of
    // `h`, so the list has to be used before `h` changes.
    std::stable_sort(v.begin(), v.end(), [](const HeaderField* a, const HeaderField* b) { return a->name < b->name; });
}

void appendHex(std::string& out, size_t n) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, n, 16);
    out.append(buf, r.ptr);
}

}  // namespace

// Has to run before each answer, since the other methods rely on these values: status_ 0 means no
// final status yet, and declaredLength_ -1 means the handler gave no usable length.
void WireWriter::start(WireBody& body, const RequestFacts& facts) {
    body_ = &body;
    facts_ = facts;
    headers_.clear();
    status_ = 0;
    committed_ = chunked_ = closeAfter_ = failed_ = ended_ = lastWritten_ = false;
    handlerHead_.clear();
    declaredLength_ = -1;
    hasDate_ = hasType_ = hasEncoding_ = hasTransferEncoding_ = hasConnection_ = handlerClose_ = false;
    buf_.clear();
    bodySent_ = 0;
}

void WireWriter::writeHeader(int status, CallSite caller) {
    if (status_ != 0) {
        logLine(std::string("http: superfluous writeHeader call from ") + caller.function + " (" + caller.file + ":" +
                std::to_string(caller.line) + ")");
        return;
    }
    if (status < 100 || status > 999) throw std::invalid_argument("invalid writeHeader code " + std::to_string(status));
    // An interim status leaves status_ at 0, so a final one can still follow; 101 is itself final
    // and goes on to fixStatus().
    if (status >= 100 && status <= 199 && status != 101) {
        sendInterim(status);
        return;
    }
    fixStatus(status);
}

void WireWriter::sendInterim(int status) {
    if (committed_ || failed_) return;
    std::string out;
    appendStatusLine(out, facts_.http11, status);
    // headers_ is not cleared afterwards, so these fields go out again with the final head unless
    // the handler removes them.
    sortFields(headers_, sorted_);
    appendSortedHeaders(out, sorted_);
    out.append("\r\n");
    if (!io_->writeAll(out.data(), out.size())) failed_ = true;
}

// Serialises the handler's headers into handlerHead_ and records which ones are present. Changes
// to headers_ after this point do not reach the final head.
void WireWriter::fixStatus(int status) {
    status_ = status;
    const bool allowed = bodyAllowed();
    if (!allowed) {
        headers_.del("Content-Length");
        headers_.del("Transfer-Encoding");
        if (status == 304) headers_.del("Content-Type");
    }
    if (const std::string* cl = headers_.find("Content-Length")) {
        int64_t n;
        std::string_view te = headers_.get("Transfer-Encoding");
        if (!parseLength(*cl, n)) {
            logLine("http: invalid Content-Length of \"" + *cl + "\"");
            // Without a usable length declaredLength_ stays -1, and chooseFraming() picks the
            // framing as if none had been given.
            headers_.del("Content-Length");
        } else if (headers_.has("Transfer-Encoding") && te != "identity") {
            logLine("http: writeHeader called with both Transfer-Encoding of \"" + std::string(te) +
                    "\" and a Content-Length of " + *cl);
            headers_.del("Content-Length");
        } else {
            declaredLength_ = n;
        }
    }
    hasDate_ = headers_.has("Date");
    hasType_ = headers_.has("Content-Type");
    hasEncoding_ = headers_.has("Content-Encoding");
    hasTransferEncoding_ = headers_.has("Transfer-Encoding");
    if (const std::string* c = headers_.find("Connection")) {
        hasConnection_ = true;
        for (std::string_view v : headers_.values("Connection"))
            if (hasToken(v, "close")) handlerClose_ = true;
        (void)c;
    }
    handlerHead_.clear();
    if (headers_.fields().size() == 1) {
        const HeaderField& f = headers_.fields()[0];
        if (isToken(f.name)) appendHeaderLine(handlerHead_, f.name, f.value);
    } else if (!headers_.empty()) {
        sortFields(headers_, sorted_);
        appendSortedHeaders(handlerHead_, sorted_);
    }
}

// Runs before the head is written, because the result decides its Connection line. It also stores
// the decision in closeAfter_, which finish() reads and may still turn to true.
bool WireWriter::decideKeepAlive(bool final, bool knownLength) {
    bool close = closeAfter_ || facts_.clientClose || handlerClose_ || *serverStopping_;
    // An HTTP/1.0 client must have asked to keep the connection and must be able to tell where the
    // body ends; without a length only closing marks the end.
    if (!facts_.http11 && (!facts_.clientKeepAlive || !knownLength)) close = true;
    if (!close && !body_->done()) {
        if (facts_.expectContinue || body_->failed()) {
            close = true;
        } else if (final && body_->remaining() < 0) {
            // A chunked body's size is unknown until it is read.
            close = !body_->drain(kMaxDrainBytes);
        } else {
            // A known rest is dropped after the answer, so a client that
            // declared more than it sends is not kept waiting for it.
            int64_t rem = body_->remaining();
            // A chunked request body has a remaining() of -1, so an answer committed before the
            // handler is finished closes the connection if that body is still unread.
            close = rem < 0 || rem > kMaxDrainBytes;
        }
    }
    // Checked again because drain() above may have failed, and a body that failed leaves the
    // connection at an unknown position.
    if (body_->failed()) close = true;
    closeAfter_ = close;
    return !close;
}

// Five bytes written before finish() get "Content-Length: 5". On HTTP/1.1 a body that outgrows the
// buffer without a declared length is chunked; on HTTP/1.0 it has no known length, which makes
// decideKeepAlive() close.
inline WireWriter::Framing WireWriter::chooseFraming(bool final) const {
    Framing f;
    if (!bodyAllowed()) return f;  // no framing at all
    if (facts_.head) {
        // With nothing buffered no length is added, as a zero would claim that the matching GET
        // has an empty body.
        if (final && declaredLength_ < 0 && !hasTransferEncoding_ && !buf_.empty())
            f.addedLength = static_cast<int64_t>(buf_.size());
    } else if (declaredLength_ >= 0) {
        // the handler's own length goes out among its headers
    } else if (final && !hasTransferEncoding_) {
        f.addedLength = static_cast<int64_t>(buf_.size());
    } else if (facts_.http11 && !hasTransferEncoding_) {
        f.chunked = true;
    } else {
        f.knownLength = false;
    }
    return f;
}

inline std::string_view WireWriter::sniffedType(std::string_view more) const {
    if (hasType_ || hasEncoding_ || hasTransferEncoding_ || !bodyAllowed() || (buf_.empty() && more.empty())) return {};
    if (buf_.size() >= kSniffLen || more.empty()) return sniffContentType(buf_);
    if (buf_.empty()) return sniffContentType(more);
    // Sniffing should see the same prefix however the handler split its writes: with 500 bytes
    // held, 12 more are taken from `more`. The result is a constant, so it may outlive `joined`.
    std::string joined = buf_;
    joined.append(more.substr(0, kSniffLen - buf_.size()));
    return sniffContentType(joined);
}

inline void WireWriter::appendHead(std::string& out, const Framing& framing, std::string_view type, bool keep) const {
    out.reserve(256 + handlerHead_.size());
    appendStatusLine(out, facts_.http11, status_);
    out.append(handlerHead_);
    if (!hasDate_) {
        out.append("Date: ");
        out.append(currentDate());
        out.append("\r\n");
    }
    if (framing.addedLength >= 0) {
        out.append("Content-Length: ");
        out.append(std::to_string(framing.addedLength));
        out.append("\r\n");
    }
    if (!type.empty()) {
        out.append("Content-Type: ");
        out.append(type);
        out.append("\r\n");
    }
    // HTTP/1.1 connections persist by default, so closing is announced; HTTP/1.0 ones close by
    // default, so keeping is. A "close" from the handler is already in handlerHead_.
    if (!keep && facts_.http11 && !handlerClose_) out.append("Connection: close\r\n");
    if (keep && !facts_.http11 && !hasConnection_) out.append("Connection: keep-alive\r\n");
    if (framing.chunked) out.append("Transfer-Encoding: chunked\r\n");
    out.append("\r\n");
}

bool WireWriter::commit(bool final, std::string_view more, bool fileFollows, bool last) {
    committed_ = true;
    // The order matters: decideKeepAlive() needs the framing's knownLength, appendHead() needs all
    // three results, and sniffedType() must see buf_ before it is cleared.
    const Framing framing = chooseFraming(final);
    chunked_ = framing.chunked;
    const std::string_view type = sniffedType(more);
    const bool keep = decideKeepAlive(final, framing.knownLength);
    out_.clear();
    appendHead(out_, framing, type, keep);

    // a head alone: no body may follow, or HEAD's body was only sniffed from
    if (facts_.head || !bodyAllowed()) {
        buf_.clear();
        if (!io_->writeAll(out_.data(), out_.size())) failed_ = true;
        return !failed_;
    }
    // the head, the held-back bytes and `more` in one write, chunk-framed
    // when chunked
    size_t bodyLen = buf_.size() + more.size();
    // The held bytes and `more` form one chunk: 3 held and 20 new give the size line "17",
    // hexadecimal for 23. An empty body gets no chunk here, because a chunk of size zero would end
    // it.
    if (chunked_ && bodyLen > 0) {
        appendHex(out_, bodyLen);
        out_.append("\r\n");
    }
    ended_ = chunked_ && last;
    iovec iov[5] = {{out_.data(), out_.size()},
                    {buf_.data(), buf_.size()},
                    {const_cast<char*>(more.data()), more.size()},
                    {const_cast<char*>("\r\n"), (chunked_ && bodyLen > 0) ? 2u : 0u},
                    {const_cast<char*>("0\r\n\r\n"), ended_ ? 5u : 0u}};
    if (!io_->writeAll(iov, 5, fileFollows)) failed_ = true;
    bodySent_ += static_cast<int64_t>(bodyLen);
    buf_.clear();
    return !failed_;
}

bool WireWriter::writeBody(const char* p, size_t n, bool last) {
    // In chunked framing a zero-size chunk means the end of the body, so an empty write must send
    // nothing.
    if (n == 0) return true;
    bool ok;
    if (chunked_) {
        char hdr[24];
        // The limit leaves two bytes of hdr free for the line break added below.
        auto r = std::to_chars(hdr, hdr + sizeof hdr - 2, n, 16);
        r.ptr[0] = '\r';
        r.ptr[1] = '\n';
        ended_ = last;
        iovec iov[4] = {{hdr, static_cast<size_t>(r.ptr + 2 - hdr)},
                        {const_cast<char*>(p), n},
                        {const_cast<char*>("\r\n"), 2},
                        {const_cast<char*>("0\r\n\r\n"), last ? 5u : 0u}};
        ok = io_->writeAll(iov, 4);
    } else {
        ok = io_->writeAll(p, n);
    }
    if (!ok) failed_ = true;
    bodySent_ += static_cast<int64_t>(n);
    return ok;
}

bool WireWriter::write(std::string_view data) {
    if (status_ == 0) fixStatus(200);
    if (!bodyAllowed() || failed_ || lastWritten_) return false;
    bool refused = false;
    if (declaredLength_ >= 0 && !facts_.head) {
        // With 10 bytes declared, 4 sent and 3 held, room is 3; a write of 5 passes on its first 3
        // bytes and returns false.
        int64_t room = declaredLength_ - bodySent_ - static_cast<int64_t>(buf_.size());
        if (static_cast<int64_t>(data.size()) > room) {
            data = data.substr(0, static_cast<size_t>(std::max<int64_t>(room, 0)));
            refused = true;
        }
    }
    if (facts_.head) {
        if (!committed_) {
            if (buf_.size() + data.size() <= kBodyBufferSize) buf_.append(data);
            else return commit(false, data);  // sniffed from, never sent
        }
        // Once the head is out, further HEAD bytes are accepted and dropped, so a handler can run
        // as it would for GET.
        return true;
    }
    if (!committed_) {
        // Holding back a short body lets finish() send it with a Content-Length in the same write
        // as the head.
        if (buf_.size() + data.size() <= kBodyBufferSize) {
            buf_.append(data);
            return !refused;
        }
        return commit(false, data) && !refused;
    }
    return writeBody(data.data(), data.size()) && !refused;
}

bool WireWriter::writeLast(std::string_view data) {
    if (status_ == 0) fixStatus(200);
    // Only a chunked body gains: its end can go out with these bytes. Every
    // other case, and any check that refuses the bytes, is write()'s.
    if (lastWritten_) return false;
    if (data.empty() || facts_.head || !bodyAllowed() || failed_ || declaredLength_ >= 0 ||
        (committed_ && !chunked_) || (!committed_ && buf_.size() + data.size() <= kBodyBufferSize)) {
        // write() refuses once lastWritten_ is set, so the flag is raised after the call.
        bool ok = write(data);
        lastWritten_ = true;
        return ok;
    }
    lastWritten_ = true;
    return committed_ ? writeBody(data.data(), data.size(), true) : commit(false, data, false, true);
}

bool WireWriter::sendFile(int fd, int64_t offset, int64_t length) {
    if (status_ == 0) fixStatus(200);
    if (!bodyAllowed() || failed_ || lastWritten_) return false;
    if (length <= 0) return true;
    // A file that does not fit is refused whole, whereas write() sends the part that fits.
    if (declaredLength_ >= 0 && bodySent_ + static_cast<int64_t>(buf_.size()) + length > declaredLength_) return false;
    if (facts_.head) {
        // Committing as not final keeps a Content-Length from being added, since the held bytes
        // alone would not count the file.
        if (!committed_ && declaredLength_ < 0) return commit(false, {});
        return true;
    }
    // Held bytes go out first, with the head and as a chunk of their own when chunked; the file
    // then follows as a separate chunk.
    if (!committed_ && !commit(false, {}, true)) return false;
    bool ok;
    if (chunked_) {
        std::string hdr;
        appendHex(hdr, static_cast<size_t>(length));
        hdr.append("\r\n");
        ok = io_->writeAll(hdr.data(), hdr.size(), true) && io_->sendFile(fd, offset, length) && io_->writeAll("\r\n", 2);
    } else {
        ok = io_->sendFile(fd, offset, length);
    }
    if (!ok) {
        // Part of the file may already be out, so the framing cannot be repaired and later writes
        // are refused.
        failed_ = true;
        return false;
    }
    bodySent_ += length;
    return true;
}

bool WireWriter::finish() {
    if (status_ == 0) fixStatus(200);
    if (!committed_) {
        // Nothing has been sent yet, so the whole body is in buf_ and its size is known.
        commit(true, {});
    } else if (chunked_ && !failed_ && !ended_) {
        if (!io_->writeAll("0\r\n\r\n", 5)) failed_ = true;
    }
    if (declaredLength_ >= 0 && bodyAllowed() && !facts_.head) {
        // The head promised another number of bytes, so on a reused connection the client would
        // take the next answer for the rest of this body. HEAD sends no body and is exempt.
        if (bodySent_ != declaredLength_) closeAfter_ = true;
    }
    // This drops the known rest that decideKeepAlive() left for after the answer; if its end is
    // not reached within the limit, the next request cannot be found and the connection closes.
    if (!closeAfter_ && !body_->done() && !body_->drain(kMaxDrainBytes)) closeAfter_ = true;
    return !closeAfter_ && !failed_ && !io_->writeFailed();
}

}  // namespace http
