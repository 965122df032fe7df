#include "server/artist_fields.h"

#include <cstring>

#include "json/fold.h"

namespace server {
namespace {

// The field a member name spells exactly, by its length first; each
// comparison has a constant length.
ArtistField exactField(std::string_view key) {
    const char* k = key.data();
    auto is = [k]<size_t N>(const char(&name)[N], ArtistField f) {
        return std::memcmp(k, name, N - 1) == 0 ? f : ArtistField::None;
    };
    switch (key.size()) {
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

} // namespace

ArtistField matchArtistField(std::string_view name) {
    if (const ArtistField f = exactField(name); f != ArtistField::None) return f;
    for (size_t i = 0; i < kArtistMemberNames.size(); ++i) {
        if (json::equalFoldAscii(name, kArtistMemberNames[i])) return static_cast<ArtistField>(i);
    }
    return ArtistField::None;
}

} // namespace server
