// A fixed number of slots holding opaque snapshot blobs keyed by the tick at
// whose boundary each was taken (the state before that tick runs). The ring
// knows nothing of what a blob holds: a host's save callback makes a blob
// with malloc and hands it over, the ring frees it when it is replaced,
// evicted, dropped, cleared or destroyed. When full, the lowest tick goes.
// Every function accepts a null ring and answers 0 or null. Not thread-safe.
#pragma once

#include <cstdint>

struct QnetSnapshotSlot {
    uint32_t used;  // 0 or 1
    uint32_t tick;
    void* blob;  // owned while used; null in a free slot
    uint64_t size;
};

struct QnetSnapshotRing {
    QnetSnapshotSlot* slots;  // owned
    uint32_t capacity;        // 1..512
    uint32_t used;
    uint32_t cursor;  // where the search for a free slot starts
};

struct QnetSnapRingHost {
    void* user;
    // Makes the blob of `tick` (malloc'd, passed to the ring); nonzero on success.
    int (*save)(void* user, uint32_t tick, void** out_blob, uint64_t* out_size);
    // Restores the simulation from a blob; the ring keeps the blob.
    int (*load)(void* user, uint32_t tick, const void* blob, uint64_t size);
};

// 0 slots gives 40, more than 512 gives 512; null when memory runs out.
QnetSnapshotRing* qnet_snap_ring_create(uint32_t slot_count);
void qnet_snap_ring_destroy(QnetSnapshotRing* ring);
void qnet_snap_ring_clear(QnetSnapshotRing* ring);
uint32_t qnet_snap_ring_capacity(const QnetSnapshotRing* ring);
uint32_t qnet_snap_ring_count(const QnetSnapshotRing* ring);
int qnet_snap_ring_has(const QnetSnapshotRing* ring, uint32_t tick);
// Takes the blob on success (1); on failure (0) the caller keeps it.
int qnet_snap_ring_put(QnetSnapshotRing* ring, uint32_t tick, void* blob, uint64_t size);
const void* qnet_snap_ring_get(const QnetSnapshotRing* ring, uint32_t tick, uint64_t* out_size);
int qnet_snap_ring_save(QnetSnapshotRing* ring, uint32_t tick, const QnetSnapRingHost* host);
int qnet_snap_ring_load(const QnetSnapshotRing* ring, uint32_t tick, const QnetSnapRingHost* host);
int qnet_snap_ring_drop(QnetSnapshotRing* ring, uint32_t tick);
// Drops every blob whose tick is above `tick`; returns how many.
uint32_t qnet_snap_ring_drop_after(QnetSnapshotRing* ring, uint32_t tick);
uint32_t qnet_snap_ring_oldest(const QnetSnapshotRing* ring);
uint32_t qnet_snap_ring_newest(const QnetSnapshotRing* ring);
