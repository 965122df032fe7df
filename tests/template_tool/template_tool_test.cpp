// bandstand-template as a program: what `render` writes is the body the
// service sends for GET /, byte for byte; `check` and `render` end with the
// documented statuses and print their diagnostics on standard error.
#include "template_tool/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "http/request.h"
#include "server/pages.h"
#include "support/recording_writer.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", just like an empty one, so a comparison that depends
// on real content has to check for emptiness as well. Binary mode keeps line ends and NUL bytes as
// they are on disk.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening truncates, so each call replaces what an earlier case wrote. The view's length decides
// how much goes out, NUL bytes included, and the stream's destructor closes the file before a
// caller can start the program on it.
void writeFile(const fs::path& p, std::string_view content) {
    std::ofstream f(p, std::ios::binary);
    f << content;
}

struct Outcome {
    // -1 lies outside 0 to 255, the range of exit statuses, so a run that did not exit normally
    // cannot match an expected status.
    int status = -1;
    std::string out;
    std::string err;
};

// A working directory with api/ and templates/, as the service reads them.
class TemplateTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal. A fatal failure here makes GoogleTest skip the test
        // body.
        char pattern[] = "/tmp/bandstand-template-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "api");
        fs::create_directories(dir_ / "templates");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path data(std::string_view json) {
        writeFile(dir_ / "api/artists.json", json);
        return dir_ / "api/artists.json";
    }
    fs::path page(std::string_view tmpl) {
        writeFile(dir_ / "templates/index.html", tmpl);
        return dir_ / "templates/index.html";
    }

    // The program with `args`, its standard output and error kept apart.
    Outcome run(const std::string& args) {
        Outcome r;
        // The line goes through a shell. The binary and the two output files are quoted here, but
        // `args` is pasted in as it stands so that it can hold several words; a caller whose paths
        // might need quoting adds the quotes itself, as renderArgs() does.
        const std::string cmd = "'" BANDSTAND_TEMPLATE_BINARY "' " + args + " >'" + (dir_ / "out").string() + "' 2>'" +
                                (dir_ / "err").string() + "'";
        const int w = std::system(cmd.c_str());
        // system() returns a wait status, not the exit status: it must be unpacked, and only when
        // the shell exited normally.
        r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        r.out = readAll(dir_ / "out");
        r.err = readAll(dir_ / "err");
        return r;
    }

    // What the service's home page sends as its body for the files in dir_.
    std::string serverBody() {
        const fs::path old = fs::current_path();
        // The handler takes no directory, so dir_ is made the working directory for the call. That
        // setting belongs to the whole process, so the old one is put back before returning.
        fs::current_path(dir_);
        testing_support::RecordingWriter w;
        http::StringBody body("");
        http::Request r;
        r.method = "GET";
        r.path = r.target = "/";
        // The request only points at the body, which is declared before it and outlives the
        // handler call.
        r.body = &body;
        server::homeHandler(w, r);
        fs::current_path(old);
        return w.body;
    }

    std::string renderArgs() const {
        return "render '" + (dir_ / "templates/index.html").string() + "' '" + (dir_ / "api/artists.json").string() + "'";
    }

    fs::path dir_;
};

// Records that try to break out of every context the bundled page puts
// them in: markup, quotes, script-running URLs, line separators, NUL,
// invalid UTF-8, integers beyond 2^53, template syntax, a null record.
constexpr std::string_view kHostile = R"json([
 {"id": 9007199254740993, "name": "<script>alert(1)</script>", "image": "javascript:alert(1)",
  "members": ["\"><img src=x onerror=alert(1)>", "'; alert(1); //", "\u2028\u2029", "a\u0000b"],
  "creationDate": -1, "firstAlbum": "{{ artists }} {% if %}", "locations": "\ud800 \u00e9 \u{1F3B5}",
  "concertDates": "</title></textarea></style>", "relations": "&amp; &lt; &#0; ]]> <!--"},
 null,
 {"name": "data:text/html,<b>x</b>", "image": " JaVaScRiPt:alert(1)", "members": null},
 {"id": -9223372036854775808, "image": "//evil.example/x.svg?a=1&b=<2>", "members": []}
])json";

