// libFuzzer driver for the request head parser and the chunked body decoder.
//
// Input: one byte that picks a split point and an output buffer size, then
// the bytes of a connection. The head is searched for incrementally and
// parsed; whatever follows it (or the whole input, when there is no head)
// is decoded as a chunked body, once whole and once in two pieces through a
// small buffer. Every parse and decode must keep the invariants checked
// below, and the piecewise decode must agree with the whole one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/chunked.h"
#include "http/headers.h"
#include "http/request_parser.h"
#include "http/url.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool sameRequest(const http::Request& a, const http::Request& b) {
    if (a.method != b.method || a.target != b.target || a.path != b.path || a.rawPath != b.rawPath || a.rawQuery != b.rawQuery ||
        a.host != b.host || a.protoMajor != b.protoMajor || a.protoMinor != b.protoMinor)
        return false;
    const auto& fa = a.header.fields();
    const auto& fb = b.header.fields();
    if (fa.size() != fb.size()) return false;
    for (size_t i = 0; i < fa.size(); ++i)
        if (fa[i].name != fb[i].name || fa[i].value != fb[i].value) return false;
    return true;
}

void checkAccepted(const http::Request& req, const http::HeadInfo& info) {
    check(http::isToken(req.method));
    check(req.protoMajor == 1 || info.h2Preface);
    // the decoded path is never longer than the target it came from
    check(req.path.size() <= req.target.size());
    for (unsigned char c : req.target)
        check(!isControl(c) && c != '\t' && c != ' ' && c != '#');
    for (unsigned char c : req.host)
        check(!isControl(c) && c != '\t' && c != ' ' && c != '@' && c != '/');
    if (!req.rawPath.empty()) {
        check(req.rawPath != http::escapePath(req.path));
        auto decoded = http::percentDecode(req.rawPath);
        check(decoded && *decoded == req.path);
    } else if (!req.target.empty() && req.target[0] == '/') {
        // without a raw path, the target's path is exactly the escaped path
        check(req.target.substr(0, req.target.find('?')) == http::escapePath(req.path));
    }
    for (const auto& f : req.header.fields()) {
        check(http::isToken(f.name) && f.name == http::canonicalHeaderKey(f.name) && f.name != "Host");
        for (unsigned char c : f.value)
            check(!isControl(c));
        if (!f.value.empty()) {
            check(f.value.front() != ' ' && f.value.front() != '\t');
            check(f.value.back() != ' ' && f.value.back() != '\t');
        }
    }
    check(info.contentLength >= -1);
    check(!info.chunked || info.contentLength == -1);
    check(!(info.expectContinue && info.badExpect));
}

void fuzzHead(std::string_view data, size_t split, size_t& headEnd) {
    headEnd = http::findHeadEnd(data, 0);
    check(headEnd == std::string_view::npos || (headEnd <= data.size() && data[headEnd - 1] == '\n'));
    // a search resumed where the last one stopped finds the same end
    size_t first = http::findHeadEnd(data.substr(0, split), 0);
    size_t resumed = first != std::string_view::npos ? first : http::findHeadEnd(data, split);
    check(resumed == headEnd);
    if (headEnd == std::string_view::npos) return;

    std::string_view head = data.substr(0, headEnd);
    http::Request fresh;
    http::HeadInfo freshInfo;
    http::HeadError e = http::parseHead(head, fresh, freshInfo);
    std::string_view refusal = http::refusalResponse(e);
    if (e == http::HeadError::None) {
        check(refusal.empty());
        checkAccepted(fresh, freshInfo);
    } else {
        check(refusal.substr(0, 9) == "HTTP/1.1 " && refusal.find("\r\n\r\n") != std::string_view::npos);
    }

    // A request reused from an earlier head parses to the same result.
    http::Request reused;
    http::HeadInfo reusedInfo;
    http::parseHead("POST /a%2Fb?q HTTP/1.1\r\nHost: h\r\nX: y\r\nContent-Length: 3\r\nConnection: close\r\n\r\n", reused,
                    reusedInfo);
    check(http::parseHead(head, reused, reusedInfo) == e);
    if (e == http::HeadError::None) {
        check(sameRequest(fresh, reused));
        check(freshInfo.contentLength == reusedInfo.contentLength && freshInfo.chunked == reusedInfo.chunked &&
              freshInfo.connectionClose == reusedInfo.connectionClose &&
              freshInfo.connectionKeepAlive == reusedInfo.connectionKeepAlive &&
              freshInfo.expectContinue == reusedInfo.expectContinue && freshInfo.badExpect == reusedInfo.badExpect &&
              freshInfo.h2Preface == reusedInfo.h2Preface && freshInfo.asterisk == reusedInfo.asterisk);
    }
}

struct Decoded {
    std::string data;
    size_t consumed = 0;
    http::ChunkedDecoder::Status status = http::ChunkedDecoder::Status::NeedMore;
};

// Decodes `body` in the pieces [0, split) and [split, end) through a buffer
// of `outCap` bytes, offering again whatever a step left unconsumed.
Decoded decode(std::string_view body, size_t split, size_t outCap) {
    http::ChunkedDecoder dec;
    Decoded r;
    std::vector<char> out(outCap);
    for (size_t end : {split, body.size()}) {
        while (r.consumed < end) {
            auto s = dec.step(body.data() + r.consumed, end - r.consumed, out.data(), out.size());
            check(s.produced <= s.consumed && s.consumed <= end - r.consumed && s.produced <= outCap);
            r.data.append(out.data(), s.produced);
            r.consumed += s.consumed;
            r.status = s.status;
            if (s.status != http::ChunkedDecoder::Status::NeedMore) return r;
            if (s.consumed == 0) break;
        }
    }
    return r;
}

void fuzzChunked(std::string_view body, size_t split, size_t outCap) {
    Decoded whole = decode(body, body.size(), body.size() + 1);
    check(whole.data.size() <= whole.consumed);
    if (whole.status == http::ChunkedDecoder::Status::Done) {
        // the body ends with its final CRLF; what follows is left alone
        check(whole.consumed >= 5 && body.substr(whole.consumed - 2, 2) == "\r\n");
    }
    Decoded pieces = decode(body, split, outCap);
    check(pieces.status == whole.status && pieces.data == whole.data);
    if (whole.status != http::ChunkedDecoder::Status::NeedMore) check(pieces.consumed == whole.consumed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const unsigned selector = bytes[0];
    std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    size_t split = data.empty() ? 0 : (selector * 7919u) % (data.size() + 1);
    size_t outCap = 1 + (selector & 15);

    size_t headEnd;
    fuzzHead(data, split, headEnd);
    std::string_view body = headEnd == std::string_view::npos ? data : data.substr(headEnd);
    fuzzChunked(body, body.empty() ? 0 : split % (body.size() + 1), outCap);
    return 0;
}
