#include "server/api.h"

#include <utf8proc.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "http/limited_body.h"
#include "http/url.h"
#include "server/artist.h"
#include "server/store.h"
#include "text/utf8.h"
#include "json/writer.h"

namespace server {
namespace {

constexpr std::string_view kJSONType = "application/json; charset=utf-8";
constexpr std::string_view kItemPrefix = "/api/artists/";

// The largest request body the API reads, in decoded bytes. A longer one is
// refused with 413 before more than this is held in memory, so one request
// cannot make the process allocate without bound.
constexpr int64_t kMaxBodyBytes = 1 << 20;

// Room reserved for a listing before the lock is taken, so that encoding
// under the lock rarely has to grow the buffer: the size of the last one.
std::atomic<size_t> listingSizeHint{1024};

// Sends one JSON value: the content type, `status` unless it is 0 (the
// implicit 200 then comes with the body), and `body` with its newline in a
// single write. A failed write is not reported: the connection's fate is the
// HTTP layer's business.
void writeJSON(http::ResponseWriter& w, int status, std::string& body) {
    body.push_back('\n');
    w.header().set("Content-Type", kJSONType);
    if (status != 0) w.writeHeader(status);
    w.write(body);
}

// The first value of the query parameter "name", "" when there is none. The
// query is split at "&", each pair at its first "=", and both halves are
// form-decoded ("+" is a space); a pair holding ";" or a broken %-escape is
// skipped.
std::string nameFilter(std::string_view query) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view pair = query.substr(pos, amp - pos);
        pos = amp + 1;
        if (pair.find(';') != std::string_view::npos) continue;
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        std::optional<std::string> k = http::queryUnescape(key);
        std::optional<std::string> v = http::queryUnescape(value);
        if (!k || !v) continue;
        if (*k == "name") return std::move(*v);
    }
    return {};
}

// Appends `s` with every character mapped to its Unicode simple lower-case
// form, one character to one; a byte that does not begin a valid UTF-8
// sequence becomes U+FFFD.
void appendLower(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = text::decodeUtf8(p + i, n - i, cp);
        if (len == 0) {
            cp = text::kReplacementChar;
            len = 1;
        }
        text::appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
        i += len;
    }
}

// A signed decimal 64-bit integer: an optional sign, then one or more digits
// and nothing else (leading zeros allowed).
bool parseID(std::string_view s, int64_t& out) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

enum class BodyRead { Decoded, Invalid, TooLarge };

// Reads a request body into `out` by the record's reading rules, at most
// kMaxBodyBytes of it. A body declared longer is not read at all.
BodyRead decodeBody(http::Request& r, Artist& out) {
    if (r.body == nullptr) return BodyRead::Invalid;
    http::LimitedBody body(*r.body, kMaxBodyBytes);
    if (body.tooLarge()) return BodyRead::TooLarge;
    BodySource source(body);
    if (decodeArtist(source, out)) return BodyRead::Decoded;
    return body.tooLarge() ? BodyRead::TooLarge : BodyRead::Invalid;
}

// Answers a body that did not decode. One over the limit is still being
// sent: its connection closes after the answer rather than read the rest.
void refuseBody(http::ResponseWriter& w, BodyRead got) {
    if (got == BodyRead::TooLarge) {
        w.header().set("Connection", "close");
        writeJSONError(w, 413, "request body too large");
        return;
    }
    writeJSONError(w, 400, "invalid json");
}

void listArtists(http::ResponseWriter& w, http::Request& r) {
    const std::string q = nameFilter(r.rawQuery);
    std::string needle;
    appendLower(needle, q);
    std::string body;
    body.reserve(listingSizeHint.load(std::memory_order_relaxed) + 64);
    {
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        std::string lowered;
        bool first = true;
        body.push_back('[');
        for (const Artist& a : artistsStore.items) {
            if (!q.empty()) {
                lowered.clear();
                appendLower(lowered, a.Name);
                if (lowered.find(needle) == std::string::npos) continue;
            }
            if (!first) body.push_back(',');
            first = false;
            appendArtistJSON(body, a);
        }
        body.push_back(']');
    }
    if (q.empty()) listingSizeHint.store(body.size(), std::memory_order_relaxed);
    writeJSON(w, 0, body);
}

