/*
 * Converts between seconds since the epoch and HTTP date text with integer calendar arithmetic.
 * Formatting splits the time into days and seconds, turns the day count into a civil date and
 * writes 29 bytes at fixed offsets. Parsing picks one of three form parsers by length and fourth
 * byte; each checks the separators and the day name, reads the numbers and hands them to assemble,
 * which checks the date against the calendar and joins it with the time. Helpers report bad input
 * as -1 or 0, which ends as nullopt.
 */
#include "http/http_date.h"

#include <cstdint>

namespace http {
namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0: 1 January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years of 146097 days. For 1970-01-01, era is 4, yoe 369 and doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kLengths[m - 1];
}

// Reads `n` decimal digits at `pos`; -1 when any is not a digit.
int digits(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) return -1;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Month number 1..12 for the three letters at `pos`, 0 when none.
int monthAt(std::string_view s, size_t pos) {
    if (pos + 3 > s.size()) return 0;
    std::string_view m = s.substr(pos, 3);
    for (int i = 0; i < 12; ++i)
        if (m == kMonths[i]) return i + 1;
    return 0;
}

bool isShortDay(std::string_view d) {
    for (const char* name : kDays)
        if (d == name) return true;
    return false;
}

bool isLongDay(std::string_view d) {
    for (const char* name : kLongDays)
        if (d == name) return true;
    return false;
}

// "HH:MM:SS" at `pos` into seconds of the day; -1 when malformed.
int64_t timeOfDayAt(std::string_view s, size_t pos) {
    int h = digits(s, pos, 2), m = digits(s, pos + 3, 2), sec = digits(s, pos + 6, 2);
    // A non-negative sec proves that pos + 8 is within s, so the separator bytes are read only
    // once the bounds are known.
    if (h < 0 || m < 0 || sec < 0 || s[pos + 2] != ':' || s[pos + 5] != ':') return -1;
    if (h > 23 || m > 59 || sec > 59) return -1;
    return h * 3600 + m * 60 + sec;
}

std::optional<std::time_t> assemble(int64_t year, int month, int day, int64_t secondsOfDay) {
    // The month is tested first because monthAt gives 0 for an unknown name, and daysInMonth would
    // then index before its table. A -1 from timeOfDayAt ends here too.
    if (month < 1 || day < 1 || day > daysInMonth(year, month) || secondsOfDay < 0) return std::nullopt;
    return static_cast<std::time_t>(daysFromCivil(year, month, day) * 86400 + secondsOfDay);
}

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT" (29 bytes).
std::optional<std::time_t> parseImfFixdate(std::string_view s) {
    if (s.size() != 29 || !isShortDay(s.substr(0, 3)) || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
        s.substr(25) != " GMT")
        return std::nullopt;
    int day = digits(s, 5, 2), month = monthAt(s, 8), year = digits(s, 12, 4);
    if (day < 0 || year < 0) return std::nullopt;
    return assemble(year, month, day, timeOfDayAt(s, 17));
}

// RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
std::optional<std::time_t> parseRfc850(std::string_view s, std::time_t now) {
    size_t comma = s.find(',');
    if (comma == std::string_view::npos || !isLongDay(s.substr(0, comma))) return std::nullopt;
    std::string_view rest = s.substr(comma);
    // ", DD-Mon-YY HH:MM:SS GMT" is 24 bytes.
    if (rest.size() != 24 || rest[1] != ' ' || rest[4] != '-' || rest[8] != '-' || rest[11] != ' ' || rest.substr(20) != " GMT")
        return std::nullopt;
    int day = digits(rest, 2, 2), month = monthAt(rest, 5), yy = digits(rest, 9, 2);
    if (day < 0 || yy < 0) return std::nullopt;
    std::tm tm{};
    gmtime_r(&now, &tm);
    int64_t current = tm.tm_year + 1900;
    // the year with these last digits in (current - 50, current + 50]
    int64_t year = current - current % 100 + yy;
    // With current 2024, "94" gives 2094, which is past 2074 and becomes 1994, while "74" stays
    // 2074. With current 2060, "05" gives 2005 and becomes 2105, which is not past 2110.
    if (year + 100 <= current + 50) year += 100;
    if (year > current + 50) year -= 100;
    return assemble(year, month, day, timeOfDayAt(rest, 12));
}

