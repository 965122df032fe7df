// File: artist.h
//
// Artist, the catalogue's one record, and its JSON form.
//
// Writing: an object with all nine members, always in the order id, image,
// name, members, creationDate, firstAlbum, locations, concertDates,
// relations; "members" is null when the list is absent and [] when it is
// empty. A list of records is an array of such objects.
//
// Reading fills a record member by member, in the order of the text:
//   - a member name matches a field exactly, or failing that under simple
//     case folding (json/fold.h); a name that matches nothing is read and
//     dropped; when a member occurs twice the last one wins;
//   - "id" and "creationDate" take integers in the signed 64-bit range (no
//     fraction, no exponent); the seven text fields take strings; "members"
//     takes an array of strings, written over the list already there (its
//     elements go to positions 0, 1, ... and the list is then cut to the
//     array's length; a null element leaves that position as it was);
//   - null leaves a field as it was, except that a null "members" removes
//     the list;
//   - a value of the wrong kind fails the read, but only once the whole
//     value has been read.
// On failure the record or list passed in is partly filled and must be thrown
// away (decodeArtistList leaves its list untouched).
#pragma once

#include <cstdint>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "json/reader.h"

namespace server {

struct Artist {
    int64_t ID = 0;
    std::string Image;
    std::string Name;
    std::optional<std::vector<std::string>> Members; // absent, empty or names in order
    int64_t CreationDate = 0;                        // a year
    std::string FirstAlbum;
    std::string Locations;
    std::string ConcertDates;
    std::string Relations;

    bool operator==(const Artist&) const = default;
};

// Appends the JSON object of `a` (no newline).
void appendArtistJSON(std::string& out, const Artist& a);

// Appends the JSON array of `list`, "[]" when empty (no newline).
void appendArtistListJSON(std::string& out, std::span<const Artist> list);

// Reads one value from `source` into `out`, which the caller passes in fresh
// (all fields empty or zero, no member list): an object fills it, null leaves
// it as it is. Reading stops where the value ends; what follows is never
// looked at. Fails on a syntax error, an empty input, an input that ends
// inside the value, nesting deeper than json::kMaxDepth, a top-level value
// that is not an object or null, and any member value of the wrong kind.
bool decodeArtist(json::ByteSource& source, Artist& out);

// As decodeArtist, on a reader that has not read anything yet. On success
// the value is complete and reader.consumed() is the offset just past it.
bool decodeArtistValue(json::Reader& reader, Artist& out);

// An Artist read without copying its texts: each is a view of the decoded
// text where the text spells it out as it is (no escape, no byte replaced),
// else of a copy kept by the ArtistViews the record belongs to. Its members
// are ArtistViews::members[membersBegin, membersBegin + membersCount) when
// hasMembers is set.
struct ArtistView {
    int64_t ID = 0;
    std::string_view Image;
    std::string_view Name;
    bool hasMembers = false;
    size_t membersBegin = 0;
    size_t membersCount = 0;
    int64_t CreationDate = 0;
    std::string_view FirstAlbum;
    std::string_view Locations;
    std::string_view ConcertDates;
    std::string_view Relations;
};

struct ArtistViews {
    std::vector<ArtistView> records;
    std::vector<std::string_view> members;
    std::forward_list<std::string> texts; // texts that could not be views; a node never moves
};

// Reads `data`, which must hold exactly one JSON value with only whitespace
// around it, into views of `data`, which must outlive `out`: null gives no
// records; an array gives one record per element (an object fills a fresh
// record, null gives a fresh one). Fails on the failures of decodeArtist, a
// top-level value other than an array or null, an element other than an
// object or null, and anything but whitespace after the value. What `out`
// held before is replaced (on failure it holds no records); the capacity of its
// vectors may be reused.
bool decodeArtistViews(std::string_view data, ArtistViews& out);

// The record `v` of `views` as an Artist, its texts copied.
Artist artistOf(const ArtistViews& views, const ArtistView& v);

// As decodeArtistViews, into records that own their texts. On success `out`
// is replaced by the records; on failure `out` is left untouched.
bool decodeArtistList(std::string_view data, std::vector<Artist>& out);

// A request body as a json::ByteSource.
class BodySource : public json::ByteSource {
  public:
    explicit BodySource(http::BodyReader& body) : body_(body) {}
    long read(char* buf, size_t n) override { return body_.read(buf, n); }

  private:
    http::BodyReader& body_;
};

} // namespace server
