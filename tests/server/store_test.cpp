/*
 * Checks the seeded artist catalogue, a global shared by the whole test process and guarded by its
 * own mutex. A global test environment copies the catalogue before the first test runs, so the
 * check of the starting state holds even if other tests change the store earlier. The remaining
 * tests pin the seed values and show that a reset restores them.
 */
#include "server/store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using server::Artist;
using server::artistsStore;

// The catalogue as it was when main began, before any test touched it.
struct StartState {
    std::vector<Artist> items;
    int64_t next = 0;
};
StartState startState;

class SnapshotAtStart : public testing::Environment {
  public:
    void SetUp() override {
        // Held across both copies, so that items and next belong to the same moment.
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        startState.items = artistsStore.items;
        startState.next = artistsStore.next;
    }
};
// Registration happens during static initialisation, but the store is not read until SetUp, when
// the globals are built. GoogleTest owns the environment and deletes it.
[[maybe_unused]] testing::Environment* const kSnapshot = testing::AddGlobalTestEnvironment(new SnapshotAtStart);

TEST(ArtistsStore, IsSeededBeforeMain) {
    // The seeds use the ids 1 and 2, so the next one is 3.
    EXPECT_EQ(startState.next, 3);
    ASSERT_EQ(startState.items.size(), 2u);
    EXPECT_EQ(startState.items, server::seedArtists());
}

TEST(ArtistsStore, SeedsHoldTheTwoRecords) {
    std::vector<Artist> seeds = server::seedArtists();
    ASSERT_EQ(seeds.size(), 2u);
    const Artist& q = seeds[0];
    EXPECT_EQ(q.ID, 1);
    EXPECT_EQ(q.Image, "");
    EXPECT_EQ(q.Name, "Queen");
    EXPECT_EQ(q.Members, (std::vector<std::string>{"Oren Vasquill", "Tobin Ashgrove", "Lucan Pellow", "Ewan Kilbride"}));
    EXPECT_EQ(q.CreationDate, 1970);
    EXPECT_EQ(q.FirstAlbum, "Queen");
    EXPECT_EQ(q.Locations, "London, UK");
    EXPECT_EQ(q.ConcertDates, "1973-07-13");
    EXPECT_EQ(q.Relations, "none");
    const Artist& l = seeds[1];
    EXPECT_EQ(l.ID, 2);
    EXPECT_EQ(l.Image, "");
    EXPECT_EQ(l.Name, "Linkin Park");
    EXPECT_EQ(l.Members, (std::vector<std::string>{"Marlo Fenwright", "Idris Quarrell", "Caspar Wendry", "Niall Orbeck",
                                                   "Jory Halloway", "Tamsin Rook"}));
    EXPECT_EQ(l.CreationDate, 1996);
    EXPECT_EQ(l.FirstAlbum, "Hybrid Theory");
    EXPECT_EQ(l.Locations, "Agoura Hills, California, USA");
    EXPECT_EQ(l.ConcertDates, "2000-10-24");
    EXPECT_EQ(l.Relations, "nu metal");
}

TEST(ArtistsStore, ResetBringsBackExactlyTheSeeds) {
    {
        std::lock_guard<std::mutex> lock(artistsStore.Mutex);
        // Removes a seed, adds a blank record and moves the counter, so the reset has to undo each
        // kind of change.
        artistsStore.items.erase(artistsStore.items.begin());
        artistsStore.items.push_back(Artist{});
        artistsStore.next = 40;
    }
    // The block above has released the mutex by now; it is not recursive, so a reset that locks it
    // would otherwise hang.
    server::resetArtistsStoreForTest();
    std::lock_guard<std::mutex> lock(artistsStore.Mutex);
    EXPECT_EQ(artistsStore.items, server::seedArtists());
    EXPECT_EQ(artistsStore.next, 3);
}

} // namespace
