/*
 * Checks a static file handler by building a small directory tree on disk, passing hand-made
 * requests to the handler in-process, and comparing the recorded status, headers and body. The
 * StaticTree fixture makes a new tree for each of its tests and wraps the handler in a prefix
 * stripper, so request paths start with "/static/". A test turns a Call into a response through
 * serve() and passes it to check() or inspects it directly. Expected values rest on fixed
 * modification times, a private media type table and a fixed multipart boundary, all set up in
 * SetUp().
 */
#include "http/file_server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "http/mime_types.h"
#include "support/recording_writer.h"

namespace {

using testing_support::RecordingWriter;

constexpr std::time_t kMtime = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kMtimeText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::time_t kDirMtime = 1000000000; // Sun, 09 Sep 2001 01:46:40 GMT
const std::string kDirMtimeText = "Sun, 09 Sep 2001 01:46:40 GMT";
// Marks a header that must be missing. check() compares against this text, so it must stay a value
// that no test expects a real header to have.
const std::string kAbsent = "(absent)";

// Byte i is the digit i % 10, so a slice starts with its offset modulo ten: substr(95) is "56789".
// The size of 100 keeps range arithmetic easy to follow.
std::string hundredBytes() {
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += "0123456789";
    return s;
}

// A tree in a fresh temporary directory:
//   secret.txt, main           outside the served directory
//   static/                    the served directory
// Every file gets kMtime, every directory kDirMtime.
class StaticTree : public ::testing::Test {
  protected:
    // Runs before each test, so a test may add, lock or truncate entries without affecting
    // another. The tree is built parents first, because mkdir() and the file stream do not create
    // missing parent directories.
    void SetUp() override {
        char tmpl[] = "/tmp/file_server_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        file("secret.txt", "TOP SECRET\n");
        // The same name exists inside the served directory with different content, so a lookup
        // that climbs out shows up in the body and not just in the status.
        file("main", "outside main\n");
        dir("static");
        file("static/hello.txt", "hello\n");
        file("static/main", "inside main\n");
        file("static/hundred.bin", hundredBytes());
        file("static/empty", "");
        file("static/page", "<!doctype html><p>hi</p>");
        file("static/STYLE.CSS", "p{}");
        file("static/con", "device-like");
        file("static/con.txt", "not a device here");
        file("static/a:b", "colon");
        file("static/q?x", "question");
        dir("static/css");
        file("static/css/site.css", "body{}");
        dir("static/withindex");
        file("static/withindex/index.html", "<p>index</p>");
        dir("static/list");
        file("static/list/b.txt", "b");
        file("static/list/x&y", "amp");
        file("static/list/.hidden", "h");
        file("static/list/<i>", "lt");
        file("static/list/a:b", "colon");
        file("static/list/\xC3\xA9t\xC3\xA9", "utf8");
        dir("static/list/A");
        dir("static/list/#tag");
        dir("static/list/50%");
        dir("static/indexdir");
        // A directory that bears the index file's name, with one entry inside it, to see what is
        // served when the index is not a regular file.
        dir("static/indexdir/index.html");
        file("static/indexdir/index.html/inner", "x");
        // Directory times are set last because creating an entry updates the modification time of
        // the directory that holds it. Setting the time of a child does not disturb its parent, so
        // the order among these calls is free. An entry added to one of these directories by a
        // later step moves its time again.
        touch("static/indexdir/index.html", kDirMtime);
        touch("static/indexdir", kDirMtime);
        touch("static/list", kDirMtime);
        touch("static/css", kDirMtime);
        touch("static", kDirMtime);

        http::FileServerOptions options;
        // A constant boundary lets tests spell out multipart bodies byte for byte.
        // RandomBoundaryByDefault builds its own handler without these options to cover the
        // default.
        options.boundary = [] { return std::string("BOUNDARY"); };
        options.mediaTypes = &table_;
        server_ = http::stripPrefix("/static/", http::fileServer(path("static"), options));
    }
    void TearDown() override { std::filesystem::remove_all(top_); }

    std::string path(const std::string& rel) const { return top_ + "/" + rel; }

