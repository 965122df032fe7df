/*
 * Checks the functions that move a URL path between its decoded and escaped forms, and the one
 * that normalises it. Escaping and decoding are tested alone first, then escapedPath, which
 * chooses between the request's raw path and a fresh escape of the decoded one. Decoders return an
 * optional, so a broken escape is told apart from an empty result. The cleaning rules work on the
 * text as given and do not decode it.
 */
#include "http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/request.h"

namespace {

using namespace std::string_literals;

// Escaping goes byte by byte with upper-case hex, so the two UTF-8 bytes of é become %C3%A9. An
// existing % is escaped as well, which means that escaping a path twice changes it.
TEST(EscapePath, KeepsOnlyTheUrlPathRuleBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/artists", "/api/artists"},
        {"/AZaz09-._~$&+,/:;=@", "/AZaz09-._~$&+,/:;=@"},
        {"/a b", "/a%20b"},
        {"/?#%", "/%3F%23%25"},
        {"/!'()*[]", "/%21%27%28%29%2A%5B%5D"},
        {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"/caf\xC3\xA9", "/caf%C3%A9"},
        {"/\x00\x1F\x7F"s, "/%00%1F%7F"},
        {"", ""},
    };
    for (const auto& [decoded, escaped] : cases) {
        SCOPED_TRACE(escaped);
        EXPECT_EQ(http::escapePath(decoded), escaped);
    }
}

// A % needs two hex digits after it, or the whole input is refused with no partial result. In
// "%%41" the first % is followed by another %, so it fails instead of giving "%A". A + is left
// alone here.
TEST(PercentDecode, ResolvesEscapesAndRefusesBrokenOnes) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/api/%61rtists", "/api/artists"},
        {"%4a%4A", "JJ"},
        {"a+b", "a+b"},
        {"%2F%2e", "/."},
        {"%00", "\x00"s},
        {"%C3%A9", "\xC3\xA9"},
        {"%", std::nullopt},
        {"a%", std::nullopt},
        {"%4", std::nullopt},
        {"a%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%g0", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(http::percentDecode(in), out);
    }
}

// The plus must be read before escapes are resolved, or in the same pass: doing it afterwards
// would turn "a%2Bb" into "a b" instead of "a+b".
TEST(QueryUnescape, ReadsPlusAsSpace) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a+b", "a b"},
        {"a%2Bb", "a+b"},
        {"Pink+Floyd%21", "Pink Floyd!"},
        {"", ""},
        {"100%", std::nullopt},
        {"%x1", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(http::queryUnescape(in), out);
    }
}

// The raw path is returned untouched if it decodes to the path and holds only allowed bytes;
// otherwise the path is escaped afresh. The allowed set is wider than what escapePath leaves bare:
// !'()*[] survive in a raw path. Lower-case hex such as %c3 is kept too.
TEST(EscapedPath, UsesTheRawPathOnlyWhenItValidlyEncodesThePath) {
    struct Case {
        std::string path;
        // Empty means there is no raw form, so the path is escaped.
        std::string rawPath;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"/api/artists", "", "/api/artists"},
        {"/a b", "", "/a%20b"},
        {"/api/artists", "/api/%61rtists", "/api/%61rtists"},
        {"/api/artists", "/api%2Fartists", "/api%2Fartists"},
        {"/it's(1)", "/it's(1)", "/it's(1)"},
        {"/[a]!*", "/[a]!*", "/[a]!*"},
        {"/caf\xC3\xA9", "/caf%c3%a9", "/caf%c3%a9"},
        // a byte outside the allowed set
        {"/a\"b", "/a\"b", "/a%22b"},
        {"/a|b", "/a|b", "/a%7Cb"},
        // decodes to something else
        {"/api/artists", "/api/%62rtists", "/api/artists"},
        // a broken escape
        {"/a%zz", "/a%zz", "/a%25zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " raw " + c.rawPath);
        http::Request r;
        r.path = c.path;
        r.rawPath = c.rawPath;
        EXPECT_EQ(http::escapedPath(r), c.escaped);
    }
}

// The result always starts with a slash, and a trailing slash is kept only when the input ends in
// one: "/a/./" gives "/a/" but "/a/." gives "/a". A ".." at the root has nothing to remove and is
// dropped, so "/a/../../b/" loses a, ignores the second ".." and ends as "/b/".
TEST(CleanPath, AppliesTheCleaningRules) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"},
        {"/", "/"},
        {"a", "/a"},
        {"a/", "/a/"},
        {"//", "/"},
        {"//a//b//", "/a/b/"},
        {"/a/./b", "/a/b"},
        {"/./", "/"},
        {"/.", "/"},
        {"/a/.", "/a"},
        {"/a/./", "/a/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/..", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/../../b/", "/b/"},
        {"../../a/b", "/a/b"},
        {"/a/b/c/../../d", "/a/d"},
        {"/api/artists/5/..", "/api/artists"},
        // only exact "." and ".." segments are special
        {"/.../..a/a..", "/.../..a/a.."},
        {"/.hidden/", "/.hidden/"},
        {"/%2e%2e/%2E/a", "/%2e%2e/%2E/a"},
        {"/a%2F../b", "/a%2F../b"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(http::cleanPath(in), out);
    }
}

// A cleaned path must come back unchanged, so a caller can compare a path with its cleaned form to
// learn whether it was already clean. The first input becomes "/a/c/" and stays so.
TEST(CleanPath, IsIdempotent) {
    for (std::string p : {"//a/./b/../c/", "/../..", "a/b/", "/x/..//y/."}) {
        SCOPED_TRACE(p);
        std::string once = http::cleanPath(p);
        EXPECT_EQ(http::cleanPath(once), once);
    }
}

}  // namespace
