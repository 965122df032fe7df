/*
 * Decides whether a request's conditional headers end it with a 304 or 412, and which Range value
 * stays in force. checkConditions tests the preconditions in order and returns at the first one
 * that sends an answer; only a request that gets past them has its Range examined. Tag lists go
 * through etagListHasStar, and the modification date through notModifiedSince.
 */
#include "http/conditional.h"

#include "http/http_date.h"

namespace http {
namespace {

bool isOws(char c) { return c == ' ' || c == '\t'; }

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// etagc of RFC 9110 §8.8.3: "!" / %x23-7E / obs-text.
bool isEtagChar(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7f); }

} // namespace

bool etagListHasStar(std::string_view list) {
    size_t i = 0;
    const size_t n = list.size();
    while (i < n) {
        while (i < n && (isOws(list[i]) || list[i] == ','))
            ++i;
        if (i == n) break;
        if (list[i] == '*') return true;
        // entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE
        if (list.substr(i, 2) == "W/") i += 2;
        // The list may end right after "W/", so the bound is tested again before looking for the
        // quote.
        if (i >= n || list[i] != '"') return false;
        ++i;
        while (i < n && isEtagChar(static_cast<unsigned char>(list[i])))
            ++i;
        if (i >= n || list[i] != '"') return false;
        ++i;
        while (i < n && isOws(list[i]))
            ++i;
        // Members need a comma between them: "a" "b" stops the scan with false, while "a", * goes
        // on and finds the star.
        if (i < n && list[i] != ',') return false;
    }
    return false;
}

bool notModifiedSince(const Request& req, const ModTime& mod) {
    if (!isGetOrHead(req) || !mod.known()) return false;
    const std::string* ims = req.header.find("If-Modified-Since");
    if (ims == nullptr) return false;
    auto date = parseHttpDate(*ims);
    // mod.seconds has lost its fraction, so a file changed at 100.7 s still counts as unmodified
    // against a date of 100 s.
    return date && mod.seconds <= *date;
}

void writeNotModified(ResponseWriter& w) {
    Headers& h = w.header();
    h.del("Content-Type");
    h.del("Content-Length");
    h.del("Content-Encoding");
    w.writeHeader(304);
}

ConditionalResult checkConditions(ResponseWriter& w, const Request& req, const ModTime& mod) {
    ConditionalResult result;
    const Headers& h = req.header;

    // If-Match, and If-Unmodified-Since only in its absence (RFC 9110 §13.2.2)
    if (const std::string* im = h.find("If-Match")) {
        if (!etagListHasStar(*im)) {
            w.writeHeader(412);
            result.answered = true;
            return result;
        }
    } else if (const std::string* ius = h.find("If-Unmodified-Since"); ius != nullptr && mod.known()) {
        auto date = parseHttpDate(*ius);
        // Equal seconds pass: with a date of 100, a file time of 100 goes on and 101 gets the 412.
        if (date && mod.seconds > *date) {
            w.writeHeader(412);
            result.answered = true;
            return result;
        }
    }

    // If-None-Match, and If-Modified-Since only in its absence
    if (const std::string* inm = h.find("If-None-Match")) {
        // A list without a star sends nothing, but having entered this branch keeps
        // If-Modified-Since from being tried.
        if (etagListHasStar(*inm)) {
            if (isGetOrHead(req))
                writeNotModified(w);
            else
                w.writeHeader(412);
            result.answered = true;
            return result;
        }
    } else if (notModifiedSince(req, mod)) {
        writeNotModified(w);
        result.answered = true;
        return result;
    }

    // If-Range (RFC 9110 §13.1.5): only a date equal to the modification
    // time keeps the Range; an entity tag never matches.
    const std::string* range = h.find("Range");
    if (range == nullptr) return result;
    result.range = *range;
    // Other methods keep the Range value without If-Range being consulted.
    if (!isGetOrHead(req)) return result;
    if (const std::string* ir = h.find("If-Range")) {
        auto date = parseHttpDate(*ir);
        // A mismatch only clears the range and the request goes on. A date later than the file
        // time fails too, unlike in notModifiedSince.
        if (!date || mod.isZero() || *date != mod.seconds) result.range = {};
    }
    return result;
}

} // namespace http
