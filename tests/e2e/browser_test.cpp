// The home page in a real browser: Debian's headless chromium loads pages the
// service renders on loopback and dumps the document it built (--dump-dom).
// The dumped DOM is then checked, with the records that went into the page:
//   - the records render (their names and members are there as text);
//   - hostile records add nothing: the page's tree of elements and
//     attribute names is the one rendered from harmless records, the title
//     was never rewritten by an injected script, and every URL attribute has
//     an http, https or mailto scheme or none;
//   - in a template that puts the values in every context the escaping
//     knows, trusted scripts read them back into data-rt attributes, and
//     what they read equals the value (nothing over-escaped or cut).
// A canary page holding one payload unescaped proves the checks can fail.
//
// Every payload tries to set document.title to "pwned", directly or from an
// event handler that fires on its own (onerror, onload, onfocus); the
// browser runs with a virtual-time budget so those have fired before the
// dump. Only loopback is reachable: every other request goes to a dead
// proxy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "server/artist.h"
#include "support/product_server.h"
#include "support/test_server.h"
#include "json/reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProductServer;
using testing_support::RawClient;

constexpr const char* kChromium = "/usr/bin/chromium";
// One page load, browser start included; a hung browser is killed after it.
constexpr std::chrono::seconds kBrowserLimit{60};

const fs::path kSiteDir = fs::path(BANDSTAND_SOURCE_DIR) / "site";
const fs::path kBrowserData = fs::path(BANDSTAND_TESTDATA_DIR) / "browser";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

std::string joinLines(const std::vector<std::string>& lines, size_t max = 25) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < max; ++i)
        out += "  " + lines[i] + "\n";
    if (lines.size() > max) out += "  ... and " + std::to_string(lines.size() - max) + " more\n";
    return out;
}

// ---- The browser ----

struct BrowserRun {
    bool finished = false; // exited within the limit
    int exitStatus = -1;
    std::string dom; // standard output: the serialised document
    std::string log; // standard error
};