    void file(const std::string& rel, const std::string& content, std::time_t mtime = kMtime) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before touch() runs. With a named stream still open, the later flush would
        // replace the time just set. An existing file is truncated and rewritten, which
        // ShrinkingFileStopsTheBody needs.
        std::ofstream(path(rel), std::ios::binary) << content;
        touch(rel, mtime);
    }
    void dir(const std::string& rel) { ASSERT_EQ(::mkdir(path(rel).c_str(), 0755), 0); }
    void touch(const std::string& rel, std::time_t mtime) {
        // Access and modification time both get zero nanoseconds. HTTP dates have one-second
        // resolution, so the stored time and its text form denote exactly the same instant.
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), times, 0), 0);
    }

    // One request in short form. The constructor is not explicit and has defaults from rawPath on,
    // so tables can write {"GET", "/static/x"} and add a raw path, query or headers only where a
    // case needs them.
    struct Call {
        Call(std::string m, std::string p, std::string raw = "", std::string q = "",
             std::vector<std::pair<std::string, std::string>> h = {})
            : method(std::move(m)), path(std::move(p)), rawPath(std::move(raw)), query(std::move(q)), headers(std::move(h)) {}
        std::string method;
        std::string path;    // decoded
        std::string rawPath; // as sent, when it differs from the URL path rule's form
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    // Sends one request through the given handler, or through server_ when handler is null, and
    // returns what was recorded. The body and request are locals that the handler uses by
    // reference or pointer, so they live just for the call; the caller keeps the writer alone.
    RecordingWriter serve(const Call& c, http::Handler* handler = nullptr) {
        http::StringBody body("");
        http::Request req;
        req.method = c.method;
        req.path = c.path;
        req.rawPath = c.rawPath;
        req.rawQuery = c.query;
        req.body = &body;
        for (const auto& [k, v] : c.headers)
            req.header.add(k, v);
        RecordingWriter w;
        (handler ? *handler : server_)(w, req);
        return w;
    }

    std::string top_;
    http::MediaTypes table_; // built-in rows only, whatever the system registers
    // Declared after table_ and therefore destroyed before it, which matters because the options
    // it is built from carry a pointer to table_.
    http::Handler server_;
};

struct Expect {
    int status;
    std::vector<std::pair<std::string, std::string>> headers; // value kAbsent: must not be sent
    std::string body;
};

// Compares a response with its expectation using non-fatal checks, so one mismatch does not hide
// the next. Headers that are not listed are not looked at: an empty list means that a case is
// about status and body. The body must match completely, and the writer must have counted no extra
// status calls.
void check(const RecordingWriter& w, const Expect& e) {
    EXPECT_EQ(w.status(), e.status);
    for (const auto& [k, v] : e.headers) {
        SCOPED_TRACE(k);
        if (v == kAbsent)
            EXPECT_FALSE(w.headers().has(k)) << w.get(k);
        else
            EXPECT_EQ(w.get(k), v);
    }
    EXPECT_EQ(w.body, e.body);
    EXPECT_EQ(w.extraStatusCalls, 0);
}

// An error answer has its own type and must not carry the metadata of a file, hence the absent
// Last-Modified. Content-Length is expected to be left unset as well.
const std::vector<std::pair<std::string, std::string>> kNotFoundHeaders = {{"Content-Type", "text/plain; charset=utf-8"},
                                                                           {"X-Content-Type-Options", "nosniff"},
                                                                           {"Last-Modified", kAbsent},
                                                                           {"Content-Length", kAbsent}};

