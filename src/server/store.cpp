/*
 * Holds the one artistsStore and fills it with the two seed records, once through kSeeded's
 * initialiser and again at a test reset. Both paths take the records from seedArtists and set next
 * to 3, one above the highest seed id, so a created record cannot share an id with a seed.
 */
#include "server/store.h"

namespace server {

ArtistsStore artistsStore;

std::vector<Artist> seedArtists() {
    // Sized up front and not grown afterwards, so the references taken into it stay valid.
    std::vector<Artist> seeds(2);
    Artist& queen = seeds[0];
    queen.ID = 1;
    queen.Name = "Queen";
    queen.Members = std::vector<std::string>{"Oren Vasquill", "Tobin Ashgrove", "Lucan Pellow", "Ewan Kilbride"};
    queen.CreationDate = 1970;
    queen.FirstAlbum = "Queen";
    queen.Locations = "London, UK";
    queen.ConcertDates = "1973-07-13";
    queen.Relations = "none";

    Artist& linkin = seeds[1];
    linkin.ID = 2;
    linkin.Name = "Linkin Park";
    linkin.Members = std::vector<std::string>{"Marlo Fenwright", "Idris Quarrell", "Caspar Wendry",
                                              "Niall Orbeck",    "Jory Halloway",  "Tamsin Rook"};
    linkin.CreationDate = 1996;
    linkin.FirstAlbum = "Hybrid Theory";
    linkin.Locations = "Agoura Hills, California, USA";
    linkin.ConcertDates = "2000-10-24";
    linkin.Relations = "nu metal";
    return seeds;
}

namespace {

// Seeds the catalogue during static initialisation, before main. Defined
// after artistsStore in this file, so it runs after the store is built.
[[maybe_unused]] const bool kSeeded = [] {
    if (artistsStore.items.empty()) {
        artistsStore.items = seedArtists();
        artistsStore.next = 3;
    }
    return true;
}();

} // namespace

void resetArtistsStoreForTest() {
    // One lock covers both assignments, so no other holder sees the seeds with an old next id.
    std::lock_guard<std::mutex> lock(artistsStore.Mutex);
    artistsStore.items = seedArtists();
    artistsStore.next = 3;
}

} // namespace server
