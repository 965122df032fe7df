// File: artist_fields.h
//
// Which field of an Artist a member of its JSON form fills. A member name
// matches a field when it spells the field's name exactly, or failing that
// when it equals it under simple case folding (json/fold.h): "NAME" and
// "Name" fill Name, "member\u017f" fills Members. Any other name matches no
// field, and its member is read and dropped.
#pragma once

#include <array>
#include <string_view>

namespace server {

// The fields, in the order of the JSON form; None for a name that matches none.
enum class ArtistField { ID, Image, Name, Members, CreationDate, FirstAlbum, Locations, ConcertDates, Relations, None };

// The member names of the JSON form, in the order of ArtistField.
inline constexpr std::array<std::string_view, 9> kArtistMemberNames = {
    "id", "image", "name", "members", "creationDate", "firstAlbum", "locations", "concertDates", "relations",
};

// The field the member name `name` (decoded, UTF-8) fills, or None.
ArtistField matchArtistField(std::string_view name);

} // namespace server