void createArtist(http::ResponseWriter& w, http::Request& r) {
    Artist created;
    if (BodyRead got = decodeBody(r, created); got != BodyRead::Decoded) {
        refuseBody(w, got);
        return;
    }
    Artist stored = created; // copied before the lock, moved in under it
    {
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        created.ID = stored.ID = artistsStore.next++;
        artistsStore.items.push_back(std::move(stored));
    }
    std::string body;
    appendArtistJSON(body, created);
    writeJSON(w, 201, body);
}

void getArtist(http::ResponseWriter& w, int64_t id) {
    std::string body;
    {
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        for (const Artist& a : artistsStore.items) {
            if (a.ID == id) {
                appendArtistJSON(body, a);
                break;
            }
        }
    }
    if (body.empty()) {
        writeJSONError(w, 404, "not found");
        return;
    }
    writeJSON(w, 0, body);
}

void replaceArtist(http::ResponseWriter& w, http::Request& r, int64_t id) {
    Artist updated;
    if (BodyRead got = decodeBody(r, updated); got != BodyRead::Decoded) {
        refuseBody(w, got);
        return;
    }
    updated.ID = id;
    Artist swapped = updated; // after the swap: the old record, freed outside the lock
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        for (Artist& a : artistsStore.items) {
            if (a.ID == id) {
                std::swap(a, swapped);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        writeJSONError(w, 404, "not found");
        return;
    }
    std::string body;
    appendArtistJSON(body, updated);
    writeJSON(w, 0, body);
}

void deleteArtist(http::ResponseWriter& w, int64_t id) {
    Artist removed; // freed outside the lock
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        auto& items = artistsStore.items;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->ID == id) {
                removed = std::move(*it);
                items.erase(it);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        writeJSONError(w, 404, "not found");
        return;
    }
    w.writeHeader(204);
}

} // namespace

void writeJSONError(http::ResponseWriter& w, int status, std::string_view msg) {
    std::string body;
    const json::StringMember members[] = {{"error", msg}};
    json::appendStringMap(body, members);
    writeJSON(w, status, body);
}

void apiInfoHandler(http::ResponseWriter& w, http::Request&) {
    static const std::string kIndex = [] {
        std::string s;
        const json::StringMember members[] = {{"base", "/api"}, {"artists", "/api/artists"}};
        json::appendStringMap(s, members);
        return s;
    }();
    std::string body = kIndex;
    writeJSON(w, 0, body);
}

// Locking: every access to artistsStore below is one short hold of its lock
// that encodes into memory at most; the response is written after the lock
// is released, so a slow client never holds up the other connections.
void artistsCollectionHandler(http::ResponseWriter& w, http::Request& r) {
    if (r.method == "GET") {
        listArtists(w, r);
    } else if (r.method == "POST") {
        createArtist(w, r);
    } else {
        writeJSONError(w, 405, "method not allowed");
    }
}

void artistsItemHandler(http::ResponseWriter& w, http::Request& r) {
    std::string_view idStr = r.path;
    if (idStr.starts_with(kItemPrefix)) idStr.remove_prefix(kItemPrefix.size());
    int64_t id = 0;
    if (!parseID(idStr, id)) {
        writeJSONError(w, 400, "invalid id");
        return;
    }
    if (r.method == "GET") {
        getArtist(w, id);
    } else if (r.method == "PUT") {
        replaceArtist(w, r, id);
    } else if (r.method == "DELETE") {
        deleteArtist(w, id);
    } else {
        writeJSONError(w, 405, "method not allowed");
    }
}

} // namespace server
