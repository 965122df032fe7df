/*
 * Covers the table that maps file extensions to media types. Lookups are tried against the
 * built-in rows, then against rows loaded from files in a temporary directory, then against rows
 * added directly with add(), and the grammar check isValidMediaType is tested by itself. Lookup
 * results go through show(), so a missing entry compares as the text "(none)" next to real types.
 */
#include "http/mime_types.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// A temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/mime_types_test.XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::string& content) const {
        std::string p = path_ + "/" + name;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(p) << content;
        return p;
    }

  private:
    std::string path_;
};

std::string show(std::optional<std::string_view> v) { return v ? std::string(*v) : "(none)"; }

TEST(MediaTypes, BuiltInRowsMatchAsGivenThenLowerCase) {
    http::MediaTypes table;
    // .Html is expected to be found through its lower-case form. The leading dot is part of the
    // key, so css finds nothing.
    const std::pair<std::string, std::string> cases[] = {
        {".css", "text/css; charset=utf-8"},
        {".CSS", "text/css; charset=utf-8"},
        {".Html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".xml", "text/xml; charset=utf-8"},
        {".txt", "(none)"},
        {"css", "(none)"},
        {".", "(none)"},
        {"", "(none)"},
    };
    for (const auto& [ext, type] : cases) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(show(table.lookup(ext)), type);
    }
}

TEST(MediaTypes, LoadsMimeTypesFilesOverTheBuiltInRows) {
    TempDir dir;
    // Fields are split by tabs or spaces, # starts a comment even in mid-line, and a CRLF ending
    // must not become part of the last extension. Lines with a malformed type are skipped without
    // stopping the load, and a type with no extensions adds nothing.
    std::string first = dir.write("first.types", "# comment line\n"
                                                 "text/x-custom\t\tcst   cst2\n"
                                                 "application/x-thing thg THG2 # trailing comment\n"
                                                 "image/png xml\n"
                                                 "text/plain js txt\n"
                                                 "bad//type bad\n"
                                                 "no-slash nsl\n"
                                                 "text/markdown md\r\n"
                                                 "application/x-empty\n"
                                                 "application/old later\n");
    std::string second = dir.write("second.types", "application/new later\n");
    // The order of the list decides conflicts: .later is application/old after the first file and
    // application/new after the second. The path that does not exist must not stop the ones after
    // it.
    http::MediaTypes table = http::MediaTypes::fromFiles({dir.write("unused", ""), "/nonexistent/mime.types", first, second});
    const std::pair<std::string, std::string> cases[] = {
        {".cst", "text/x-custom; charset=utf-8"},
        {".cst2", "text/x-custom; charset=utf-8"},
        {".thg", "application/x-thing"},
        {".THG2", "application/x-thing"},
        {".xml", "image/png"},                     // a registration replaces a built-in row
        {".js", "text/javascript; charset=utf-8"}, // ... except .js as plain text
        {".txt", "text/plain; charset=utf-8"},
        {".bad", "(none)"},
        {".nsl", "(none)"},
        {".md", "text/markdown; charset=utf-8"},
        {".later", "application/new"}, // later files load over earlier ones
        {".css", "text/css; charset=utf-8"},
    };
    for (const auto& [ext, type] : cases) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(show(table.lookup(ext)), type);
    }
}

TEST(MediaTypes, AddAppliesRegistrationRules) {
    http::MediaTypes table;
    // Text types without a charset get one appended, after any other parameters as for .d. An
    // existing charset is recognised in any letter case and left as written. A type that does not
    // parse, or an extension without both a dot and a name, is dropped.
    table.add(".js", "text/plain; charset=utf-8");
    table.add(".a", "text/x-a; charset=latin1");
    table.add(".b", "text/x-b;CHARSET=\"ascii\"");
    table.add(".c", "application/x-c; q=1");
    table.add(".d", "text/x-d; q=1");
    table.add(".e", "text/x-e; q=\"unterminated");
    table.add(".", "text/x-dot");
    table.add("f", "text/x-f");
    EXPECT_EQ(show(table.lookup(".js")), "text/javascript; charset=utf-8");
    EXPECT_EQ(show(table.lookup(".a")), "text/x-a; charset=latin1");
    EXPECT_EQ(show(table.lookup(".b")), "text/x-b;CHARSET=\"ascii\"");
    EXPECT_EQ(show(table.lookup(".c")), "application/x-c; q=1");
    EXPECT_EQ(show(table.lookup(".d")), "text/x-d; q=1; charset=utf-8");
    EXPECT_EQ(show(table.lookup(".e")), "(none)");
    EXPECT_EQ(show(table.lookup(".")), "(none)");
    EXPECT_EQ(show(table.lookup("f")), "(none)");
}

TEST(MediaTypes, ValidatesMediaTypeGrammar) {
    // Empty parameters between or after semicolons pass, but each one that is present needs a
    // name, an equals sign and a value, and an unquoted value may not contain a space.
    const std::pair<std::string, bool> cases[] = {
        {"text/plain", true},
        {"image/svg+xml", true},
        {"text/plain; charset=utf-8", true},
        {"text/plain ;charset=\"utf-8\" ; ; q=1", true},
        {"text/plain;", true},
        {"", false},
        {"text", false},
        {"text/", false},
        {"/plain", false},
        {"text/plain/x", false},
        {"text /plain", false},
        {"text/plain; charset", false},
        {"text/plain; charset=", false},
        {"text/plain; =utf-8", false},
        {"text/plain; a=b c", false},
        {"te(t/plain", false},
    };
    for (const auto& [type, valid] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(http::isValidMediaType(type), valid);
    }
}

} // namespace
