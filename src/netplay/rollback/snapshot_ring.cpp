/*
 * Keeps blobs in an unordered array and finds them by scanning for their tick. Saving asks the
 * host for a blob and passes it to put, which replaces, fills or evicts a slot; loading finds the
 * slot and lends its blob to the host. ring->used has to match the number of slots marked used,
 * because put relies on it to choose between searching for a free slot and evicting.
 */
#include "netplay/rollback/snapshot_ring.h"

#include <cstdlib>

namespace {

constexpr uint32_t kDefaultSlots = 40;
constexpr uint32_t kMaxSlots = 512;

// Blanks the slot, so freeing it again does nothing. ring->used is left to the caller.
void free_slot(QnetSnapshotSlot& slot) {
    std::free(slot.blob);
    slot = QnetSnapshotSlot{};
}

// The first match is the only one, because put replaces a tick's blob in place instead of adding a
// second slot.
QnetSnapshotSlot* find(const QnetSnapshotRing* ring, uint32_t tick) {
    if (!ring) return nullptr;
    for (uint32_t i = 0; i < ring->capacity; ++i) {
        QnetSnapshotSlot& slot = ring->slots[i];
        if (slot.used && slot.tick == tick) return &slot;
    }
    return nullptr;
}

}  // namespace

QnetSnapshotRing* qnet_snap_ring_create(uint32_t slot_count) {
    if (slot_count == 0) slot_count = kDefaultSlots;
    if (slot_count > kMaxSlots) slot_count = kMaxSlots;
    auto* ring = static_cast<QnetSnapshotRing*>(std::calloc(1, sizeof(QnetSnapshotRing)));
    if (!ring) return nullptr;
    ring->slots = static_cast<QnetSnapshotSlot*>(std::calloc(slot_count, sizeof(QnetSnapshotSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->capacity = slot_count;
    return ring;
}

void qnet_snap_ring_destroy(QnetSnapshotRing* ring) {
    if (!ring) return;
    qnet_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void qnet_snap_ring_clear(QnetSnapshotRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->capacity; ++i) free_slot(ring->slots[i]);
    ring->used = 0;
    ring->cursor = 0;
}

uint32_t qnet_snap_ring_capacity(const QnetSnapshotRing* ring) { return ring ? ring->capacity : 0; }

uint32_t qnet_snap_ring_count(const QnetSnapshotRing* ring) { return ring ? ring->used : 0; }

int qnet_snap_ring_has(const QnetSnapshotRing* ring, uint32_t tick) {
    return find(ring, tick) ? 1 : 0;
}

int qnet_snap_ring_put(QnetSnapshotRing* ring, uint32_t tick, void* blob, uint64_t size) {
    if (!ring || !blob || size == 0) return 0;
    if (QnetSnapshotSlot* slot = find(ring, tick)) {
        // Putting back the pointer already stored must not free it, or the slot would keep a
        // dangling blob.
        if (slot->blob != blob) std::free(slot->blob);
        slot->blob = blob;
        slot->size = size;
        return 1;
    }
    // Equal to capacity means no slot found yet, as valid indexes end one below it.
    uint32_t index = ring->capacity;
    if (ring->used < ring->capacity) {
        for (uint32_t n = 0; n < ring->capacity; ++n) {
            // Starts at the cursor and wraps: with capacity 4 and cursor 3 it tries 3, 0, 1, 2.
            const uint32_t i = (ring->cursor + n) % ring->capacity;
            if (!ring->slots[i].used) {
                index = i;
                break;
            }
        }
        if (index == ring->capacity) return 0;  // the count lied; store nothing
        ++ring->used;
    } else {
        // Every slot is in use here, so ticks can be compared without checking used. The lowest
        // tick goes, whatever the order of saving: with 30, 10 and 20 held, putting 40 evicts 10.
        // The count stays the same, as one blob replaces another.
        index = 0;
        for (uint32_t i = 1; i < ring->capacity; ++i)
            if (ring->slots[i].tick < ring->slots[index].tick) index = i;
        std::free(ring->slots[index].blob);
    }
    QnetSnapshotSlot& slot = ring->slots[index];
    slot.used = 1;
    slot.tick = tick;
    slot.blob = blob;
    slot.size = size;
    ring->cursor = (index + 1) % ring->capacity;
    return 1;
}

// The returned pointer still belongs to the ring and is valid only until that tick is replaced,
// evicted, dropped or cleared.
const void* qnet_snap_ring_get(const QnetSnapshotRing* ring, uint32_t tick, uint64_t* out_size) {
    const QnetSnapshotSlot* slot = find(ring, tick);
    if (out_size) *out_size = slot ? slot->size : 0;
    return slot ? slot->blob : nullptr;
}

int qnet_snap_ring_save(QnetSnapshotRing* ring, uint32_t tick, const QnetSnapRingHost* host) {
    if (!ring || !host || !host->save) return 0;
    void* blob = nullptr;
    uint64_t size = 0;
    // A failed save keeps whatever it made; a successful one hands the blob
    // over, so a blob the ring cannot store is freed here.
    if (!host->save(host->user, tick, &blob, &size)) return 0;
    if (!blob || size == 0 || !qnet_snap_ring_put(ring, tick, blob, size)) {
        std::free(blob);
        return 0;
    }
    return 1;
}

// Returns 0 when no usable blob is held for the tick, otherwise whatever the host's load returns.
int qnet_snap_ring_load(const QnetSnapshotRing* ring, uint32_t tick, const QnetSnapRingHost* host) {
    if (!ring || !host || !host->load) return 0;
    const QnetSnapshotSlot* slot = find(ring, tick);
    if (!slot || !slot->blob || slot->size == 0) return 0;
    return host->load(host->user, tick, slot->blob, slot->size);
}

int qnet_snap_ring_drop(QnetSnapshotRing* ring, uint32_t tick) {
    QnetSnapshotSlot* slot = find(ring, tick);
    if (!slot) return 0;
    free_slot(*slot);
    if (ring->used > 0) --ring->used;
    return 1;
}

uint32_t qnet_snap_ring_drop_after(QnetSnapshotRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < ring->capacity; ++i) {
        QnetSnapshotSlot& slot = ring->slots[i];
        // The given tick itself stays: with 100..105 held, dropping after 102 removes 103, 104 and
        // 105 and returns 3.
        if (!slot.used || slot.tick <= tick) continue;
        free_slot(slot);
        if (ring->used > 0) --ring->used;
        ++dropped;
    }
    return dropped;
}

uint32_t qnet_snap_ring_oldest(const QnetSnapshotRing* ring) {
    if (!ring) return 0;
    bool any = false;
    uint32_t oldest = 0;
    for (uint32_t i = 0; i < ring->capacity; ++i) {
        const QnetSnapshotSlot& slot = ring->slots[i];
        // The flag is needed because 0 is a real tick and cannot stand for "none yet". The result
        // is 0 both for an empty ring and for a held tick 0, so qnet_snap_ring_count tells them
        // apart.
        if (slot.used && (!any || slot.tick < oldest)) oldest = slot.tick, any = true;
    }
    return oldest;
}

uint32_t qnet_snap_ring_newest(const QnetSnapshotRing* ring) {
    if (!ring) return 0;
    // Starting from 0 needs no flag, since a held tick 0 gives the same answer as an empty ring.
    uint32_t newest = 0;
    for (uint32_t i = 0; i < ring->capacity; ++i) {
        const QnetSnapshotSlot& slot = ring->slots[i];
        if (slot.used && slot.tick > newest) newest = slot.tick;
    }
    return newest;
}
