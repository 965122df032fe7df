/*
 * Turns a Range value into byte ranges clamped to the file size, and writes the header values and
 * multipart framing that describe them. A body is laid out as partHeader with index 0, that
 * range's bytes, the next header and so on, then closing. contentLength runs the same two methods
 * over the ranges, so a change to the framing changes the computed length with it.
 */
#include "http/byte_range.h"

#include <sys/random.h>

#include <charconv>
#include <optional>
#include <random>

namespace http {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A non-empty run of decimal digits that fits in int64_t.
std::optional<int64_t> parseCount(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // Tested before multiplying, so v never overflows. At v = 922337203685477580 a next digit
        // 7 passes and gives INT64_MAX, while 8 lowers the limit to ...579 and is refused.
        if (v > (INT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

void appendDecimal(std::string& out, int64_t v) {
    // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room
    // and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

} // namespace

RangeSet parseRange(std::string_view value, int64_t size) {
    RangeSet out;
    if (value.empty()) return out;
    constexpr std::string_view kUnit = "bytes=";
    if (value.substr(0, kUnit.size()) != kUnit) {
        out.error = RangeError::invalid;
        return out;
    }
    // Drops the ranges kept from earlier pieces, so one malformed piece voids the whole list. It
    // moves from out, so callers must return its result at once.
    auto fail = [&out] {
        out.ranges.clear();
        out.error = RangeError::invalid;
        return std::move(out);
    };
    bool dropped = false;  // a piece lay past the end
    bool exceeded = false; // the lengths add up to more than the size
    int64_t total = 0;     // sum of the kept lengths, <= size
    std::string_view rest = value.substr(kUnit.size());
    while (true) {
        size_t comma = rest.find(',');
        std::string_view piece = trim(rest.substr(0, comma));
        // Blank pieces are skipped: "bytes=,0-1," yields one range, and "bytes=" alone yields none
        // and sets no error.
        if (!piece.empty()) {
            size_t dash = piece.find('-');
            if (dash == std::string_view::npos) return fail();
            std::string_view startText = trim(piece.substr(0, dash));
            std::string_view endText = trim(piece.substr(dash + 1));
            ByteRange r;
            bool keep = true;
            if (startText.empty()) {
                // suffix: the last N bytes
                auto n = parseCount(endText);
                if (!n) return fail();
                if (*n == 0 || size == 0) {
                    keep = false; // selects no bytes
                } else {
                    // With size 100, "-30" gives start 70 and length 30; "-500" is cut to the
                    // whole file from 0.
                    r.length = *n < size ? *n : size;
                    r.start = size - r.length;
                }
            } else {
                auto first = parseCount(startText);
                if (!first) return fail();
                if (endText.empty()) {
                    keep = *first < size;
                    if (keep) r = {*first, size - *first};
                } else {
                    auto lastByte = parseCount(endText);
                    // A reversed pair is malformed even when its start lies past the end, so this
                    // comes before the size test.
                    if (!lastByte || *first > *lastByte) return fail();
                    keep = *first < size;
                    if (keep) {
                        // The last byte is inclusive and clamped before 1 is added, so an end of
                        // INT64_MAX cannot overflow. With size 100, "90-200" ends at 99 and has
                        // length 10.
                        int64_t end = *lastByte < size ? *lastByte : size - 1;
                        r = {*first, end - *first + 1};
                    }
                }
            }
            if (!keep) {
                dropped = true;
            } else if (!exceeded) {
                // Subtracting keeps the sum from overflowing, as total never exceeds size. With
                // size 100, "0-59,50-99" keeps 60, then finds 50 > 40. Parsing still goes on
                // afterwards, so a later malformed piece is reported as invalid.
                if (r.length > size - total) {
                    // RFC 9110 §14.2: a server may ignore ranges that ask for
                    // more than the representation holds; the list is dropped.
                    exceeded = true;
                    out.ranges.clear();
                    out.ranges.shrink_to_fit();
                } else {
                    total += r.length;
                    out.ranges.push_back(r);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // One kept range is enough to ignore the dropped ones. A list given up for its total length
    // ends empty but without this error.
    if (!exceeded && dropped && out.ranges.empty()) out.error = RangeError::noOverlap;
    return out;
}

std::string_view rangeErrorMessage(RangeError error) {
    switch (error) {
    case RangeError::invalid:
        return "invalid range";
    case RangeError::noOverlap:
        return "invalid range: failed to overlap";
    case RangeError::none:
        break;
    }
    return "";
}

void appendContentRange(std::string& out, const ByteRange& r, int64_t size) {
    out += "bytes ";
    appendDecimal(out, r.start);
    out.push_back('-');
    appendDecimal(out, r.last());
    out.push_back('/');
    appendDecimal(out, size);
}

std::string contentRange(const ByteRange& r, int64_t size) {
    std::string out;
    appendContentRange(out, r, size);
    return out;
}

std::string MultipartLayout::contentType() const {
    std::string out = "multipart/byteranges; boundary=";
    out.append(boundary_);
    return out;
}

void MultipartLayout::partHeader(std::string& out, size_t index, const ByteRange& r) const {
    // Replaces the contents, so one string can serve for successive parts.
    out.clear();
    // This line break ends the previous part's bytes; the first part has none before it, so the
    // body opens with the dashes.
    if (index != 0) out += "\r\n";
    out += "--";
    out.append(boundary_);
    out += "\r\nContent-Range: ";
    appendContentRange(out, r, size_);
    out += "\r\nContent-Type: ";
    out.append(partType_);
    out += "\r\n\r\n";
}

void MultipartLayout::closing(std::string& out) const {
    out.assign("\r\n--");
    out.append(boundary_);
    out += "--\r\n";
}

int64_t MultipartLayout::contentLength(const std::vector<ByteRange>& ranges) const {
    std::string buf;
    int64_t total = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        partHeader(buf, i, ranges[i]);
        // Range bytes are counted from their lengths alone, without reading the file; a sum beyond
        // int64_t gives -1.
        if (__builtin_add_overflow(total, static_cast<int64_t>(buf.size()), &total) ||
            __builtin_add_overflow(total, ranges[i].length, &total))
            return -1;
    }
    closing(buf);
    if (__builtin_add_overflow(total, static_cast<int64_t>(buf.size()), &total)) return -1;
    return total;
}

std::string randomBoundary() {
    unsigned char bytes[15];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, hence the loop. An error ends it, and the
    // fallback below then refills the whole array.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    // Two hex digits per byte, high half first, make 30 characters: 0xA7 becomes "a7".
    std::string out(2 * sizeof bytes, '0');
    for (size_t i = 0; i < sizeof bytes; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return out;
}

} // namespace http
