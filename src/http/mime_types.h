// File: mime_types.h
//
// Media types by file-name extension. The table starts with a fixed set of
// built-in rows; the system's registrations, read from files in the
// mime.types syntax ("type/subtype ext1 ext2 ...", "#" comments), are loaded
// over it. A registered type replaces the built-in row for its extension,
// except that ".js" registered as plain text is ignored; a "text/" type
// naming no charset gets "; charset=utf-8"; a type that is not a valid media
// type (RFC 9110 §8.3.1) is skipped. The process table is built once, on
// first use, and only read afterwards, so lookups need no lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace http {

class MediaTypes {
  public:
    // The built-in rows only.
    MediaTypes();

    // The built-in rows with the registrations of each readable file of
    // `paths` loaded over them, in order. Missing or unreadable files are
    // skipped.
    static MediaTypes fromFiles(const std::vector<std::string>& paths);

    // Loads the registrations of one mime.types file over the table.
    // Returns false when the file cannot be read (the table is unchanged).
    bool loadFile(const std::string& path);

    // Adds one registration by the rules above. `extension` includes its dot.
    void add(std::string_view extension, std::string_view type);

    // The type for `extension` (with its dot), as given and then in ASCII
    // lower case; nullopt when neither has a row. The view stays valid as
    // long as the table does.
    std::optional<std::string_view> lookup(std::string_view extension) const;

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> types_;
};

// The files read for the process table, in order: /etc/mime.types and
// /etc/apache2/mime.types (a missing one is skipped).
const std::vector<std::string>& systemMimeTypesFiles();

// The process table: built-in rows and the system's registrations, loaded
// once on the first call.
const MediaTypes& mediaTypes();

// True when `type` is a valid media type: token "/" token, then parameters
// (";" name "=" token-or-quoted-string, empty ones allowed).
bool isValidMediaType(std::string_view type);

} // namespace http
