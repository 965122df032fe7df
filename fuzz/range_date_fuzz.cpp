// Fuzz driver for the Range parser and the HTTP date parser.
//
// Input: an optional first line holding the file size in decimal, then the
// text handed to both parsers. Without a newline the size is the input's
// length. Checked invariants:
//   - every range lies inside the file and has at least one byte; the
//     lengths add up to at most the size; an error leaves no ranges;
//   - a value not starting with "bytes=" is invalid;
//   - the multipart length computed up front equals the laid-out body;
//   - a parsed date formats to IMF-fixdate that parses back to the same
//     second and keeps the input's date and time fields; an RFC 850 year
//     lies within 50 years of the current one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/byte_range.h"
#include "http/http_date.h"

namespace {

constexpr std::time_t kNow = 1735689600; // 2025-01-01, fixed so runs repeat

[[noreturn]] void fail(const char* what) {
    __builtin_printf("invariant broken: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

void checkRanges(std::string_view value, int64_t size) {
    http::RangeSet set = http::parseRange(value, size);
    if (set.error != http::RangeError::none) check(set.ranges.empty(), "ranges kept with an error");
    if (!value.empty() && value.substr(0, 6) != "bytes=") check(set.error == http::RangeError::invalid, "unit not refused");
    int64_t total = 0;
    for (const auto& r : set.ranges) {
        check(r.start >= 0 && r.length >= 1, "empty or negative range");
        check(r.start < size && r.length <= size - r.start, "range outside the file");
        check(r.length <= size - total, "lengths add up past the size");
        total += r.length;
    }
    if (set.ranges.size() > 1) {
        http::MultipartLayout layout("0123456789abcdef0123456789abcd", "text/plain; charset=utf-8", size);
        std::string part;
        int64_t laidOut = 0;
        bool fits = true;
        for (size_t i = 0; i < set.ranges.size(); ++i) {
            layout.partHeader(part, i, set.ranges[i]);
            fits = fits && !__builtin_add_overflow(laidOut, static_cast<int64_t>(part.size()), &laidOut) &&
                   !__builtin_add_overflow(laidOut, set.ranges[i].length, &laidOut);
        }
        layout.closing(part);
        fits = fits && !__builtin_add_overflow(laidOut, static_cast<int64_t>(part.size()), &laidOut);
        check(layout.contentLength(set.ranges) == (fits ? laidOut : -1), "multipart length differs from the body");
    }
}

void checkDate(std::string_view s) {
    auto t = http::parseHttpDate(s, kNow);
    if (!t) return;
    std::string f = http::formatHttpDate(*t);
    auto back = http::parseHttpDate(f, kNow);
    check(back && *back == *t, "formatted date does not parse back");
    std::string_view day = std::string_view(f).substr(5, 2), month = std::string_view(f).substr(8, 3),
                     year = std::string_view(f).substr(12, 4), clock = std::string_view(f).substr(17, 8);
    if (s.size() == 29 && s[3] == ',') {
        check(s.substr(5) == std::string_view(f).substr(5), "IMF-fixdate fields changed");
    } else if (s.size() == 24 && s[3] == ' ') {
        std::string twoDigitDay(s.substr(8, 2));
        if (twoDigitDay[0] == ' ') twoDigitDay[0] = '0';
        check(twoDigitDay == day && s.substr(4, 3) == month && s.substr(11, 8) == clock && s.substr(20, 4) == year,
              "asctime fields changed");
    } else {
        std::string_view rest = s.substr(s.find(','));
        check(rest.substr(2, 2) == day && rest.substr(5, 3) == month && rest.substr(9, 2) == year.substr(2) &&
                  rest.substr(12, 8) == clock,
              "RFC 850 fields changed");
        int y = std::atoi(std::string(year).c_str());
        check(y > 2025 - 50 && y <= 2025 + 50, "RFC 850 year outside the window");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    std::string_view in(reinterpret_cast<const char*>(data), n);
    int64_t size = static_cast<int64_t>(n);
    size_t nl = in.find('\n');
    if (nl != std::string_view::npos && nl > 0 && nl <= 19) {
        int64_t v = 0;
        bool digits = true;
        for (char c : in.substr(0, nl)) {
            if (c < '0' || c > '9' || v > (INT64_MAX - (c - '0')) / 10) {
                digits = false;
                break;
            }
            v = v * 10 + (c - '0');
        }
        if (digits && v >= 0) {
            size = v;
            in.remove_prefix(nl + 1);
        }
    }
    checkRanges(in, size);
    checkDate(in);
    return 0;
}
