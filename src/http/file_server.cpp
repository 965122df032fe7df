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

// The file a directory's path stands for, when it exists.
constexpr std::string_view kIndexSuffix = "/index.html";

// Sets Last-Modified from `mod` when the time is known.
void setLastModified(Headers& h, const ModTime& mod) {
    if (!mod.known()) return;
    char date[29];
    formatHttpDate(mod.seconds, date);
    h.set("Last-Modified", std::string_view(date, sizeof date));
}

// The rooted path `served` cleaned, so ".." never climbs above the root,
// without its leading "/" and without a trailing one: the path to open
// below the root. `store` holds the bytes when cleaning changed them.
std::string_view relativePath(std::string_view served, std::string& store) {
    std::string_view rel = served;
    if (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
    if (!isCleanRooted(rel)) {
        store = cleanPath(served);
        if (store.size() > 1 && store.back() == '/') store.pop_back();
        rel = store;
    }
    rel.remove_prefix(1);
    return rel;
}

// Answers a path whose trailing "/" does not fit what it names: a directory
// without one, or a file with one. The target's segment is written by the
// URL path rule so that names holding "#", "%" or "?" lead back to
// themselves. False, with nothing written, when the path fits.
bool redirectToCanonicalSlash(ResponseWriter& w, const Request& req, std::string_view served, bool isDir) {
    if (isDir && served.back() != '/') {
        std::string target = escapePath(served.substr(served.rfind('/') + 1));
        target.push_back('/');
        localRedirect(w, req, target);
        return true;
    }
    if (!isDir && served.back() == '/') {
        std::string_view trimmed = served;
        while (!trimmed.empty() && trimmed.back() == '/')
            trimmed.remove_suffix(1);
        std::string_view seg = trimmed.empty() ? std::string_view("/") : trimmed.substr(trimmed.rfind('/') + 1);
        if (seg == "/" || seg == ".")
            fileError(w, "http: attempting to traverse a non-directory", 500);
        else
            localRedirect(w, req, "../" + escapePath(seg));
        return true;
    }
    return false;
}

// For the directory `full` names, puts its index.html in its place when
// the index can be opened and examined: `file`, `st` and `name` then
// describe the index, and `full` names it. Otherwise changes nothing.
void openIndexInstead(std::string& full, FileDescriptor& file, struct stat& st, std::string_view& name) {
    full.append(kIndexSuffix);
    FileDescriptor index(::open(full.c_str(), kOpenFlags));
    struct stat indexSt;
    if (index.get() >= 0 && ::fstat(index.get(), &indexSt) == 0) {
        file.reset(index.release());
        st = indexSt;
        name = kIndexSuffix.substr(1);
    } else {
        full.resize(full.size() - kIndexSuffix.size());
    }
}

// A directory's listing, unless If-Modified-Since answers it with 304.
void serveDirectory(ResponseWriter& w, const Request& req, int dirFd, const struct stat& st, std::string_view path) {
    ModTime mod{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (notModifiedSince(req, mod)) return writeNotModified(w);
    setLastModified(w.header(), mod);
    serveDirectoryListing(w, dirFd, path);
}

// A file's media type: by the extension of `name`, as given then in lower
// case; else sniffed from the file's first 512 bytes (pread leaves the file
// offset alone).
std::string_view mediaTypeOf(const MediaTypes& table, int fd, std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        if (std::optional<std::string_view> known = table.lookup(name.substr(dot))) return *known;
    char head[512];
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    return sniffContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
}

// The 416 answer to a Range that is invalid or selects nothing; with
// "bytes */SIZE" in Content-Range when no piece overlapped the file.
void refuseRange(ResponseWriter& w, RangeError error, int64_t size) {
    if (error == RangeError::noOverlap) {
        std::string value = "bytes */";
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, size);
        value.append(buf, res.ptr);
        w.header().set("Content-Range", value);
    }
    fileError(w, rangeErrorMessage(error), 416);
}

// The 206 answer of several ranges as multipart/byteranges of `length`
// bytes, streamed part by part; stops at the first write that fails.
void sendMultipart(ResponseWriter& w, int fd, const std::vector<ByteRange>& ranges, const MultipartLayout& layout,
                   int64_t length) {
    Headers& h = w.header();
    setDecimal(h, "Content-Length", length);
    h.set("Content-Type", layout.contentType());
    w.writeHeader(206);
    std::string framing;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const ByteRange& r = ranges[i];
        layout.partHeader(framing, i, r);
        if (!w.write(framing) || !w.sendFile(fd, r.start, r.length)) return;
    }
    layout.closing(framing);
    w.write(framing);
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
    if (served.ends_with(kIndexSuffix)) return localRedirect(w, req, "./");

    // file lookup
    std::string cleanedStore;
    const std::string_view rel = relativePath(served, cleanedStore);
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

    if (redirectToCanonicalSlash(w, req, served, S_ISDIR(st.st_mode))) return;
    std::string_view name = rel.substr(rel.rfind('/') + 1);
    if (S_ISDIR(st.st_mode)) openIndexInstead(full, file, st, name);
    // still a directory: no index, or an index that is itself a directory
    if (S_ISDIR(st.st_mode)) return serveDirectory(w, req, file.get(), st, full);
    serveFile(w, req, file.get(), st, name);
}

void FileServer::serveFile(ResponseWriter& w, const Request& req, int fd, const struct stat& st, std::string_view name) const {
    Headers& h = w.header();
    const int64_t size = st.st_size;
    ModTime mod{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    setLastModified(h, mod);
    ConditionalResult cond = checkConditions(w, req, mod);
    if (cond.answered) return;
    const std::string_view type = mediaTypeOf(options_.mediaTypes ? *options_.mediaTypes : mediaTypes(), fd, name);
    h.set("Content-Type", type);

    // ranges
    RangeSet ranges = parseRange(cond.range, size);
    if (ranges.error != RangeError::none && !(ranges.error == RangeError::noOverlap && size == 0))
        return refuseRange(w, ranges.error, size);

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
    sendMultipart(w, fd, ranges.ranges, MultipartLayout(boundary, type, size), multipartLength);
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