// asctime: "Sun Nov  6 08:49:37 1994" (24 bytes; the day is 2DIGIT or SP DIGIT).
std::optional<std::time_t> parseAsctime(std::string_view s) {
    if (s.size() != 24 || !isShortDay(s.substr(0, 3)) || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ')
        return std::nullopt;
    int month = monthAt(s, 4);
    // A space in the tens place means a one-digit day, so only the byte after it is read.
    int day = s[8] == ' ' ? digits(s, 9, 1) : digits(s, 8, 2);
    int year = digits(s, 20, 4);
    if (day < 0 || year < 0) return std::nullopt;
    return assemble(year, month, day, timeOfDayAt(s, 11));
}

} // namespace

void formatHttpDate(std::time_t t, char out[29]) {
    // Civil date by arithmetic (proleptic Gregorian): gmtime_r would take the
    // C library's time-zone lock on every call.
    int64_t days = t / 86400, secs = t % 86400;
    // Division rounds toward zero, so times before the epoch need a step back: -1 gives days 0 and
    // secs -1, then days -1 and secs 86399, the last second of 31 December 1969.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399, where plain division would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts from March, so 10 and 11 are January and February; the calendar year has moved on
    // by then, hence the mon <= 1 added to year.
    const int mon = static_cast<int>(mp < 10 ? mp + 2 : mp - 10); // 0..11
    const int64_t year = yoe + era * 400 + (mon <= 1);
    // 11 is Thursday's index 4 plus 7, which keeps the sum positive for days before the epoch: day
    // -1 gives 10 % 7 = 3, Wednesday.
    const int wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    const char* d = kDays[wday];
    const char* m = kMonths[mon];
    const int hour = static_cast<int>(secs / 3600), min = static_cast<int>(secs / 60 % 60), sec = static_cast<int>(secs % 60);
    out[0] = d[0];
    out[1] = d[1];
    out[2] = d[2];
    out[3] = ',';
    out[4] = ' ';
    put2(out + 5, mday);
    out[7] = ' ';
    out[8] = m[0];
    out[9] = m[1];
    out[10] = m[2];
    out[11] = ' ';
    const int64_t y = year < 0 ? -year : year;
    out[12] = static_cast<char>('0' + (y / 1000) % 10);
    out[13] = static_cast<char>('0' + (y / 100) % 10);
    out[14] = static_cast<char>('0' + (y / 10) % 10);
    out[15] = static_cast<char>('0' + y % 10);
    out[16] = ' ';
    put2(out + 17, hour);
    out[19] = ':';
    put2(out + 20, min);
    out[22] = ':';
    put2(out + 23, sec);
    out[25] = ' ';
    out[26] = 'G';
    out[27] = 'M';
    out[28] = 'T';
}

std::string formatHttpDate(std::time_t t) {
    char buf[29];
    formatHttpDate(t, buf);
    return std::string(buf, 29);
}

std::optional<std::time_t> parseHttpDate(std::string_view s, std::time_t now) {
    // The shortest RFC 850 date has 30 bytes ("Sunday" and 24 more), so neither length test can
    // claim one.
    if (s.size() == 29 && s[3] == ',') return parseImfFixdate(s);
    if (s.size() == 24 && s[3] == ' ') return parseAsctime(s);
    return parseRfc850(s, now);
}

std::optional<std::time_t> parseHttpDate(std::string_view s) {
    // The clock is read only for the RFC 850 form, whose year needs it.
    if ((s.size() == 29 && s[3] == ',') || (s.size() == 24 && s[3] == ' ')) return parseHttpDate(s, 0);
    return parseHttpDate(s, std::time(nullptr));
}

} // namespace http
