/*
 * Tries the member names in turn under case folding; the index that matches is itself the enum
 * value.
 */
#include "server/artist_fields.h"

#include "json/fold.h"

namespace server {

ArtistField foldedArtistField(std::string_view name) {
    for (size_t i = 0; i < kArtistMemberNames.size(); ++i) {
        if (json::equalFoldAscii(name, kArtistMemberNames[i])) return static_cast<ArtistField>(i);
    }
    return ArtistField::None;
}

} // namespace server
