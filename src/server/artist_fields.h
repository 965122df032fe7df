// File: artist_fields.h
//
// Which field of an Artist a member of its JSON form fills. A member name
// matches a field when it spells the field's name exactly, or failing that
// when it equals it under simple case folding (json/fold.h): "NAME" and
// "Name" fill Name, "member\u017f" fills Members. Any other name matches no
// field, and its member is read and dropped.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

namespace server {

// The fields, in the order of the JSON form; None for a name that matches none.
enum class ArtistField { ID, Image, Name, Members, CreationDate, FirstAlbum, Locations, ConcertDates, Relations, None };

// The member names of the JSON form, in the order of ArtistField.
inline constexpr std::array<std::string_view, 9> kArtistMemberNames = {
    "id", "image", "name", "members", "creationDate", "firstAlbum", "locations", "concertDates", "relations",
};

// The field whose name `name` spells exactly, or None.
inline ArtistField exactArtistField(std::string_view name) {
    const char* k = name.data();
    auto is = [k]<size_t N>(const char(&field)[N], ArtistField f) {
        return std::memcmp(k, field, N - 1) == 0 ? f : ArtistField::None;
    };
    switch (name.size()) {
    case 2:
        return is("id", ArtistField::ID);
    case 4:
        return is("name", ArtistField::Name);
    case 5:
        return is("image", ArtistField::Image);
    case 7:
        return is("members", ArtistField::Members);
    case 9:
        return k[0] == 'l' ? is("locations", ArtistField::Locations) : is("relations", ArtistField::Relations);
    case 10:
        return is("firstAlbum", ArtistField::FirstAlbum);
    case 12:
        return k[1] == 'r' ? is("creationDate", ArtistField::CreationDate) : is("concertDates", ArtistField::ConcertDates);
    default:
        return ArtistField::None;
    }
}

// The field whose name equals `name` under simple case folding, or None.
ArtistField foldedArtistField(std::string_view name);

// The field the member name `name` (decoded, UTF-8) fills, or None. The
// exact spelling, the usual one, is judged here; folding only after it.
inline ArtistField matchArtistField(std::string_view name) {
    const ArtistField f = exactArtistField(name);
    return f != ArtistField::None ? f : foldedArtistField(name);
}

} // namespace server
