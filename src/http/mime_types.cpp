/*
 * Maps file extensions to media types, with one scanner, scanMediaType, deciding what counts as a
 * valid type for both isValidMediaType and add. A new table starts from the built-in rows;
 * loadFile then splits each line into a type and its extensions and passes each pair to add, which
 * filters them and replaces rows. Since lookup returns views into the stored strings, a row must
 * not be replaced while such a view is in use.
 */
#include "http/mime_types.h"

#include <fstream>

#include "http/ascii.h"
#include "http/headers.h"

namespace http {
namespace {

constexpr std::pair<const char*, const char*> kBuiltIn[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

bool isOws(char c) { return c == ' ' || c == '\t'; }

// Length of the token at the start of `s`.
size_t tokenLength(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isTokenChar(static_cast<unsigned char>(s[n])))
        ++n;
    return n;
}

// Length of the quoted-string at the start of `s` (RFC 9110 §5.6.4), 0 when
// there is none.
size_t quotedStringLength(std::string_view s) {
    if (s.empty() || s[0] != '"') return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up pass the >= 0x20 test instead of comparing as
        // negative.
        unsigned char c = s[i];
        // The length counts both quotes: an empty "" gives 2, so 0 can only mean failure.
        if (c == '"') return i + 1;
        if (c == '\\') {
            // Steps over the escaped byte, so \" does not close the string; a backslash at the
            // very end leaves it unterminated.
            if (++i >= s.size()) return 0;
            unsigned char e = s[i];
            if (!(e == '\t' || (e >= 0x20 && e != 0x7f))) return 0;
        } else if (!(c == '\t' || (c >= 0x20 && c != 0x7f))) {
            return 0;
        }
    }
    return 0;
}

// Walks the parameters of a valid media type; calls `f(name)` for each.
// Returns false when the type is not valid.
template <typename F> bool scanMediaType(std::string_view s, F&& f) {
    size_t n = tokenLength(s);
    if (n == 0 || n >= s.size() || s[n] != '/') return false;
    s.remove_prefix(n + 1);
    n = tokenLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
    while (true) {
        while (!s.empty() && isOws(s.front()))
            s.remove_prefix(1);
        if (s.empty()) return true;
        if (s.front() != ';') return false;
        s.remove_prefix(1);
        while (!s.empty() && isOws(s.front()))
            s.remove_prefix(1);
        // The semicolon is left for the next round, so "text/html;;charset=utf-8" and a trailing
        // ";" both pass.
        if (s.empty() || s.front() == ';') continue; // empty parameter
        n = tokenLength(s);
        if (n == 0 || n >= s.size() || s[n] != '=') return false;
        // Runs before the value is checked, so what f gathers counts only if the scan returns
        // true.
        f(s.substr(0, n));
        s.remove_prefix(n + 1);
        // a="" passes with length 2, while a= with nothing after it gives 0 and is refused.
        n = s.empty() || s.front() != '"' ? tokenLength(s) : quotedStringLength(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
}

} // namespace

bool isValidMediaType(std::string_view type) {
    return scanMediaType(type, [](std::string_view) {});
}

MediaTypes::MediaTypes() {
    // These rows bypass add, so their charset is written out in kBuiltIn.
    for (const auto& [ext, type] : kBuiltIn)
        types_.emplace(ext, type);
}

MediaTypes MediaTypes::fromFiles(const std::vector<std::string>& paths) {
    MediaTypes table;
    for (const auto& p : paths)
        table.loadFile(p);
    return table;
}

void MediaTypes::add(std::string_view extension, std::string_view type) {
    if (extension.size() < 2 || extension[0] != '.') return;
    bool hasCharset = false;
    if (!scanMediaType(type, [&](std::string_view name) { hasCharset |= equalsIgnoreCase(name, "charset"); })) return;
    if (extension == ".js" && (type == "text/plain" || type == "text/plain; charset=utf-8")) return;
    std::string value(type);
    // "text/csv" is stored as "text/csv; charset=utf-8"; a type with its own charset is kept as
    // given.
    if (!hasCharset && type.substr(0, 5) == "text/") value += "; charset=utf-8";
    types_.insert_or_assign(std::string(extension), std::move(value));
}

bool MediaTypes::loadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    std::string ext;
    while (std::getline(in, line)) {
        std::string_view rest(line);
        std::string_view type;
        bool first = true;
        while (true) {
            // Counting CR as a blank keeps it off the last extension of a CRLF line.
            while (!rest.empty() && (isOws(rest.front()) || rest.front() == '\r'))
                rest.remove_prefix(1);
            // "#" starts a comment only where a field would begin; inside a field it is ordinary
            // data.
            if (rest.empty() || rest.front() == '#') break;
            size_t end = 0;
            while (end < rest.size() && !isOws(rest[end]) && rest[end] != '\r')
                ++end;
            std::string_view field = rest.substr(0, end);
            rest.remove_prefix(end);
            if (first) {
                // A view into line, valid until the next getline; a type with no extensions after
                // it adds nothing.
                type = field;
                first = false;
                continue;
            }
            // The file lists extensions without dots: "image/png png" leads to add(".png",
            // "image/png").
            ext.assign(".");
            ext.append(field);
            add(ext, type);
        }
    }
    return true;
}

std::optional<std::string_view> MediaTypes::lookup(std::string_view extension) const {
    // The transparent hash and equality let a string_view be looked up without building a
    // std::string.
    auto it = types_.find(extension);
    if (it != types_.end()) return std::string_view(it->second);
    bool hasUpper = false;
    for (char c : extension)
        hasUpper |= c >= 'A' && c <= 'Z';
    // With no capitals the lowered key would be the same, so a second search could not succeed;
    // ".PNG" goes on to try ".png".
    if (!hasUpper) return std::nullopt;
    std::string lower(extension);
    for (char& c : lower)
        c = lowerAscii(c);
    it = types_.find(lower);
    if (it != types_.end()) return std::string_view(it->second);
    return std::nullopt;
}

const std::vector<std::string>& systemMimeTypesFiles() {
    // Order matters: where both files name an extension, the second one's accepted row wins.
    static const std::vector<std::string> kFiles = {"/etc/mime.types", "/etc/apache2/mime.types"};
    return kFiles;
}

const MediaTypes& mediaTypes() {
    // Initialised once, under the guard the language gives function-local
    // statics; only read afterwards.
    static const MediaTypes kTable = MediaTypes::fromFiles(systemMimeTypesFiles());
    return kTable;
}

} // namespace http