TEST_F(TemplateTool, RenderWritesTheServersBodyByteForByte) {
    const std::string bundledPage = readAll(BANDSTAND_SOURCE_DIR "/site/templates/index.html");
    const std::string bundledData = readAll(BANDSTAND_SOURCE_DIR "/site/api/artists.json");
    ASSERT_FALSE(bundledPage.empty());
    // Invalid UTF-8 in a string the reader replaces, written raw.
    std::string hostile(kHostile);
    hostile.replace(hostile.find("\\u{1F3B5}"), 9, "\xF0\x9F\x8E\xB5 \xC3\x28 \xFF");
    const struct {
        const char* name;
        std::string_view data;
    } cases[] = {{"bundled site", bundledData}, {"hostile records", hostile}, {"no records", "null"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data(c.data);
        page(bundledPage);
        const std::string expected = serverBody();
        // Two empty bodies would compare equal, so the server must have produced something before
        // the program's output is held against it.
        ASSERT_FALSE(expected.empty());
        const Outcome r = run(renderArgs());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

// The page itself is accepted; it fails only on reaching a record. `a.ID` prints 1, then `a.name`
// matches no field, since the field is `Name`, so the output ends after "<li>1 " and the second
// record is not reached. The "n" of `name` is the 62nd character: 41 up to the end of the for tag,
// 15 for `<li>{{ a.ID }} ` and 6 more.
TEST_F(TemplateTool, RenderStoppedPartWayKeepsWhatTheServerSends) {
    data(R"([{"id":1,"name":"A"},{"id":2,"name":"B"}])");
    page("<!doctype html><ul>{% for a in artists %}<li>{{ a.ID }} {{ a.name }}</li>{% endfor %}</ul>");
    const Outcome r = run(renderArgs());
    EXPECT_EQ(r.status, template_tool::kPartial);
    EXPECT_EQ(r.out, serverBody());
    EXPECT_EQ(r.out, "<!doctype html><ul><li>1 ");
    EXPECT_NE(r.err.find("rendering stopped part-way: a record has no field the template asks for\n"), std::string::npos);
    EXPECT_NE(r.err.find("index.html:1:62: warning: a record has no field \"name\"; did you mean \"Name\"?"),
              std::string::npos);
}

TEST_F(TemplateTool, ExitStatusesAndDiagnostics) {
    const std::string pagePath = (dir_ / "templates/index.html").string();
    const std::string dataPath = (dir_ / "api/artists.json").string();
    struct {
        const char* name;
        std::string_view page;
        std::string_view data;
        std::string args; // "%P" and "%D": the page's and the data file's paths
        // As the rows have it: 0 for a page that passes, even with warnings; 1 when the page or
        // the data is refused; 2 when the command line is wrong or a file cannot be read.
        int status;
        // Only a prefix is compared, so an entry may stop before the wording it does not care
        // about. The "render data refused" row goes on to the caret: its second line starts with a
        // space, so record 2 stands at column 2 and one space precedes the caret.
        std::string_view err; // the start of standard error ("%P", "%D" as above)
    } cases[] = {
        {"safe", "<!doctype html>{{ artists | length }}", "[]", "check %P", 0, ""},
        {"warnings only", "{% for a in artists %}{{ a.Nom }}{% endfor %}", "[]", "check %P", 0,
         "%P:1:28: warning: a record has no field \"Nom\""},
        {"refused", "<a href=\"{{ artists | length }}", "[]", "check %P", 1,
         "%P:1:32: error: the template ends inside the double-quoted value of the href attribute of <a>, at the start "
         "of the URL, right after a value that may be its scheme\n"},
        {"does not parse", "{{ artists |", "[]", "check %P %P", 1, "%P:1:1: error: \"{{\" is never closed"},
        {"unreadable", "", "[]", "check %P /nonexistent/x.html", 2, "bandstand-template: /nonexistent/x.html: "},
        {"no command", "", "[]", "", 2, "bandstand-template: missing command\n"},
        {"unknown command", "", "[]", "lint %P", 2, "bandstand-template: unknown command 'lint'\n"},
        {"render without data", "", "[]", "render %P", 2, "bandstand-template: render: expected FILE DATA.json\n"},
        {"render refused", "<p title=\"{{ artists }}", "[]", "render %P %D", 1, "%P:1:24: error: the template ends"},
        {"render data refused", "<p>", "[{\"id\":1},\n {\"id\":\"2\"}]", "render %P %D", 1,
         "%D:2:2: error: record 2 has a member of the wrong kind\n {\"id\":\"2\"}]\n ^\n"},
        {"render data not JSON", "<p>", "\xEF\xBB\xBF[]", "render %P %D", 1, "%D:1:1: error: JSON syntax error\n"},
        {"version", "", "[]", "--version", 0, ""},
        {"help", "", "[]", "--help", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten for each row, including rows that do not use them, so nothing
        // carries over from the row before.
        page(c.page);
        data(c.data);
        auto expand = [&](std::string s) {
            // Each pass replaces the first placeholder left. The loop ends because the inserted
            // path holds no "%P" of its own: it is the mkdtemp name plus a fixed tail.
            for (size_t at; (at = s.find("%P")) != std::string::npos;)
                s.replace(at, 2, pagePath);
            for (size_t at; (at = s.find("%D")) != std::string::npos;)
                s.replace(at, 2, dataPath);
            return s;
        };
        const Outcome r = run(expand(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.starts_with(expand(std::string(c.err)))) << r.err;
        // Nothing is rendered unless the page renders; no colour off a terminal.
        if (c.args.starts_with("render")) {
            // The render rows in the table all fail before rendering starts, on usage, page or
            // data, so standard output must be empty. A row that renders successfully would not
            // fit this check.
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err.find('\033'), std::string::npos);
    }
    // The table looks at standard output only for render, so what these two options print is
    // checked here: the version line in full, the help by its first line.
    EXPECT_EQ(run("--version").out, "bandstand-template " BANDSTAND_VERSION "\n");
    EXPECT_TRUE(run("--help").out.starts_with("Usage: bandstand-template check FILE...\n"));
}

} // namespace
