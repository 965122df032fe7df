/*
 * Calls server::homeHandler directly, with no socket, and checks what it writes for good, broken
 * and missing input files. The handler finds api/artists.json and templates/index.html through the
 * working directory, so the fixture moves to a temporary one, where data() and page() write those
 * files before get() returns the recorded response. A missing data file is reported ahead of a
 * missing template. The working directory belongs to the whole process, so these tests must not
 * share a process with threads that rely on relative paths.
 */
#include "server/pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/request.h"
#include "support/recording_writer.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh working directory with api/ and templates/.
class HomePage : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/bandstand-pages-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The old directory is saved before the move below, because TearDown has to return to it.
        oldCwd_ = fs::current_path();
        fs::create_directories(dir_ / "api");
        fs::create_directories(dir_ / "templates");
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leave the directory before deleting it, or the process would keep a working directory
        // that no longer exists.
        fs::current_path(oldCwd_);
        fs::remove_all(dir_);
    }

    // Opening the stream truncates an existing file, so a second call within a test replaces the
    // earlier content. Relative paths land in the fixture's directory, and binary mode keeps bytes
    // such as a byte-order mark as given.
    static void writeFile(const fs::path& p, std::string_view content) {
        std::ofstream f(p, std::ios::binary);
        f << content;
    }
    void data(std::string_view json) { writeFile("api/artists.json", json); }
    void page(std::string_view tmpl) { writeFile("templates/index.html", tmpl); }

    testing_support::RecordingWriter get(std::string method = "GET") {
        testing_support::RecordingWriter w;
        // The request holds a pointer to this local, so it has to stay alive until homeHandler
        // returns.
        http::StringBody body("");
        http::Request r;
        r.method = std::move(method);
        r.path = "/";
        r.target = "/";
        r.body = &body;
        server::homeHandler(w, r);
        return w;
    }

    // Callers pass the message bare and the newline is added here: "Erreur JSON" expects the body
    // "Erreur JSON\n".
    static void expectError(const testing_support::RecordingWriter& w, std::string_view message) {
        EXPECT_EQ(w.status(), 500);
        EXPECT_EQ(w.body, std::string(message) + "\n");
        EXPECT_EQ(w.get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(w.get("X-Content-Type-Options"), "nosniff");
    }

    fs::path dir_;
    fs::path oldCwd_;
};

// The angle brackets show that names are HTML-escaped, and the null members list shows that join
// then yields an empty string.
constexpr std::string_view kTwo =
    R"([{"id":1,"name":"Velvet <Comets>","members":["Ada","Bo"]},{"id":2,"name":"Echo","members":null}])";

TEST_F(HomePage, RendersTheRecordsInFileOrder) {
    data(kTwo);
    page("<!doctype html><ul>{% for a in artists %}<li id=\"a{{ a.ID }}\">{{ a.Name }}: {{ a.Members | join(\", \") }}"
         "</li>{% endfor %}</ul>");
    for (std::string method : {"GET", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        auto w = get(method);
        EXPECT_EQ(w.status(), 200);
        EXPECT_EQ(w.body, "<!doctype html><ul><li id=\"a1\">Velvet &lt;Comets&gt;: Ada, Bo</li><li id=\"a2\">Echo: </li></ul>");
        // Status and content type are left to the HTTP layer.
        EXPECT_FALSE(w.headers().has("Content-Type"));
    }
}

TEST_F(HomePage, NullOrEmptyDataRendersNoRecords) {
    // The else branch runs when the loop has no records, so "none" tells an empty list apart from
    // a page that failed to render.
    page("{% for a in artists %}{{ a.Name }}{% else %}none{% endfor %}");
    for (std::string_view json : {"null", " [] \n"}) {
        SCOPED_TRACE(std::string(json));
        data(json);
        auto w = get();
        EXPECT_EQ(w.status(), 200);
        EXPECT_EQ(w.body, "none");
    }
}

TEST_F(HomePage, MissingDataFileWinsOverEverything) {
    page("ok");
    expectError(get(), "Impossible de lire api/artists.json");
    fs::remove("templates/index.html");
    expectError(get(), "Impossible de lire api/artists.json");
    // A directory in its place cannot be read either.
    fs::create_directory("api/artists.json");
    expectError(get(), "Impossible de lire api/artists.json");
}

TEST_F(HomePage, UnreadableTemplateIsATemplateError) {
    data("[]");
    fs::create_directory("templates/index.html");
    expectError(get(), "Erreur template");
}

// A pipe in place of a file cannot hold up the event loop: opening it does
// not wait for a writer, and reading it finds it empty.
TEST_F(HomePage, PipeInPlaceOfAFileDoesNotWait) {
    page("ok");
    ASSERT_EQ(::mkfifo("api/artists.json", 0600), 0);
    // The pipe reads as empty text, and empty text is not valid JSON.
    expectError(get(), "Erreur JSON");
    fs::remove("api/artists.json");
    data("[]");
    fs::remove("templates/index.html");
    ASSERT_EQ(::mkfifo("templates/index.html", 0600), 0);
    testing_support::RecordingWriter w = get();
    // Empty text is a valid template, unlike empty data, and renders an empty page.
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body, "");
}

