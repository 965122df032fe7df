/*
 * Pins down how HTTP dates are read and written. One table feeds parseHttpDate the accepted
 * spellings and another gives it near misses; a third drives the two-digit year rule through an
 * explicit current time and turns the result back into text with formatHttpDate. The formatter
 * itself is compared with strftime over eight centuries, and a last test sends its output back
 * through the parser.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr std::time_t kExample = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDate, ParsesEachOfTheThreeForms) {
    struct Case {
        std::string input;
        std::time_t expected;
    };
    // Minus one is a real date here, one second before the epoch, so failure has to be told by the
    // empty optional and not by a special time value.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        {"Sun Nov  6 08:49:37 1994", kExample},
        {"Sun Nov 06 08:49:37 1994", kExample},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        // the day name is checked as a name, not against the date
        {"Mon, 06 Nov 1994 08:49:37 GMT", kExample},
        {"Wednesday, 06-Nov-94 08:49:37 GMT", kExample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The second argument is the current time, which settles the century of a two-digit year:
        // from 2025, 94 read as 2094 would lie too far ahead, so 1994 is meant.
        auto got = http::parseHttpDate(c.input, 1735689600); // 2025-01-01
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(HttpDate, RefusesWhatIsNotAnHttpDate) {
    // 29 Feb 1900 is refused because a century year is a leap year only when divisible by 400, and
    // second 60 is refused even though leap seconds exist.
    const std::string cases[] = {
        "",
        "sun, 06 Nov 1994 08:49:37 GMT", // case-sensitive names
        "Sun, 06 nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 gmt",
        "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 6 Nov 1994 08:49:37 GMT", // IMF-fixdate needs two-digit days
        "Sun, 06 Nov 94 08:49:37 GMT",
        " Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ",
        "Sun,  06 Nov 1994 08:49:37 GMT",
        "Sunday, 06 Nov 1994 08:49:37 GMT", // long name in the wrong form
        "Sun, 06-Nov-94 08:49:37 GMT",      // short name in the RFC 850 form
        "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994",
        "Sun Nov  6 08:49:37 94",
        "Sun, 32 Oct 1994 08:49:37 GMT",
        "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 29 Feb 1900 08:49:37 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:37 GMT",
        "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sun, 06 Nov 1994 08-49-37 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT",
        "Sun, 06 Nov +994 08:49:37 GMT",
        "Sun Nov  0 08:49:37 1994",
        "1994-11-06T08:49:37Z",
        "784111777",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(http::parseHttpDate(c, 1735689600).has_value());
    }
}

TEST(HttpDate, TwoDigitYearNeverMoreThanFiftyYearsAhead) {
    struct Case {
        std::string input;
        std::time_t now;
        std::string expected; // as IMF-fixdate
    };
    // 1 January 2025. Year 75 then gives 2075, exactly fifty years ahead and still allowed, while
    // 76 would be fifty-one years ahead and falls back to 1976.
    constexpr std::time_t k2025 = 1735689600;
    const Case cases[] = {
        {"Sunday, 06-Nov-94 08:49:37 GMT", k2025, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"Thursday, 01-Jan-70 00:00:00 GMT", k2025, "Wed, 01 Jan 2070 00:00:00 GMT"},
        {"Friday, 01-Jan-75 00:00:00 GMT", k2025, "Tue, 01 Jan 2075 00:00:00 GMT"},
        {"Friday, 01-Jan-76 00:00:00 GMT", k2025, "Thu, 01 Jan 1976 00:00:00 GMT"},
        {"Saturday, 01-Jan-00 00:00:00 GMT", k2025, "Sat, 01 Jan 2000 00:00:00 GMT"},
        {"Saturday, 01-Jan-00 00:00:00 GMT", 0, "Sat, 01 Jan 2000 00:00:00 GMT"},
        {"Monday, 01-Jan-21 00:00:00 GMT", 0, "Sat, 01 Jan 1921 00:00:00 GMT"},
        {"Monday, 01-Jan-20 00:00:00 GMT", 0, "Wed, 01 Jan 2020 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto got = http::parseHttpDate(c.input, c.now);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(http::formatHttpDate(*got), c.expected);
    }
}

TEST(HttpDate, FormatsAsTheCLibraryDoesAcrossCenturies) {
    // 1600-01-01 to past 2400, in steps that move through every weekday,
    // month day and time of day.
    for (std::time_t t = -11676096000; t < 13574563200; t += 86400 * 37 + 3671) {
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char want[64];
        // %a and %b follow the locale, so the expected text relies on the C locale that a program
        // starts in.
        size_t n = std::strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        ASSERT_EQ(http::formatHttpDate(t), std::string(want, n)) << t;
    }
}

TEST(HttpDate, FormattedDateParsesBackToTheSameSecond) {
    const std::time_t cases[] = {0,
                                 1,
                                 -1,
                                 kExample,
                                 951782400 /* 2000-02-29 */,
                                 4102444799 /* 2099-12-31 */,
                                 253402300799 /* 9999-12-31 23:59:59 */,
                                 -2208988800 /* 1900-01-01 */};
    for (std::time_t t : cases) {
        std::string s = http::formatHttpDate(t);
        SCOPED_TRACE(s);
        EXPECT_EQ(http::parseHttpDate(s), std::optional<std::time_t>(t));
    }
}

} // namespace
