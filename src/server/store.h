// File: store.h
//
// artistsStore, the process-wide catalogue: the only mutable state the
// service shares between connections. It starts, before main runs, with the
// two seed records (ids 1 and 2) and next id 3, and lives only in memory.
//
// Every read and write of `items` and `next` happens with `Mutex` held; the
// store has no operations of its own, callers work on the fields directly.
// Holders must not wait on anything while they hold it (no socket writes,
// no body reads): the lock is shared by every connection, and a coroutine
// suspended while holding it would stall every thread that asks for it.
// Records leave the store only as copies (or as encoded JSON).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "server/artist.h"

namespace server {

struct ArtistsStore {
    std::mutex Mutex;
    // Guarded by Mutex. Insertion order; ids are unique.
    std::vector<Artist> items;
    // Guarded by Mutex. The id the next created record receives; only grows.
    int64_t next = 1;
};

extern ArtistsStore artistsStore;

// The two records the catalogue starts with, in order.
std::vector<Artist> seedArtists();

// Puts artistsStore back in its start-up state (the two seed records, next
// id 3), under its lock. For tests only: the service itself never re-seeds.
void resetArtistsStoreForTest();

} // namespace server