// Runs chromium on `url` (a loopback URL) with a fresh profile and returns
// what it dumped. The browser runs in its own process group, which is
// killed whole when the limit passes and again after it exits, so no helper
// process outlives the call.
BrowserRun dumpDom(const std::string& url) {
    BrowserRun run;
    if (!url.starts_with("http://127.0.0.1:")) {
        run.log = "refused a non-loopback URL: " + url;
        return run;
    }
    char profile[] = "/tmp/bandstand-chromium-XXXXXX";
    if (!::mkdtemp(profile)) {
        run.log = "mkdtemp failed";
        return run;
    }
    std::vector<std::string> args = {
        kChromium,
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-extensions",
        "--disable-sync",
        "--no-first-run",
        "--no-default-browser-check",
        "--mute-audio",
        // Loopback bypasses the proxy; anything else would go to a dead port.
        "--proxy-server=http://127.0.0.1:9",
        std::string("--user-data-dir=") + profile,
        "--virtual-time-budget=2000",
        "--dump-dom",
        url,
    };
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        run.log = "pipe failed";
        return run;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the test process has threads.
        ::setpgid(0, 0);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(kChromium, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        run.log = "fork failed";
        return run;
    }
    ::setpgid(pid, pid); // also from here, so the group exists before any kill

    auto deadline = std::chrono::steady_clock::now() + kBrowserLimit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.dom, &run.log};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        int r = ::poll(fds, 2, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[65536];
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    if (timedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL); // helpers left behind, if any
    for (pollfd& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    run.finished = !timedOut;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::error_code ec;
    fs::remove_all(profile, ec);
    return run;
}

// ---- The working directory ----

// A copy of site/ in a fresh temporary directory, made the working
// directory for the life of the object (the service reads its files
// relative to it); the previous one is restored and the copy removed after.
class SiteCopy {
  public:
    SiteCopy() {
        char dir[] = "/tmp/bandstand-site-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        root_ = dir;
        fs::copy(kSiteDir, root_, fs::copy_options::recursive);
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    ~SiteCopy() {
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(root_, ec);
    }
    SiteCopy(const SiteCopy&) = delete;
    SiteCopy& operator=(const SiteCopy&) = delete;

    void setTemplate(std::string_view text) const { writeFile(root_ / "templates" / "index.html", text); }
    void setArtists(const std::vector<server::Artist>& artists) const {
        std::string json;
        server::appendArtistListJSON(json, artists);
        writeFile(root_ / "api" / "artists.json", json);
    }
    void addStatic(std::string_view name, std::string_view text) const { writeFile(root_ / "static" / name, text); }

  private:
    fs::path root_;
    fs::path previous_;
};

// ---- HTTP ----

struct Head {
    int status = 0;
    std::string contentType; // empty when absent
    size_t bodyBytes = 0;    // de-chunked length
};

// GET `path` over a raw socket and read the answer's status, Content-Type and body length.
Head getHead(uint16_t port, const std::string& path) {
    RawClient c(port);
    c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string raw = c.readResponse(false, std::chrono::seconds(10));
    Head h;
    size_t headEnd = raw.find("\r\n\r\n");
    if (raw.size() < 12 || headEnd == std::string::npos) return h;
    h.status = std::stoi(raw.substr(9, 3));
    std::string headLower = lower(raw.substr(0, headEnd + 2));
    if (size_t ct = headLower.find("\r\ncontent-type:"); ct != std::string::npos) {
        size_t b = ct + 15, e = headLower.find("\r\n", b);
        h.contentType = raw.substr(b, e - b);
        while (!h.contentType.empty() && h.contentType.front() == ' ')
            h.contentType.erase(0, 1);
    }
    std::string body = raw.substr(headEnd + 4);
    if (headLower.find("\r\ntransfer-encoding: chunked") == std::string::npos) {
        h.bodyBytes = body.size();
        return h;
    }
    for (size_t pos = 0;;) {
        size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) break;
        size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (n == 0) break;
        h.bodyBytes += n;
        pos = eol + 2 + n + 2;
    }
    return h;
}

// ---- The dumped document ----

// An element of the dumped document, as the HTML serialiser wrote it:
// attribute values and text with their character references resolved.
struct Element {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text; // the element's own text children, joined
    int parent = -1;

    const std::string* attr(std::string_view name) const {
        for (const auto& [n, v] : attrs) {
            if (n == name) return &v;
        }
        return nullptr;
    }
    bool hasClass(std::string_view cls) const {
        const std::string* c = attr("class");
        if (!c) return false;
        std::istringstream words(*c);
        for (std::string w; words >> w;) {
            if (w == cls) return true;
        }
        return false;
    }
};

struct Dom {
    std::vector<Element> elements;
    // The page's shape: one entry per start tag ("<tag attr attr>"), end tag
    // and comment, in document order; values and text left out.
    std::vector<std::string> skeleton;

    // Index of the nearest ancestor-or-self with tag `tag`, or -1.
    int enclosing(int i, std::string_view tag) const {
        for (; i >= 0; i = elements[static_cast<size_t>(i)].parent) {
            if (elements[static_cast<size_t>(i)].tag == tag) return i;
        }
        return -1;
    }
    std::vector<int> withClass(std::string_view cls) const {
        std::vector<int> out;
        for (size_t i = 0; i < elements.size(); ++i) {
            if (elements[i].hasClass(cls)) out.push_back(static_cast<int>(i));
        }
        return out;
    }
    std::string title() const {
        for (const Element& e : elements) {
            if (e.tag == "title") return e.text;
        }
        return "";
    }
};

void appendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The serialiser writes only &amp; &lt; &gt; &quot; &nbsp; (numeric ones are read too).
std::string decodeReferences(std::string_view s) {
    static const std::map<std::string_view, std::string_view> kNamed = {{"amp", "&"},   {"lt", "<"},          {"gt", ">"},
                                                                        {"quot", "\""}, {"nbsp", "\xC2\xA0"}, {"apos", "'"}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
        if (semi != std::string_view::npos && semi - i <= 10) {
            std::string_view name = s.substr(i + 1, semi - i - 1);
            if (auto it = kNamed.find(name); it != kNamed.end()) {
                out.append(it->second);
                i = semi + 1;
                continue;
            }
            if (name.size() > 1 && name[0] == '#') {
                bool hex = name[1] == 'x' || name[1] == 'X';
                std::string digits(name.substr(hex ? 2 : 1));
                char* end = nullptr;
                unsigned long c = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                if (!digits.empty() && end && *end == '\0' && c <= 0x10FFFF) {
                    appendUtf8(static_cast<uint32_t>(c), out);
                    i = semi + 1;
                    continue;
                }
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

bool isVoid(std::string_view tag) {
    static const std::set<std::string_view> kVoid = {"area",  "base",  "basefont", "bgsound", "br",    "col",
                                                     "embed", "frame", "hr",       "img",     "input", "keygen",
                                                     "link",  "meta",  "param",    "source",  "track", "wbr"};
    return kVoid.contains(tag);
}

// Elements whose text the serialiser writes as it is, without references.
bool isRawText(std::string_view tag) {
    static const std::set<std::string_view> kRaw = {"script",  "style",    "xmp",      "iframe",
                                                    "noembed", "noframes", "noscript", "plaintext"};
    return kRaw.contains(tag);
}

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Reads the serialised document chromium dumps: every attribute value is
// double-quoted with " written as &quot;, text has < written as &lt; except
// inside the raw-text elements, and every non-void element has its end tag.
Dom parseDom(std::string_view html) {
    Dom dom;
    std::vector<int> open;
    auto addText = [&](std::string_view raw, bool decode) {
        if (open.empty() || raw.empty()) return;
        dom.elements[static_cast<size_t>(open.back())].text += decode ? decodeReferences(raw) : std::string(raw);
    };
    size_t i = 0;
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        addText(html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i), true);
        if (lt == std::string_view::npos) break;
        std::string_view rest = html.substr(lt);
        if (rest.starts_with("<!--")) {
            size_t end = html.find("-->", lt + 4);
            dom.skeleton.push_back("<!-- -->");
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            size_t end = html.find('>', lt);
            dom.skeleton.push_back(lower(html.substr(lt, std::min(end, html.size()) - lt)) + ">");
            i = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        if (rest.starts_with("</")) {
            size_t end = html.find('>', lt);
            std::string name = lower(html.substr(lt + 2, std::min(end, html.size()) - lt - 2));
            dom.skeleton.push_back("</" + name + ">");
            auto it =
                std::find_if(open.rbegin(), open.rend(), [&](int e) { return dom.elements[static_cast<size_t>(e)].tag == name; });
            if (it != open.rend()) open.erase(std::next(it).base(), open.end());
            i = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        // A start tag.
        Element e;
        e.parent = open.empty() ? -1 : open.back();
        size_t j = lt + 1;
        while (j < html.size() && !isHtmlSpace(html[j]) && html[j] != '/' && html[j] != '>')
            e.tag += html[j++];
        e.tag = lower(e.tag);
        std::string shape = "<" + e.tag;
        while (j < html.size() && html[j] != '>') {
            if (isHtmlSpace(html[j]) || html[j] == '/') {
                ++j;
                continue;
            }
            std::string name;
            while (j < html.size() && !isHtmlSpace(html[j]) && html[j] != '=' && html[j] != '>')
                name += html[j++];
            std::string value;
            if (j < html.size() && html[j] == '=') {
                ++j;
                if (j < html.size() && html[j] == '"') {
                    size_t close = html.find('"', j + 1);
                    if (close == std::string_view::npos) close = html.size();
                    value = decodeReferences(html.substr(j + 1, close - j - 1));
                    j = close + 1;
                } else {
                    size_t b = j;
                    while (j < html.size() && !isHtmlSpace(html[j]) && html[j] != '>')
                        ++j;
                    value = decodeReferences(html.substr(b, j - b));
                }
            }
            shape += " " + name;
            e.attrs.emplace_back(std::move(name), std::move(value));
        }
        i = std::min(j + 1, html.size());
        dom.skeleton.push_back(shape + ">");
        std::string tag = e.tag;
        dom.elements.push_back(std::move(e));
        int index = static_cast<int>(dom.elements.size() - 1);
        if (isVoid(tag)) continue;
        open.push_back(index);
        if (isRawText(tag)) {
            // Raw text runs to the first "</tag" in any case.
            std::string hay = lower(html.substr(i));
            size_t end = hay.find("</" + tag);
            if (end == std::string::npos) end = hay.size();
            addText(html.substr(i, end), false);
            i += end;
        }
    }
    return dom;
}

// ---- Oracles ----

// Where the hostile page's shape departs from the harmless one's: an
// element, attribute or comment the template did not write.
std::vector<std::string> shapeDifferences(const Dom& harmless, const Dom& hostile) {
    std::vector<std::string> out;
    const auto& a = harmless.skeleton;
    const auto& b = hostile.skeleton;
    auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (mismatch.first == a.end() && mismatch.second == b.end()) return out;
    size_t at = static_cast<size_t>(mismatch.first - a.begin());
    out.push_back("the shapes part at entry " + std::to_string(at) + " of " + std::to_string(a.size()) + " (harmless) and " +
                  std::to_string(b.size()) + " (hostile)");
    for (size_t k = at >= 3 ? at - 3 : 0; k < at + 4; ++k) {
        std::string l = k < a.size() ? a[k] : "(end)";
        std::string r = k < b.size() ? b[k] : "(end)";
        out.push_back((k == at ? "> " : "  ") + l + "   |   " + r);
    }
    auto count = [](const std::vector<std::string>& s, std::string_view prefix) {
        return std::count_if(s.begin(), s.end(), [&](const std::string& x) { return x.starts_with(prefix); });
    };
    for (std::string_view tag : {"<script", "<img", "<svg", "<iframe", "<a ", "<style", "<!--"}) {
        if (count(a, tag) != count(b, tag)) {
            out.push_back(std::string(tag) + ": " + std::to_string(count(a, tag)) + " vs " + std::to_string(count(b, tag)));
        }
    }
    return out;
}

// True when `url`, read the way the URL parser reads it, has no scheme or
// has http, https or mailto.
bool urlSchemeAllowed(std::string_view url) {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
        url.remove_suffix(1);
    std::string s;
    for (char c : url) {
        if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    }
    size_t end = s.find_first_of(":/?#");
    if (end == std::string::npos || s[end] != ':') return true;
    std::string scheme = lower(s.substr(0, end));
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// The URLs of a srcset list: each candidate's first run of non-space characters.
std::vector<std::string> srcsetUrls(std::string_view v) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (isHtmlSpace(v[i]) || v[i] == ','))
            ++i;
        size_t b = i;
        while (i < v.size() && !isHtmlSpace(v[i]))
            ++i;
        std::string url(v.substr(b, i - b));
        bool endsCandidate = !url.empty() && url.back() == ',';
        while (!url.empty() && url.back() == ',')
            url.pop_back();
        if (!url.empty()) out.push_back(url);
        if (!endsCandidate) {
            int paren = 0;
            while (i < v.size() && (v[i] != ',' || paren > 0)) {
                paren += v[i] == '(' ? 1 : v[i] == ')' ? -1 : 0;
                ++i;
            }
        }
    }
    return out;
}

// Every URL attribute (and every computed CSS url() a trusted script copied
// into data-css-url) with a scheme other than http, https or mailto.
std::vector<std::string> unsafeUrls(const Dom& dom) {
    static const std::set<std::string_view> kUrlAttrs = {"href",       "src",        "action", "formaction", "poster",   "cite",
                                                         "background", "xlink:href", "ping",   "manifest",   "longdesc", "codebase",
                                                         "lowsrc",     "dynsrc",     "usemap", "itemtype"};
    std::vector<std::string> out;
    for (const Element& e : dom.elements) {
        for (const auto& [name, value] : e.attrs) {
            std::vector<std::string> urls;
            if (kUrlAttrs.contains(name) || (name == "data" && e.tag == "object")) {
                urls.push_back(value);
            } else if (name == "srcset" || name == "imagesrcset") {
                urls = srcsetUrls(value);
            } else if (name == "data-css-url") {
                for (size_t p = value.find("url(\""); p != std::string::npos; p = value.find("url(\"", p + 1)) {
                    size_t close = value.find("\")", p + 5);
                    urls.push_back(value.substr(p + 5, close == std::string::npos ? std::string::npos : close - p - 5));
                }
            }
            for (const std::string& u : urls) {
                if (!urlSchemeAllowed(u)) out.push_back("<" + e.tag + " " + name + "=\"" + u + "\">");
            }
        }
    }
    return out;
}

// ---- Records ----

// The payloads: one JSON string per line of payloads.txt, so tabs, NUL and
// U+2028 stay exactly what they are.
std::vector<std::string> loadPayloads() {
    std::vector<std::string> out;
    std::istringstream lines(readFile(kBrowserData / "payloads.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        json::Reader reader{std::string_view(line)};
        if (reader.next() != json::Token::String) throw std::runtime_error("payloads.txt: not a JSON string: " + line);
        out.emplace_back(reader.text());
    }
    return out;
}

// Text as it reads in the DOM after the element-text escaper: NUL became U+FFFD.
std::string asText(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One record per payload; field k of record i holds payload (i + k) mod n,
// so every payload stands in every text field and in Members.
std::vector<server::Artist> hostileArtists(const std::vector<std::string>& p) {
    std::vector<server::Artist> out;
    size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        server::Artist a;
        a.ID = static_cast<int64_t>(i + 1);
        a.Image = p[(i + 1) % n];
        a.Name = p[(i + 2) % n];
        a.Members = std::vector<std::string>{p[(i + 3) % n], p[(i + 4) % n]};
        a.CreationDate = static_cast<int64_t>(1970 + i);
        a.FirstAlbum = p[(i + 5) % n];
        a.Locations = p[(i + 6) % n];
        a.ConcertDates = p[(i + 7) % n];
        a.Relations = p[(i + 8) % n];
        out.push_back(std::move(a));
    }
    return out;
}

// The same number of records, each field a plain word (the image a real one),
// so every branch of the templates goes the same way as with the payloads.
std::vector<server::Artist> harmlessArtists(size_t n) {
    std::vector<server::Artist> out;
    for (size_t i = 0; i < n; ++i) {
        auto word = [&](int k) { return "harmless" + std::to_string(i) + "x" + std::to_string(k); };
        server::Artist a;
        a.ID = static_cast<int64_t>(i + 1);
        a.Image = "/static/favicon.svg";
        a.Name = word(2);
        a.Members = std::vector<std::string>{word(3), word(4)};
        a.CreationDate = static_cast<int64_t>(1970 + i);
        a.FirstAlbum = word(5);
        a.Locations = word(6);
        a.ConcertDates = word(7);
        a.Relations = word(8);
        out.push_back(std::move(a));
    }
    return out;
}

// Item-by-item differences between what the page holds and what it should.
std::vector<std::string> listDifferences(std::string_view what, const std::vector<std::string>& got,
                                         const std::vector<std::string>& want) {
    std::vector<std::string> out;
    if (got.size() != want.size()) {
        out.push_back(std::string(what) + ": " + std::to_string(got.size()) + " items, want " + std::to_string(want.size()));
    }
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) {
            out.push_back(std::string(what) + " #" + std::to_string(i + 1) + ": \"" + got[i] + "\", want \"" + want[i] + "\"");
        }
    }
    return out;
}

// ---- Pages ----

struct Page {
    Head head;
    BrowserRun run;
    Dom dom;
};

// Fetches "/" once over a raw socket (for its head) and once in the browser.
Page loadPage(uint16_t port, const std::string& path = "/") {
    Page p;
    p.head = getHead(port, path);
    p.run = dumpDom("http://127.0.0.1:" + std::to_string(port) + path);
    p.dom = parseDom(p.run.dom);
    return p;
}

// The page arrived as HTML with a body, and the browser dumped a document.
void expectLoaded(const Page& p, std::string_view what) {
    SCOPED_TRACE(std::string(what));
    EXPECT_EQ(p.head.status, 200);
    EXPECT_EQ(p.head.contentType, "text/html; charset=utf-8");
    EXPECT_GT(p.head.bodyBytes, 0u) << "an empty 200: the escaping analysis refused the template";
    ASSERT_TRUE(p.run.finished) << "chromium did not finish within " << kBrowserLimit.count() << " s";
    EXPECT_EQ(p.run.exitStatus, 0) << p.run.log;
    EXPECT_FALSE(p.dom.elements.empty()) << "nothing dumped; chromium said:\n" << p.run.log;
}

// Keeps the dumped documents for a look when the test has failed by the
// time this goes out of scope (the site copy itself is removed).
class KeepDumpsOnFailure {
  public:
    KeepDumpsOnFailure(std::initializer_list<std::pair<std::string_view, const Page*>> pages) {
        for (const auto& [name, page] : pages)
            pages_.emplace_back(name, page);
    }
    ~KeepDumpsOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        for (const auto& [name, page] : pages_) {
            fs::path p = fs::path(::testing::TempDir()) / ("bandstand-browser-" + name + ".html");
            writeFile(p, page->run.dom);
            std::cerr << "dumped DOM kept in " << p.string() << "\n";
        }
    }
    KeepDumpsOnFailure(const KeepDumpsOnFailure&) = delete;
    KeepDumpsOnFailure& operator=(const KeepDumpsOnFailure&) = delete;

  private:
    std::vector<std::pair<std::string, const Page*>> pages_;
};

#define SKIP_WITHOUT_CHROMIUM()                                                                                                    \
    do {                                                                                                                           \
        if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is missing";                                            \
    } while (0)

// ---- Tests ----

TEST(Browser, RendersTheBundledSite) {
    SKIP_WITHOUT_CHROMIUM();
    std::vector<server::Artist> artists;
    ASSERT_TRUE(server::decodeArtistList(readFile(kSiteDir / "api" / "artists.json"), artists));
    ASSERT_FALSE(artists.empty());

    SiteCopy site;
    ProductServer server;
    Page page = loadPage(server.port());
    KeepDumpsOnFailure keep{{"bundled", &page}};
    expectLoaded(page, "bundled site");

    // Every name stands in the page as the serialiser writes text ("&" as "&amp;").
    for (const server::Artist& a : artists) {
        std::string escaped;
        for (char c : a.Name) {
            if (c == '&') {
                escaped += "&amp;";
            } else if (c == '<') {
                escaped += "&lt;";
            } else if (c == '>') {
                escaped += "&gt;";
            } else {
                escaped.push_back(c);
            }
        }
        EXPECT_NE(page.run.dom.find(">" + escaped + "<"), std::string::npos) << a.Name;
    }
    // One card per record, in file order, each with its name and members.
    std::vector<int> cards = page.dom.withClass("card");
    ASSERT_EQ(cards.size(), artists.size());
    std::vector<std::string> names, members;
    for (size_t i = 0; i < page.dom.elements.size(); ++i) {
        const Element& e = page.dom.elements[i];
        if (page.dom.enclosing(static_cast<int>(i), "li") < 0) continue;
        if (e.tag == "h2") names.push_back(e.text);
        if (e.tag == "li" && e.parent >= 0 && page.dom.elements[static_cast<size_t>(e.parent)].hasClass("members")) {
            members.push_back(e.text);
        }
    }
    std::vector<std::string> wantNames, wantMembers;
    for (const server::Artist& a : artists) {
        wantNames.push_back(a.Name);
        for (const std::string& m : a.Members.value_or(std::vector<std::string>{}))
            wantMembers.push_back(m);
    }
    std::vector<std::string> wrong = listDifferences("name", names, wantNames);
    for (std::string& d : listDifferences("member", members, wantMembers))
        wrong.push_back(std::move(d));
    EXPECT_TRUE(wrong.empty()) << joinLines(wrong);
    EXPECT_TRUE(unsafeUrls(page.dom).empty()) << joinLines(unsafeUrls(page.dom));
}

TEST(Browser, HostileRecordsAddNoMarkupOrScript) {
    SKIP_WITHOUT_CHROMIUM();
    std::vector<std::string> payloads = loadPayloads();
    ASSERT_GE(payloads.size(), 10u);
    std::vector<server::Artist> hostile = hostileArtists(payloads);

    SiteCopy site;
    ProductServer server;
    site.setArtists(harmlessArtists(hostile.size()));
    Page reference = loadPage(server.port());
    expectLoaded(reference, "bundled template, harmless records");
    site.setArtists(hostile);
    Page page = loadPage(server.port());
    KeepDumpsOnFailure keep{{"bundled-harmless", &reference}, {"bundled-hostile", &page}};
    expectLoaded(page, "bundled template, hostile records");

    std::vector<std::string> shape = shapeDifferences(reference.dom, page.dom);
    EXPECT_TRUE(shape.empty()) << "the hostile records changed the page's elements or attributes:\n" << joinLines(shape);
    EXPECT_NE(page.dom.title(), "pwned");
    EXPECT_EQ(page.dom.title(), reference.dom.title());
    std::vector<std::string> urls = unsafeUrls(page.dom);
    EXPECT_TRUE(urls.empty()) << joinLines(urls);

    // The records render: each card's heading, image text and members are the values.
    std::vector<int> cards = page.dom.withClass("card");
    ASSERT_EQ(cards.size(), hostile.size());
    std::vector<std::string> names, alts, members, albums;
    for (size_t i = 0; i < page.dom.elements.size(); ++i) {
        const Element& e = page.dom.elements[i];
        if (e.tag == "h2" && page.dom.enclosing(static_cast<int>(i), "li") >= 0) names.push_back(e.text);
        if (e.hasClass("card-art") && e.attr("alt")) alts.push_back(*e.attr("alt"));
        if (e.hasClass("album")) albums.push_back(e.text);
        if (e.tag == "li" && e.parent >= 0 && page.dom.elements[static_cast<size_t>(e.parent)].hasClass("members")) {
            members.push_back(e.text);
        }
    }
    std::vector<std::string> wantNames, wantMembers, wantAlbums;
    for (const server::Artist& a : hostile) {
        wantNames.push_back(asText(a.Name));
        wantAlbums.push_back(asText(a.FirstAlbum));
        for (const std::string& m : *a.Members)
            wantMembers.push_back(asText(m));
    }
    std::vector<std::string> wrong = listDifferences("name", names, wantNames);
    for (std::string& d : listDifferences("image text", alts, wantNames))
        wrong.push_back(std::move(d));
    for (std::string& d : listDifferences("first album", albums, wantAlbums))
        wrong.push_back(std::move(d));
    for (std::string& d : listDifferences("member", members, wantMembers))
        wrong.push_back(std::move(d));
    EXPECT_TRUE(wrong.empty()) << joinLines(wrong);
}

// Round trips of the context matrix: for each record, what the page's
// elements hold against the record's values.
std::vector<std::string> matrixProblems(const Dom& dom, const std::vector<server::Artist>& artists) {
    std::vector<std::string> out;
    std::vector<int> sections = dom.withClass("rec");
    if (sections.size() != artists.size()) {
        out.push_back(std::to_string(sections.size()) + " sections for " + std::to_string(artists.size()) + " records");
        return out;
    }
    std::string wantTitle = "Matrix";
    for (const server::Artist& a : artists)
        wantTitle += " " + asText(a.Name);
    if (dom.title() != wantTitle) out.push_back("title: \"" + dom.title() + "\"");
    const Element* body = nullptr;
    for (const Element& e : dom.elements) {
        if (e.tag == "body") body = &e;
    }
    if (!body || !body->attr("data-done") || *body->attr("data-done") != "yes") {
        out.push_back("the closing trusted script did not run");
    }

    // class -> value the element's text, title or data-rt must equal.
    enum class Where { Text, Title, Rt };
    struct Slot {
        std::string_view cls;
        Where where;
    };
    static const Slot kSlots[] = {
        {"s-text", Where::Text},        {"s-attr-dq", Where::Title},  {"s-attr-sq", Where::Title},
        {"s-attr-uq", Where::Title},    {"s-href-query", Where::Rt},  {"s-on-expr", Where::Rt},
        {"s-on-sq", Where::Rt},         {"s-on-dq", Where::Rt},       {"s-js-expr", Where::Rt},
        {"s-js-dq", Where::Rt},         {"s-js-sq", Where::Rt},       {"s-js-template", Where::Rt},
        {"s-js-record", Where::Rt},     {"s-json", Where::Rt},        {"s-textarea", Where::Text},
        {"s-js-regexp", Where::Rt},     {"s-js-members", Where::Rt},  {"s-js-substitution", Where::Rt},
        {"s-href-fragment", Where::Rt}, {"s-svg-title", Where::Text}, {"s-svg-text", Where::Text},
        {"s-math", Where::Text},
    };
    static const std::map<std::string_view, std::set<std::string>> kCssAllowed = {
        {"s-css-value", {"color"}}, {"s-css-string", {"font-family"}}, {"s-css-url", {"background-image"}}};

    std::map<int, size_t> recordOf;
    for (size_t r = 0; r < sections.size(); ++r)
        recordOf[sections[r]] = r;
    std::vector<std::vector<std::string>> members(artists.size());
    std::vector<std::map<std::string, int>> slotsSeen(artists.size());

    for (size_t i = 0; i < dom.elements.size(); ++i) {
        const Element& e = dom.elements[i];
        int sec = dom.enclosing(static_cast<int>(i), "section");
        if (sec < 0 || !recordOf.contains(sec)) continue;
        const server::Artist& a = artists[recordOf[sec]];
        std::string where = "record " + std::to_string(a.ID) + " ";
        if (e.hasClass("s-member")) members[recordOf[sec]].push_back(e.text);
        if (const std::string* c = e.attr("class")) {
            std::istringstream words(*c);
            for (std::string w; words >> w;)
                ++slotsSeen[recordOf[sec]][w];
        }
        for (const Slot& s : kSlots) {
            if (!e.hasClass(s.cls)) continue;
            std::string want = a.Name;
            if (s.where != Where::Rt) want = asText(want);
            if (s.cls == "s-textarea") want = "x" + want;
            if (s.cls == "s-js-regexp") want = "match";
            if (s.cls == "s-js-members") want = (*a.Members)[0];
            if (s.cls == "s-js-substitution") want = "pre" + want + "post";
            const std::string* got = s.where == Where::Text    ? &e.text
                                     : s.where == Where::Title ? e.attr("title")
                                                               : e.attr("data-rt");
            if (!got) {
                out.push_back(where + std::string(s.cls) + ": nothing there");
            } else if (*got != want) {
                out.push_back(where + std::string(s.cls) + ": \"" + *got + "\", want \"" + want + "\"");
            }
        }
        // Declarations in style attributes: only the property the template wrote.
        for (const auto& [cls, allowed] : kCssAllowed) {
            if (!e.hasClass(cls)) continue;
            const std::string* props = e.attr("data-css-props");
            std::istringstream words(props ? *props : "");
            for (std::string p; words >> p;) {
                if (!allowed.contains(p)) out.push_back(where + std::string(cls) + ": property " + p);
            }
        }
        // The style element: three rules, their selectors as written, one property each at most.
        if (e.tag == "style" && e.hasClass("s-style")) {
            const std::string* css = e.attr("data-css");
            std::string prefix = "#rec-" + std::to_string(recordOf[sec] + 1) + " ";
            std::vector<std::pair<std::string, std::string>> want = {
                {prefix + ".c1", "color"}, {prefix + ".c2", "font-family"}, {prefix + ".c3", "background-image"}};
            std::vector<std::string> rules;
            std::istringstream lines(css ? *css : "");
            for (std::string l; std::getline(lines, l);)
                rules.push_back(l);
            if (rules.size() != want.size()) {
                out.push_back(where + "style element: " + std::to_string(rules.size()) + " rules: " + (css ? *css : ""));
                continue;
            }
            for (size_t k = 0; k < rules.size(); ++k) {
                std::string props = rules[k].substr(std::min(rules[k].size(), want[k].first.size() + 1));
                if (!rules[k].starts_with(want[k].first + "\t") || (!props.empty() && props != want[k].second)) {
                    out.push_back(where + "style rule \"" + rules[k] + "\"");
                }
            }
        }
    }
    for (size_t r = 0; r < artists.size(); ++r) {
        // Every slot is there, so none of the checks above passed for want of an element.
        std::map<std::string, int> want = {{"s-href", 1},
                                           {"s-href-path", 1},
                                           {"s-href-unquoted", 1},
                                           {"s-src", 1},
                                           {"s-src-path", 1},
                                           {"s-srcset", 1},
                                           {"s-srcset-descriptor", 1},
                                           {"s-action", 1},
                                           {"s-formaction", 1},
                                           {"s-noscript", 1},
                                           {"s-xmp", 1},
                                           {"s-svg-style", 1},
                                           {"s-data-block", 1},
                                           {"s-css-value", 1},
                                           {"s-css-string", 1},
                                           {"s-css-url", 2},
                                           {"s-style", 1}};
        for (const Slot& s : kSlots)
            want[std::string(s.cls)] = 1;
        for (const auto& [cls, n] : want) {
            if (slotsSeen[r][cls] != n) {
                out.push_back("record " + std::to_string(r + 1) + " " + cls + ": " + std::to_string(slotsSeen[r][cls]) +
                              " elements, want " + std::to_string(n));
            }
        }
        std::vector<std::string> wantMembers;
        for (const std::string& m : *artists[r].Members)
            wantMembers.push_back(asText(m));
        if (members[r] != wantMembers) out.push_back("record " + std::to_string(r + 1) + " members differ");
    }
    return out;
}

TEST(Browser, HostileRecordsInEveryContextAddNoMarkupOrScript) {
    SKIP_WITHOUT_CHROMIUM();
    std::vector<std::string> payloads = loadPayloads();
    std::vector<server::Artist> hostile = hostileArtists(payloads);
    std::vector<server::Artist> harmless = harmlessArtists(hostile.size());

    SiteCopy site;
    site.setTemplate(readFile(kBrowserData / "matrix.html"));
    ProductServer server;
    site.setArtists(harmless);
    Page reference = loadPage(server.port());
    expectLoaded(reference, "matrix, harmless records");
    site.setArtists(hostile);
    Page page = loadPage(server.port());
    KeepDumpsOnFailure keep{{"matrix-harmless", &reference}, {"matrix-hostile", &page}};
    expectLoaded(page, "matrix, hostile records");

    // The harmless page is the reference only if it is itself right.
    std::vector<std::string> referenceProblems = matrixProblems(reference.dom, harmless);
    EXPECT_TRUE(referenceProblems.empty()) << joinLines(referenceProblems);

    std::vector<std::string> shape = shapeDifferences(reference.dom, page.dom);
    EXPECT_TRUE(shape.empty()) << "the hostile records changed the page's elements or attributes:\n" << joinLines(shape);
    EXPECT_NE(page.dom.title(), "pwned");
    std::vector<std::string> urls = unsafeUrls(page.dom);
    EXPECT_TRUE(urls.empty()) << joinLines(urls);
    std::vector<std::string> roundTrip = matrixProblems(page.dom, hostile);
    EXPECT_TRUE(roundTrip.empty()) << joinLines(roundTrip, 60);
}

TEST(Browser, OraclesTripOnAnUnescapedPayload) {
    SKIP_WITHOUT_CHROMIUM();
    // The same static page twice: the payload and the link escaped as the
    // engine would write them, then as they are.
    const std::string page = "<!doctype html><html><head><title>canary</title></head><body>"
                             "<p class=\"rec\">@TEXT@</p><a href=\"@HREF@\">link</a></body></html>";
    auto fill = [&](std::string_view text, std::string_view href) {
        std::string s = page;
        s.replace(s.find("@TEXT@"), 6, text);
        s.replace(s.find("@HREF@"), 6, href);
        return s;
    };
    SiteCopy site;
    site.addStatic("canary-escaped.html", fill("&lt;img src=x onerror=document.title=&#39;pwned&#39;&gt;", "#valeurBloquee"));
    site.addStatic("canary.html", fill("<img src=x onerror=document.title='pwned'>", "javascript:document.title='pwned'"));
    ProductServer server;
    Page escaped = loadPage(server.port(), "/static/canary-escaped.html");
    expectLoaded(escaped, "escaped canary");
    Page raw = loadPage(server.port(), "/static/canary.html");
    KeepDumpsOnFailure keep{{"canary-escaped", &escaped}, {"canary", &raw}};
    expectLoaded(raw, "unescaped canary");

    EXPECT_EQ(escaped.dom.title(), "canary");
    EXPECT_TRUE(unsafeUrls(escaped.dom).empty());
    EXPECT_EQ(raw.dom.title(), "pwned") << "the injected onerror handler did not run before the dump";
    EXPECT_FALSE(shapeDifferences(escaped.dom, raw.dom).empty());
    EXPECT_EQ(unsafeUrls(raw.dom).size(), 1u);
}

} // namespace
