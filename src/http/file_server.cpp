#include "http/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

#include "http/ascii.h"
#include "http/byte_range.h"
#include "http/conditional.h"
#include "http/http_date.h"
#include "http/log.h"
#include "http/mime_types.h"
#include "http/responses.h"
#include "http/sniff.h"
#include "http/url.h"

namespace http {
namespace {

// Closes the descriptor it holds.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(-1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// O_NONBLOCK keeps a FIFO in the tree from stalling the event loop on
// open; it changes nothing for regular files and directories.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

void setDecimal(Headers& h, std::string_view name, int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    h.set(name, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

// The error form of file answers: validators and cache headers go, then the
// plain-text error.
void fileError(ResponseWriter& w, std::string_view message, int status) {
    Headers& h = w.header();
    h.del("Cache-Control");
    h.del("Content-Encoding");
    h.del("Etag");
    h.del("Last-Modified");
    error(w, message, status);
}

// A 301 to a target relative to the request's path, query kept; no body and
// no Content-Type.
void localRedirect(ResponseWriter& w, const Request& req, std::string_view target) {
    std::string location(target);
    if (!req.rawQuery.empty()) {
        location.push_back('?');
        location.append(req.rawQuery);
    }
    w.header().set("Location", location);
    w.writeHeader(301);
}

// The bare reserved names, before any extension.
bool isReservedBaseName(std::string_view base) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equalsIgnoreCase(base, name)) return true;
    if (base.size() < 4) return false;
    std::string_view stem = base.substr(0, 3);
    if (!equalsIgnoreCase(stem, "COM") && !equalsIgnoreCase(stem, "LPT")) return false;
    std::string_view digit = base.substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    // superscript one, two and three in UTF-8
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Whether the operating system itself treats a name with an extension or
// trailing spaces as a device. Linux reserves no names, so never.
bool systemReportsDevice(std::string_view) { return false; }

// True when the rooted path `p` (no trailing "/" unless it is "/") is
// already clean: no empty, "." or ".." segment.
bool isCleanRooted(std::string_view p) {
    if (p == "/") return true;
    size_t i = 1;
    while (true) {
        size_t j = p.find('/', i);
        std::string_view seg = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (j == std::string_view::npos) return true;
        i = j + 1;
    }
}

// True when the cleaned relative path must not be opened.
bool isRefused(std::string_view rel) {
    if (rel.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos) return true;
    size_t i = 0;
    while (i <= rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        if (isDeviceName(rel.substr(i, j - i))) return true;
        i = j + 1;
    }
    return false;
}

// True when some leading part of `full` (each prefix ending before a "/")
// exists and is not a directory.
bool leadingPartIsNotDirectory(const std::string& full) {
    std::string part;
    for (size_t j = full.find('/', 1); j != std::string::npos; j = full.find('/', j + 1)) {
        part.assign(full, 0, j);
        struct stat st;
        if (::stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
    }
    return false;
}

// Answers a failed open or fstat of `full`.
void lookupError(ResponseWriter& w, int err, const std::string& full) {
    if (err == ENOENT) return fileError(w, "404 page not found", 404);
    if (err == EACCES || err == EPERM) return fileError(w, "403 Forbidden", 403);
    if (leadingPartIsNotDirectory(full)) return fileError(w, "404 page not found", 404);
    fileError(w, "500 Internal Server Error", 500);
}

std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

class FileServer {
  public:
    FileServer(std::string root, FileServerOptions options) : root_(std::move(root)), options_(std::move(options)) {}

    void serve(ResponseWriter& w, const Request& req) const;

  private:
    void serveFile(ResponseWriter& w, const Request& req, int fd, const struct stat& st, std::string_view name) const;

    std::string root_;
    FileServerOptions options_;
};

void FileServer::serve(ResponseWriter& w, const Request& req) const {
    // served path: the decoded path, rooted
    std::string rootedStore;
    std::string_view served = req.path;
    if (served.empty() || served.front() != '/') {
        rootedStore.reserve(req.path.size() + 1);
        rootedStore.push_back('/');
        rootedStore.append(req.path);
        served = rootedStore;
    }

    // index redirect, decided before any lookup
    constexpr std::string_view kIndexSuffix = "/index.html";
    if (served.size() >= kIndexSuffix.size() && served.substr(served.size() - kIndexSuffix.size()) == kIndexSuffix)
        return localRedirect(w, req, "./");

    // file lookup: clean as a rooted path, so ".." never climbs above the root
    std::string cleanedStore;
    std::string_view rel = served;
    if (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
    if (!isCleanRooted(rel)) {
        cleanedStore = cleanPath(served);
        if (cleanedStore.size() > 1 && cleanedStore.back() == '/') cleanedStore.pop_back();
        rel = cleanedStore;
    }
    rel.remove_prefix(1);
    if (isRefused(rel)) return fileError(w, "404 page not found", 404);

    std::string full;
    full.reserve(root_.size() + 1 + rel.size() + kIndexSuffix.size());
    full.append(root_);
    if (!rel.empty()) {
        full.push_back('/');
        full.append(rel);
    }
    FileDescriptor file(::open(full.c_str(), kOpenFlags));
    if (file.get() < 0) return lookupError(w, errno, full);
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return lookupError(w, errno, full);

    // canonical-slash redirects; the segment is written by the URL path rule
    // so that names holding "#", "%" or "?" lead back to themselves
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir && served.back() != '/') {
        std::string target = escapePath(served.substr(served.rfind('/') + 1));
        target.push_back('/');
        return localRedirect(w, req, target);
    }
    if (!isDir && served.back() == '/') {
        std::string_view trimmed = served;
        while (!trimmed.empty() && trimmed.back() == '/')
            trimmed.remove_suffix(1);
        std::string_view seg = trimmed.empty() ? std::string_view("/") : trimmed.substr(trimmed.rfind('/') + 1);
        if (seg == "/" || seg == ".") return fileError(w, "http: attempting to traverse a non-directory", 500);
        return localRedirect(w, req, "../" + escapePath(seg));
    }

    std::string_view name = rel.substr(rel.rfind('/') + 1);
    if (isDir) {
        // index.html stands in for its directory when it can be opened
        full.append(kIndexSuffix);
        FileDescriptor index(::open(full.c_str(), kOpenFlags));
        struct stat indexSt;
        if (index.get() >= 0 && ::fstat(index.get(), &indexSt) == 0) {
            file.reset(index.release());
            st = indexSt;
            isDir = S_ISDIR(st.st_mode);
            name = kIndexSuffix.substr(1);
        } else {
            full.resize(full.size() - kIndexSuffix.size());
        }
    }

    if (isDir) {
        ModTime mod{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        if (notModifiedSince(req, mod)) return writeNotModified(w);
        if (mod.known()) {
            char date[29];
            formatHttpDate(mod.seconds, date);
            w.header().set("Last-Modified", std::string_view(date, sizeof date));
        }
        return serveDirectoryListing(w, file.get(), full);
    }
    serveFile(w, req, file.get(), st, name);
}

void FileServer::serveFile(ResponseWriter& w, const Request& req, int fd, const struct stat& st, std::string_view name) const {
    Headers& h = w.header();
    const int64_t size = st.st_size;
    ModTime mod{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (mod.known()) {
        char date[29];
        formatHttpDate(mod.seconds, date);
        h.set("Last-Modified", std::string_view(date, sizeof date));
    }

    ConditionalResult cond = checkConditions(w, req, mod);
    if (cond.answered) return;

    // media type: by extension, as given then lower case; else sniffed from
    // the first 512 bytes (pread leaves the file offset alone)
    const MediaTypes& table = options_.mediaTypes ? *options_.mediaTypes : mediaTypes();
    size_t dot = name.rfind('.');
    std::optional<std::string_view> known = dot == std::string_view::npos ? std::nullopt : table.lookup(name.substr(dot));
    std::string_view type;
    char head[512];
    if (known) {
        type = *known;
    } else {
        ssize_t n = ::pread(fd, head, sizeof head, 0);
        type = sniffContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    }
    h.set("Content-Type", type);

    // ranges
    RangeSet ranges = parseRange(cond.range, size);
    if (ranges.error != RangeError::none && !(ranges.error == RangeError::noOverlap && size == 0)) {
        if (ranges.error == RangeError::noOverlap) {
            std::string value = "bytes */";
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, size);
            value.append(buf, res.ptr);
            h.set("Content-Range", value);
        }
        return fileError(w, rangeErrorMessage(ranges.error), 416);
    }

    // several ranges are sent as multipart/byteranges, unless the framing
    // would take the body's length past what int64_t holds
    std::string boundary;
    int64_t multipartLength = 0;
    if (ranges.ranges.size() > 1) {
        boundary = options_.boundary ? options_.boundary() : randomBoundary();
        multipartLength = MultipartLayout(boundary, type, size).contentLength(ranges.ranges);
        if (multipartLength < 0) ranges.ranges.clear();
    }

    h.set("Accept-Ranges", "bytes");
    if (ranges.ranges.empty()) {
        setDecimal(h, "Content-Length", size);
        w.writeHeader(200);
        if (size > 0) w.sendFile(fd, 0, size);
        return;
    }
    if (ranges.ranges.size() == 1) {
        const ByteRange& r = ranges.ranges.front();
        h.set("Content-Range", contentRange(r, size));
        setDecimal(h, "Content-Length", r.length);
        w.writeHeader(206);
        w.sendFile(fd, r.start, r.length);
        return;
    }

    // several ranges: streamed part by part
    MultipartLayout layout(boundary, type, size);
    setDecimal(h, "Content-Length", multipartLength);
    h.set("Content-Type", layout.contentType());
    w.writeHeader(206);
    std::string framing;
    for (size_t i = 0; i < ranges.ranges.size(); ++i) {
        const ByteRange& r = ranges.ranges[i];
        layout.partHeader(framing, i, r);
        if (!w.write(framing) || !w.sendFile(fd, r.start, r.length)) return;
    }
    layout.closing(framing);
    w.write(framing);
}

// Restores the paths that stripPrefix shortened.
class PrefixRestore {
  public:
    PrefixRestore(Request& req, std::string_view prefix, bool raw) : req_(req), prefix_(prefix), raw_(raw) {
        req_.path.erase(0, prefix_.size());
        if (raw_) req_.rawPath.erase(0, prefix_.size());
    }
    PrefixRestore(const PrefixRestore&) = delete;
    PrefixRestore& operator=(const PrefixRestore&) = delete;
    ~PrefixRestore() {
        req_.path.insert(0, prefix_);
        if (raw_) req_.rawPath.insert(0, prefix_);
    }

  private:
    Request& req_;
    std::string_view prefix_;
    bool raw_;
};

} // namespace

bool isDeviceName(std::string_view segment) {
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    if (!isReservedBaseName(base)) return false;
    return base.size() == segment.size() || systemReportsDevice(segment);
}

void serveDirectoryListing(ResponseWriter& w, int dirFd, std::string_view path) {
    struct Entry {
        std::string name; // with "/" appended for a directory
    };
    std::vector<Entry> entries;
    std::vector<char> buf(32 * 1024);
    while (true) {
        ssize_t n = ::getdents64(dirFd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string text = "readdirent ";
            text.append(path);
            text += ": ";
            text += std::error_code(errno, std::generic_category()).message();
            logLine("http: error reading directory: " + text);
            error(w, "Error reading directory", 500);
            return;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + off);
            off += d->d_reclen;
            std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            bool dir = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN) {
                struct stat st;
                dir = ::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            Entry e{std::string(name)};
            if (dir) e.name.push_back('/');
            entries.push_back(std::move(e));
        }
    }
    // byte order: std::string compares as unsigned bytes
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const Entry& e : entries) {
        std::string link = escapePath(e.name);
        // "./" keeps a name like "a:b" from being read as a URL scheme
        std::string_view beforeSlash = std::string_view(link).substr(0, link.find('/'));
        body += "<a href=\"";
        if (beforeSlash.find(':') != std::string_view::npos) body += "./";
        // "&" in the attribute as "&amp;", so the link names the entry
        for (char c : link) {
            if (c == '&')
                body += "&amp;";
            else
                body.push_back(c);
        }
        body += "\">";
        body += htmlEscape(e.name);
        body += "</a>\n";
    }
    body += "</pre>\n";
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(200);
    w.write(body);
}

Handler fileServer(std::string root) { return fileServer(std::move(root), FileServerOptions{}); }

Handler fileServer(std::string root, FileServerOptions options) {
    auto server = std::make_shared<const FileServer>(std::move(root), std::move(options));
    return [server](ResponseWriter& w, Request& req) { server->serve(w, req); };
}

Handler stripPrefix(std::string prefix, Handler next) {
    return [prefix = std::move(prefix), next = std::move(next)](ResponseWriter& w, Request& req) {
        auto startsWith = [&](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; };
        bool hasRaw = !req.rawPath.empty();
        if (!startsWith(req.path) || (hasRaw && !startsWith(req.rawPath))) return notFound(w);
        PrefixRestore stripped(req, prefix, hasRaw);
        next(w, req);
    };
}

} // namespace http