TEST_F(HomePage, BadDataIsAJsonError) {
    page("ok");
    // Valid JSON of the wrong shape fails just like broken syntax. In the two-record case the
    // string id of the first record spoils the whole file, although the second record is well
    // formed.
    const std::string_view bad[] = {
        "{}", "", "  \n", "\xEF\xBB\xBF[]", "[] x", "[1]", "\"s\"", "true", "[{\"id\":\"1\"},{\"id\":2}]", "[",
    };
    for (std::string_view json : bad) {
        SCOPED_TRACE(std::string(json));
        data(json);
        expectError(get(), "Erreur JSON");
    }
}

TEST_F(HomePage, BadOrMissingTemplateIsATemplateError) {
    data(kTwo);
    // No template has been written yet, so this call covers the missing file and the loop below
    // covers broken ones.
    expectError(get(), "Erreur template");
    for (std::string_view t : {"{{ artists", "{% if 1 %}", "{{ artists | nosuchfilter }}", "{% endfor %}"}) {
        SCOPED_TRACE(std::string(t));
        page(t);
        expectError(get(), "Erreur template");
    }
}

TEST_F(HomePage, RefusedTemplateWritesNothing) {
    data(kTwo);
    // The placeholder sits in an attribute whose quote never closes. RecordingWriter reports 200
    // even when no status was fixed, so it is the empty body that shows the refusal.
    page("<!doctype html><p title=\"{{ artists | length }}");
    auto w = get();
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body, "");
    EXPECT_FALSE(w.headers().has("Content-Type"));
}

TEST_F(HomePage, RenderErrorKeepsWhatWasWritten) {
    page("<!doctype html>{% for a in artists %}[{{ a.Name }}|{{ a.Nope }}]{% endfor %}end");
    data(kTwo);
    auto w = get();
    EXPECT_EQ(w.status(), 200);
    // Output stops at the unknown field of the first record: the bracket, the name and the bar are
    // out, while the closing bracket, the second record and "end" never follow.
    EXPECT_EQ(w.body, "<!doctype html>[Velvet &lt;Comets&gt;|");
    // With no records the bad field is never reached.
    data("[]");
    EXPECT_EQ(get().body, "<!doctype html>end");
}

TEST_F(HomePage, LeadingCommentIsDroppedSoTheDoctypeComesFirst) {
    data("[]");
    page("<!-- {{ artists }} -->\n<!doctype html>x");
    // The comment goes together with the placeholder inside it, but the newline after it stays.
    EXPECT_EQ(get().body, "\n<!doctype html>x");
}

TEST_F(HomePage, EditsShowOnTheNextRequest) {
    data(kTwo);
    page("{{ artists | length }}");
    EXPECT_EQ(get().body, "2");
    // An empty object still counts as one record, so absent fields are not an error.
    data("[{}]");
    page("n={{ artists | length }}");
    EXPECT_EQ(get().body, "n=1");
}

// Whatever was read before: a file of the same length that differs in one
// byte, a bad file after a good one and the good one again after it.
TEST_F(HomePage, EachRequestShowsTheDataFileAsItIsThen) {
    page("{% for a in artists %}{{ a.Name }};{% endfor %}");
    const std::string_view files[][2] = {
        {R"([{"name":"abc"}])", "abc;"}, {R"([{"name":"abd"}])", "abd;"}, {R"([{"name":"abd"}])", "abd;"},
        {R"([{"name":"ab"]})", ""},      {R"([{"name":"abd"}])", "abd;"}, {R"([{"name":"a\u0062c"}])", "abc;"},
        {R"([{"name":"x"}, {"name":"y"}])", "x;y;"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(std::string(f[0]));
        data(f[0]);
        if (f[1].empty()) {
            expectError(get(), "Erreur JSON");
        } else {
            EXPECT_EQ(get().body, f[1]);
        }
    }
}

TEST_F(HomePage, BundledSiteRenders) {
    fs::current_path(fs::path(BANDSTAND_SOURCE_DIR) / "site");
    auto w = get();
    // Return to the fixture's directory before the checks, now that the response is already held
    // in memory.
    fs::current_path(dir_);
    EXPECT_EQ(w.status(), 200);
    EXPECT_TRUE(w.body.starts_with("<!doctype html>")) << w.body.substr(0, 80);
    EXPECT_NE(w.body.find("</html>"), std::string::npos);
    EXPECT_NE(w.body.find("Ampersand &amp; The Ellipses"), std::string::npos);
}

} // namespace
