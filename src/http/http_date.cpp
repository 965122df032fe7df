#include "http/http_date.h"

namespace http {
namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

void formatHttpDate(std::time_t t, char out[29]) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    const char* d = kDays[tm.tm_wday];
    const char* m = kMonths[tm.tm_mon];
    int year = tm.tm_year + 1900;
    out[0] = d[0]; out[1] = d[1]; out[2] = d[2]; out[3] = ','; out[4] = ' ';
    put2(out + 5, tm.tm_mday);
    out[7] = ' ';
    out[8] = m[0]; out[9] = m[1]; out[10] = m[2]; out[11] = ' ';
    out[12] = static_cast<char>('0' + (year / 1000) % 10);
    out[13] = static_cast<char>('0' + (year / 100) % 10);
    out[14] = static_cast<char>('0' + (year / 10) % 10);
    out[15] = static_cast<char>('0' + year % 10);
    out[16] = ' ';
    put2(out + 17, tm.tm_hour); out[19] = ':';
    put2(out + 20, tm.tm_min); out[22] = ':';
    put2(out + 23, tm.tm_sec);
    out[25] = ' '; out[26] = 'G'; out[27] = 'M'; out[28] = 'T';
}

std::string formatHttpDate(std::time_t t) {
    char buf[29];
    formatHttpDate(t, buf);
    return std::string(buf, 29);
}

}  // namespace http