TEST_F(StaticTree, LooksUpFilesInsideTheDirectoryOnly) {
    struct Case {
        std::string name;
        Call call;
        Expect expect;
    };
    // Paths are cleaned as if the served directory were the root: "../main" becomes "main" inside
    // it, and surplus dot-dots have no effect. The files a:b and con do exist, so their 404 comes
    // from a rule about names, not from a failed lookup. The "nul" case passes length 19
    // explicitly (17 characters, the zero byte, one more), since a plain literal would end at the
    // zero byte. In the last case the decoded path has the prefix but the raw path does not, and
    // that is enough for a 404.
    const Case cases[] = {
        {"plain file",
         {"GET", "/static/hello.txt"},
         {200,
          {{"Content-Length", "6"},
           {"Accept-Ranges", "bytes"},
           {"Last-Modified", kMtimeText},
           {"Content-Type", "text/plain; charset=utf-8"}},
          "hello\n"}},
        {"POST gets the file", {"POST", "/static/hello.txt"}, {200, {{"Content-Length", "6"}}, "hello\n"}},
        {"upper-case extension", {"GET", "/static/STYLE.CSS"}, {200, {{"Content-Type", "text/css; charset=utf-8"}}, "p{}"}},
        {"sniffed html",
         {"GET", "/static/page"},
         {200, {{"Content-Type", "text/html; charset=utf-8"}}, "<!doctype html><p>hi</p>"}},
        {"sniffed empty",
         {"GET", "/static/empty"},
         {200, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "0"}}, ""}},
        {"escaped dot-dot stays inside", {"GET", "/static/../main", "/static/%2e%2e/main"}, {200, {}, "inside main\n"}},
        {"dot-dot to a file only outside",
         {"GET", "/static/../secret.txt", "/static/%2E%2E/secret.txt"},
         {404, kNotFoundHeaders, "404 page not found\n"}},
        {"dot-dots pile up at the root",
         {"GET", "/static/css/../../../../secret.txt", "/static/css/%2e%2e/%2e%2e/%2e%2e/%2e%2e/secret.txt"},
         {404, kNotFoundHeaders, "404 page not found\n"}},
        {"escaped slash and dot-dot",
         {"GET", "/static/..//../secret.txt", "/static/..%2F%2F..%2Fsecret.txt"},
         {404, kNotFoundHeaders, "404 page not found\n"}},
        {"dot segments cleaned", {"GET", "/static/css/./site.css"}, {200, {}, "body{}"}},
        {"missing", {"GET", "/static/nope.txt"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"through a file", {"GET", "/static/hello.txt/x"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"colon", {"GET", "/static/a:b"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"escaped colon", {"GET", "/static/a:b", "/static/a%3Ab"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"backslash", {"GET", "/static/css\\site.css"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"nul", {"GET", std::string("/static/hello.txt\0x", 19)}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"device name", {"GET", "/static/con"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"device name in a directory part", {"GET", "/static/NUL/x"}, {404, kNotFoundHeaders, "404 page not found\n"}},
        {"device name with extension", {"GET", "/static/con.txt"}, {200, {}, "not a device here"}},
        {"escaped static segment",
         {"GET", "/static/hello.txt", "/st%61tic/hello.txt"},
         {404, kNotFoundHeaders, "404 page not found\n"}},
    };
    // The trace adds the case name to failures reported inside check(), which would otherwise
    // point to the same line for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(serve(c.call), c.expect);
    }
}

TEST_F(StaticTree, RedirectsToCanonicalForms) {
    // "%x" is not a valid percent escape, so this name shows that the decoded path is taken
    // literally and its percent sign is escaped again as %25 in the Location.
    dir("static/q%x");
    struct Case {
        std::string name;
        Call call;
        std::string location;
    };
    // Locations are relative, so they work without the handler knowing the prefix that was
    // stripped: "css/" resolved against /static/css gives /static/css/, and "../site.css" against
    // /static/css/site.css/ gives /static/css/site.css. Characters such as #, % and ? in a name
    // must be escaped, or a client would read them as a fragment, an escape or a query. The
    // request's own query is appended unchanged.
    const Case cases[] = {
        {"index file", {"GET", "/static/index.html"}, "./"},
        {"index file with query", {"GET", "/static/index.html", "", "a=1&b"}, "./?a=1&b"},
        {"index file that does not exist", {"GET", "/static/nowhere/index.html"}, "./"},
        {"directory without slash", {"GET", "/static/css"}, "css/"},
        {"directory with query", {"HEAD", "/static/css", "", "v=2"}, "css/?v=2"},
        {"file with slash", {"GET", "/static/css/site.css/"}, "../site.css"},
        {"file with slashes", {"GET", "/static/css/site.css//"}, "../site.css"},
        {"directory named #tag", {"GET", "/static/list/#tag"}, "%23tag/"},
        {"directory named 50%", {"GET", "/static/list/50%"}, "50%25/"},
        {"directory named q%x", {"GET", "/static/q%x"}, "q%25x/"},
        {"file named q?x with slash", {"GET", "/static/q?x/"}, "../q%3Fx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A redirect has an empty body here, and no Content-Type either.
        check(serve(c.call), {301, {{"Location", c.location}, {"Content-Type", kAbsent}}, ""});
    }
}

TEST_F(StaticTree, RootThatIsAFileCannotBeTraversed) {
    // The root given to the server is a regular file. That is reported as a server error with its
    // own message, unlike a missing root, which is a plain 404.
    http::Handler h = http::stripPrefix("/static/", http::fileServer(path("secret.txt")));
    check(serve({"GET", "/static/"}, &h),
          {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "http: attempting to traverse a non-directory\n"});
}

TEST_F(StaticTree, MissingRootIsNotFound) {
    http::Handler h = http::stripPrefix("/static/", http::fileServer(path("nowhere")));
    check(serve({"GET", "/static/"}, &h), {404, kNotFoundHeaders, "404 page not found\n"});
    // The redirect away from index.html is decided from the path alone: it is sent even though
    // neither the directory nor the root exists.
    check(serve({"GET", "/static/a/index.html"}, &h), {301, {{"Location", "./"}}, ""});
}

TEST_F(StaticTree, UnreadableFileIsForbidden) {
    file("static/locked", "x");
    ASSERT_EQ(::chmod(path("static/locked").c_str(), 0), 0);
    // mkdtemp() creates the directory with mode 0700. Without this step the child running under
    // another user id could not even reach the file, and the test would not be about the file's
    // own mode.
    ASSERT_EQ(::chmod(top_.c_str(), 0755), 0);
    if (::geteuid() != 0) {
        // An ordinary user is bound by the mode bits, so the request can be made in this process
        // and the fork below is not needed.
        check(serve({"GET", "/static/locked"}), {403, {{"X-Content-Type-Options", "nosniff"}}, "403 Forbidden\n"});
        return;
    }
    // Permissions do not bind root: ask from a child that runs as nobody.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child gets its own copy of the fixture, including server_, so it can drop its privileges
    // for good while the parent stays root and can still remove the tree.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // Sent back unchanged if dropping privileges fails, so that the comparison in the parent
        // fails with a readable reason.
        std::string out = "setuid failed";
        // The group has to change first: once the user id is no longer root, the process may not
        // switch its group. The child then reports through the pipe and leaves with _exit(), which
        // skips exit handlers and keeps it from going on to run the fixture's cleanup and the
        // remaining tests.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            RecordingWriter w = serve({"GET", "/static/locked"});
            out = std::to_string(w.status()) + " " + w.body;
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // Collects the child's report until end of file. That arrives only when no write end is open
    // any more, which is why the parent closes its own copy before reading.
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    // The exit status is collected to reap the child but not compared; the text from the pipe is
    // the evidence.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The first 403 is the numeric status written by the child, and the rest is the response body.
    EXPECT_EQ(got, "403 403 Forbidden\n");
}

TEST_F(StaticTree, FifoIsAnsweredWithoutWaitingForAWriter) {
    // Opening a FIFO for reading normally blocks until some process opens it for writing. Nobody
    // does so here, so a handler that opened it in the ordinary way would hang this test instead
    // of failing it.
    ASSERT_EQ(::mkfifo(path("static/pipe").c_str(), 0644), 0);
    check(serve({"GET", "/static/pipe"}), {200, {{"Content-Length", "0"}}, ""});
}

TEST_F(StaticTree, DirectoryServesItsIndexFile) {
    // "<p>index</p>" is 12 bytes long. Length, type and date all describe the index file, not the
    // directory that was requested.
    check(serve({"GET", "/static/withindex/"}),
          {200,
           {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "12"}, {"Last-Modified", kMtimeText}},
           "<p>index</p>"});
}

TEST_F(StaticTree, ListsDirectoryInByteOrder) {
    // Names sort by unsigned byte value: # (23 hex), . (2E), 5 (35), < (3C), A (41), a (61), b, x,
    // and then the name starting with C3. Signed comparison would move that last one to the front.
    // Each link is escaped for its place: the href is percent-encoded, and the text is
    // HTML-escaped, so <i> becomes %3Ci%3E in one and &lt;i&gt; in the other. "a:b" gets a leading
    // "./" because "a:" would otherwise be read as a URL scheme.
    const std::string expected = "<!doctype html>\n"
                                 "<meta name=\"viewport\" content=\"width=device-width\">\n"
                                 "<pre>\n"
                                 "<a href=\"%23tag/\">#tag/</a>\n"
                                 "<a href=\".hidden\">.hidden</a>\n"
                                 "<a href=\"50%25/\">50%/</a>\n"
                                 "<a href=\"%3Ci%3E\">&lt;i&gt;</a>\n"
                                 "<a href=\"A/\">A/</a>\n"
                                 "<a href=\"./a:b\">a:b</a>\n"
                                 "<a href=\"b.txt\">b.txt</a>\n"
                                 "<a href=\"x&amp;y\">x&amp;y</a>\n"
                                 "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
                                 "</pre>\n";
    check(serve({"GET", "/static/list/"}),
          {200,
           {{"Content-Type", "text/html; charset=utf-8"}, {"Last-Modified", kDirMtimeText}, {"Content-Length", kAbsent}},
           expected});
}

TEST_F(StaticTree, IndexNamedDirectoryIsListed) {
    // The listing shows "inner", which lies in the directory called index.html. So that directory
    // is opened as the index and then listed itself, in place of its parent. Both have the same
    // modification time.
    check(serve({"GET", "/static/indexdir/"}), {200,
                                                {{"Last-Modified", kDirMtimeText}},
                                                "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
                                                "<a href=\"inner\">inner</a>\n</pre>\n"});
}

TEST_F(StaticTree, DirectoryHonoursIfModifiedSince) {
    const std::string before = "Sun, 09 Sep 2001 01:46:39 GMT";
    struct Case {
        std::string name;
        Call call;
        int status;
    };
    // The date is compared in whole seconds, and an equal date already counts as not modified. For
    // a listing an If-None-Match tag does not switch the date check off, whereas for a file it
    // does, as ConditionalRequestsOnFiles shows. The POST case gets the full listing despite the
    // equal date.
    const Case cases[] = {
        {"equal", {"GET", "/static/list/", "", "", {{"If-Modified-Since", kDirMtimeText}}}, 304},
        {"equal, with a tag",
         {"GET", "/static/list/", "", "", {{"If-Modified-Since", kDirMtimeText}, {"If-None-Match", "\"x\""}}},
         304},
        {"a second before", {"GET", "/static/list/", "", "", {{"If-Modified-Since", before}}}, 200},
        {"POST", {"POST", "/static/list/", "", "", {{"If-Modified-Since", kDirMtimeText}}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWriter w = serve(c.call);
        EXPECT_EQ(w.status(), c.status);
        if (c.status == 304) {
            EXPECT_EQ(w.body, "");
            EXPECT_FALSE(w.headers().has("Content-Type"));
        }
    }
}

TEST_F(StaticTree, ConditionalRequestsOnFiles) {
    const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
    struct Case {
        std::string name;
        Call call;
        Expect expect;
    };
    // No tag matches a file here, so If-None-Match with "a" lets the request through and also
    // disables the equal date beside it, while If-Match with "a" fails with 412. A star matches
    // any existing file: it gives 304 for GET but 412 for PUT, and satisfies If-Match. A date that
    // cannot be parsed is ignored.
    const Case cases[] = {
        {"ims equal",
         {"GET", "/static/hello.txt", "", "", {{"If-Modified-Since", kMtimeText}}},
         {304, {{"Last-Modified", kMtimeText}, {"Content-Type", kAbsent}, {"Content-Length", kAbsent}}, ""}},
        {"ims a second before", {"GET", "/static/hello.txt", "", "", {{"If-Modified-Since", before}}}, {200, {}, "hello\n"}},
        {"ims unparseable", {"GET", "/static/hello.txt", "", "", {{"If-Modified-Since", "nonsense"}}}, {200, {}, "hello\n"}},
        {"inm tag beats ims",
         {"GET", "/static/hello.txt", "", "", {{"If-None-Match", "\"a\""}, {"If-Modified-Since", kMtimeText}}},
         {200, {}, "hello\n"}},
        {"inm star GET", {"GET", "/static/hello.txt", "", "", {{"If-None-Match", "*"}}}, {304, {}, ""}},
        {"inm star PUT",
         {"PUT", "/static/hello.txt", "", "", {{"If-None-Match", "*"}}},
         {412, {{"Last-Modified", kMtimeText}, {"Content-Type", kAbsent}}, ""}},
        {"im tag", {"GET", "/static/hello.txt", "", "", {{"If-Match", "\"a\""}}}, {412, {}, ""}},
        {"im star", {"GET", "/static/hello.txt", "", "", {{"If-Match", "*"}}}, {200, {}, "hello\n"}},
        {"ius a second before", {"GET", "/static/hello.txt", "", "", {{"If-Unmodified-Since", before}}}, {412, {}, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(serve(c.call), c.expect);
    }
}

TEST_F(StaticTree, RangeRequestsOnFiles) {
    const std::string all = hundredBytes();
    const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
    // Takes the extra headers by value and appends Range to them, so a case can combine it with
    // If-Range in one expression.
    auto ranged = [](std::string value, std::vector<std::pair<std::string, std::string>> more = {}) {
        more.emplace_back("Range", std::move(value));
        return more;
    };
    // A rejected range is answered like other errors: the headers that describe the file must be
    // gone. Cases that also care about Content-Range add it through with(), which works on a copy
    // and leaves this list as it is.
    const std::vector<std::pair<std::string, std::string>> rangeError = {{"Content-Type", "text/plain; charset=utf-8"},
                                                                         {"X-Content-Type-Options", "nosniff"},
                                                                         {"Last-Modified", kAbsent},
                                                                         {"Accept-Ranges", kAbsent},
                                                                         {"Content-Length", kAbsent}};
    auto with = [](std::vector<std::pair<std::string, std::string>> base, std::string k, std::string v) {
        base.emplace_back(std::move(k), std::move(v));
        return base;
    };
    struct Case {
        std::string name;
        Call call;
        Expect expect;
    };
    const Case cases[] = {
        {"first ten",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=0-9")},
         {206,
          {{"Content-Range", "bytes 0-9/100"}, {"Content-Length", "10"}, {"Accept-Ranges", "bytes"}, {"Last-Modified", kMtimeText}},
          "0123456789"}},
        {"suffix",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=-10")},
         {206, {{"Content-Range", "bytes 90-99/100"}, {"Content-Length", "10"}}, all.substr(90)}},
        {"open end",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=95-")},
         {206, {{"Content-Range", "bytes 95-99/100"}, {"Content-Length", "5"}}, all.substr(95)}},
        {"end past size",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=90-500")},
         {206, {{"Content-Range", "bytes 90-99/100"}}, all.substr(90)}},
        {"HEAD",
         {"HEAD", "/static/hundred.bin", "", "", ranged("bytes=0-9")},
         {206, {{"Content-Range", "bytes 0-9/100"}, {"Content-Length", "10"}}, "0123456789"}},
        {"no overlap",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=200-")},
         {416, with(rangeError, "Content-Range", "bytes */100"), "invalid range: failed to overlap\n"}},
        {"empty suffix",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=-0")},
         {416, with(rangeError, "Content-Range", "bytes */100"), "invalid range: failed to overlap\n"}},
        {"no overlap, empty file",
         {"GET", "/static/empty", "", "", ranged("bytes=200-")},
         {200, {{"Content-Length", "0"}, {"Content-Range", kAbsent}}, ""}},
        {"suffix of an empty file",
         {"GET", "/static/empty", "", "", ranged("bytes=-5")},
         {200, {{"Content-Length", "0"}, {"Content-Range", kAbsent}}, ""}},
        {"start after end",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=5-2")},
         {416, with(rangeError, "Content-Range", kAbsent), "invalid range\n"}},
        {"not a number", {"GET", "/static/hundred.bin", "", "", ranged("bytes=abc")}, {416, rangeError, "invalid range\n"}},
        {"other unit", {"GET", "/static/hundred.bin", "", "", ranged("items=0-9")}, {416, rangeError, "invalid range\n"}},
        {"invalid on an empty file", {"GET", "/static/empty", "", "", ranged("bytes=x")}, {416, rangeError, "invalid range\n"}},
        {"sum past the size",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=0-49,50-99,10-19")},
         {200, {{"Content-Length", "100"}, {"Content-Range", kAbsent}}, all}},
        {"if-range equal",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=0-9", {{"If-Range", kMtimeText}})},
         {206, {{"Content-Range", "bytes 0-9/100"}}, "0123456789"}},
        {"if-range older",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=0-9", {{"If-Range", before}})},
         {200, {{"Content-Length", "100"}}, all}},
        {"if-range tag",
         {"GET", "/static/hundred.bin", "", "", ranged("bytes=0-9", {{"If-Range", "\"abc\""}})},
         {200, {{"Content-Length", "100"}}, all}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check(serve(c.call), c.expect);
    }
}

TEST_F(StaticTree, SeveralRangesGiveExactMultipartBody) {
    // Parts come back in the order requested, and overlapping ranges are not merged: 1-1 is sent
    // although 0-2 contains it. The sizes 10, 3 and 1 total 14 and stay below the file size, so
    // the ranges are honoured.
    RecordingWriter w = serve({"GET", "/static/hundred.bin", "", "", {{"Range", "bytes=90-,0-2,1-1"}}});
    // The octet-stream type is a placeholder that is replaced below by the type found in the
    // response.
    const std::string expected = "--BOUNDARY\r\n"
                                 "Content-Range: bytes 90-99/100\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "\r\n"
                                 "0123456789"
                                 "\r\n--BOUNDARY\r\n"
                                 "Content-Range: bytes 0-2/100\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "\r\n"
                                 "012"
                                 "\r\n--BOUNDARY\r\n"
                                 "Content-Range: bytes 1-1/100\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "\r\n"
                                 "1"
                                 "\r\n--BOUNDARY--\r\n";
    // The type of the parts is whatever sniffing gives for the bytes; the
    // layout around it is fixed.
    std::string partType(w.body.substr(w.body.find("Content-Type: ") + 14));
    partType.resize(partType.find('\r'));
    std::string body = expected;
    // 24 is the length of the placeholder text being replaced.
    for (size_t p; (p = body.find("application/octet-stream")) != std::string::npos;)
        body.replace(p, 24, partType);
    // Content-Length covers the whole body, delimiters and part headers included. Content-Range
    // belongs to the single parts and must not appear among the response headers.
    check(w, {206,
              {{"Content-Type", "multipart/byteranges; boundary=BOUNDARY"},
               {"Content-Length", std::to_string(body.size())},
               {"Accept-Ranges", "bytes"},
               {"Content-Range", kAbsent}},
              body});
}

TEST_F(StaticTree, MultipartPartsCarryTheFileType) {
    // The file holds "body{}", so byte 0 is "b" and byte 5 is the closing brace. Its type follows
    // from the extension, so here the expected part type can be written out.
    RecordingWriter w = serve({"GET", "/static/css/site.css", "", "", {{"Range", "bytes=0-0,5-5"}}});
    EXPECT_EQ(w.status(), 206);
    EXPECT_EQ(w.body, "--BOUNDARY\r\nContent-Range: bytes 0-0/6\r\nContent-Type: text/css; charset=utf-8\r\n\r\nb"
                      "\r\n--BOUNDARY\r\nContent-Range: bytes 5-5/6\r\nContent-Type: text/css; charset=utf-8\r\n\r\n}"
                      "\r\n--BOUNDARY--\r\n");
    EXPECT_EQ(w.get("Content-Length"), std::to_string(w.body.size()));
}

TEST_F(StaticTree, RandomBoundaryByDefault) {
    http::Handler h = http::stripPrefix("/static/", http::fileServer(path("static")));
    RecordingWriter w = serve({"GET", "/static/hundred.bin", "", "", {{"Range", "bytes=0-0,1-1"}}}, &h);
    std::string type(w.get("Content-Type"));
    // rfind() with position 0 can match only at the start, which makes it a prefix test. It is
    // fatal on failure because the substr() below relies on the prefix, which is 31 characters
    // long.
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
    std::string boundary = type.substr(31);
    EXPECT_EQ(boundary.size(), 30u);
    // The boundary announced in the header has to be the one that opens the body, or a client
    // could not split the parts.
    EXPECT_EQ(w.body.rfind("--" + boundary + "\r\n", 0), 0u);
    EXPECT_EQ(w.get("Content-Length"), std::to_string(w.body.size()));
}

// A writer whose file shrinks to `keep` bytes as soon as the status is fixed.
class ShrinkingWriter : public RecordingWriter {
  public:
    ShrinkingWriter(std::string path, off_t keep) : path_(std::move(path)), keep_(keep) {}
    // The status is recorded first and the file cut afterwards. By then the handler has fixed its
    // status and headers from the old size, so the missing bytes come to light only while the body
    // is being sent. The caller argument is passed on so that the base class does not fall back to
    // a default evaluated here.
    void writeHeader(int status, http::CallSite caller = http::CallSite::current()) override {
        RecordingWriter::writeHeader(status, caller);
        EXPECT_EQ(::truncate(path_.c_str(), keep_), 0);
    }
    // Counted before delegating, so an attempt that fails is included; sendFile() does the same.
    bool write(std::string_view data) override {
        ++calls;
        return RecordingWriter::write(data);
    }
    bool sendFile(int fd, int64_t offset, int64_t length) override {
        ++calls;
        return RecordingWriter::sendFile(fd, offset, length);
    }
    int calls = 0;

  private:
    std::string path_;
    off_t keep_;
};

TEST_F(StaticTree, ShrinkingFileStopsTheBody) {
    struct Case {
        std::string name;
        std::string range;
        int calls; // writes attempted, the failed one included
        std::string bodyEnd;
    };
    // Ten bytes remain after the cut. With several ranges the first part header and bytes 0-4
    // succeed, the second header is written, and sending bytes 50-59 fails: four calls. The body
    // therefore ends with the blank line after the second header, and the third range is never
    // started. An empty bodyEnd matches any body.
    const Case cases[] = {
        {"whole file", "", 1, ""},
        {"one range", "bytes=5-20", 1, ""},
        {"several ranges", "bytes=0-4,50-59,0-1", 4, "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because the previous one left the file truncated.
        file("static/shrinks", hundredBytes());
        // The request is assembled by hand because serve() creates its own plain RecordingWriter
        // and cannot take this one.
        http::StringBody body("");
        http::Request req;
        req.method = "GET";
        req.path = "/static/shrinks";
        req.body = &body;
        if (!c.range.empty()) req.header.add("Range", c.range);
        ShrinkingWriter w(path("static/shrinks"), 10);
        server_(w, req);
        EXPECT_EQ(w.calls, c.calls);
        EXPECT_THAT(w.body, ::testing::EndsWith(c.bodyEnd));
        // Without the closing delimiter a client can tell that the multipart body is incomplete.
        EXPECT_EQ(w.body.find("--BOUNDARY--"), std::string::npos);
    }
}

TEST_F(StaticTree, StripPrefixLeavesTheRequestUnchanged) {
    http::StringBody body("");
    http::Request req;
    req.method = "GET";
    req.path = "/static/a b";
    req.rawPath = "/static/a+b";
    req.body = &body;
    std::string seenPath, seenRaw;
    // Stands in for the file server and records what arrives after stripping. Both the decoded and
    // the raw path must lose the prefix, and the caller's request must still hold the full paths
    // afterwards.
    http::Handler inner = [&](http::ResponseWriter&, http::Request& r) {
        seenPath = r.path;
        seenRaw = r.rawPath;
    };
    RecordingWriter w;
    http::stripPrefix("/static/", inner)(w, req);
    EXPECT_EQ(seenPath, "a b");
    EXPECT_EQ(seenRaw, "a+b");
    EXPECT_EQ(req.path, "/static/a b");
    EXPECT_EQ(req.rawPath, "/static/a+b");
}

TEST(FileServer, DeviceNames) {
    // The whole name has to match, ignoring ASCII case: an extension, a trailing dot or a trailing
    // space makes it an ordinary name. COM and LPT need exactly one digit from 1 to 9 or a
    // superscript one, two or three (C2 B9, C2 B2, C2 B3 in UTF-8), so COM0, COM10 and the
    // neighbouring C2 B4 are refused.
    const std::pair<std::string, bool> cases[] = {
        {"CON", true},         {"con", true},          {"Prn", true},         {"aux", true},      {"NUL", true},
        {"CONIN$", true},      {"conout$", true},      {"COM1", true},        {"com9", true},     {"LPT5", true},
        {"COM\xC2\xB9", true}, {"lpt\xC2\xB2", true},  {"COM\xC2\xB3", true}, {"COM0", false},    {"COM10", false},
        {"LPT", false},        {"COM\xC2\xB4", false}, {"CONX", false},       {"con.txt", false}, {"con ", false},
        {"COM1.log", false},   {"nul.", false},        {"", false},           {"x", false},
    };
    for (const auto& [name, device] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(http::isDeviceName(name), device);
    }
}

TEST(FileServer, UnreadableDirectoryIsLoggedAndAnswered500) {
    char tmpl[] = "/tmp/file_server_listing.XXXXXX";
    // A descriptor of a regular file is an easy way to make reading a directory fail, whatever
    // user runs the test.
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    RecordingWriter w;
    // Set beforehand, as a caller would do, to show that this error path leaves an existing
    // Last-Modified in place, unlike the 404 answers.
    w.header().set("Last-Modified", kMtimeText);
    ::testing::internal::CaptureStderr();
    http::serveDirectoryListing(w, fd, "static/notadir");
    std::string err = ::testing::internal::GetCapturedStderr();
    ::close(fd);
    ::unlink(tmpl);
    check(w, {500, {{"Content-Type", "text/plain; charset=utf-8"}, {"Last-Modified", kMtimeText}}, "Error reading directory\n"});
    // The log line on standard error names the directory that was passed in, while the response
    // body stays generic and does not reveal it. The text between these pieces is left open.
    EXPECT_THAT(err, ::testing::HasSubstr("http: error reading directory: "));
    EXPECT_THAT(err, ::testing::HasSubstr("static/notadir"));
    EXPECT_THAT(err, ::testing::EndsWith("\n"));
}

} // namespace
