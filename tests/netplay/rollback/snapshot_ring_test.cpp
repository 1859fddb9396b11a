/*
 * Checks the snapshot ring through its C interface: which tick a slot holds, what a put evicts,
 * and what empty, refused and null calls answer. Most tests store four-byte blobs that contain a
 * tick number, so reading one back shows which blob was kept. Accepted blobs pass to the ring, and
 * the tests never free them. The last test replaces direct puts with a fake host, whose callbacks
 * produce and consume the blobs.
 */
#include "netplay/rollback/snapshot_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A blob that names its tick, so a get shows which blob a slot holds.
void* blob_of(uint32_t tick) {
    auto* blob = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    *blob = tick;
    return blob;
}

// A missing tick or a wrong size gives 0xDEAD, a number no test here stores, so a failed lookup
// shows up as a plain mismatch.
uint32_t blob_tick(const QnetSnapshotRing* ring, uint32_t tick) {
    uint64_t size = 0;
    const void* blob = qnet_snap_ring_get(ring, tick, &size);
    return blob && size == sizeof(uint32_t) ? *static_cast<const uint32_t*>(blob) : 0xDEADu;
}

struct RingDeleter {
    void operator()(QnetSnapshotRing* ring) const { qnet_snap_ring_destroy(ring); }
};
using Ring = std::unique_ptr<QnetSnapshotRing, RingDeleter>;

// Puts follow the order of the list, so callers choose the insertion order. The check is EXPECT
// because a fatal ASSERT needs a function that returns void.
Ring ring_with(uint32_t slots, std::initializer_list<uint32_t> ticks) {
    Ring ring(qnet_snap_ring_create(slots));
    for (uint32_t t : ticks) EXPECT_EQ(qnet_snap_ring_put(ring.get(), t, blob_of(t), 4), 1);
    return ring;
}

TEST(SnapshotRing, SlotCountIsClampedAtCreation) {
    // Asking for 0 slots gives the default of 40, and 1000 is cut to the upper limit of 512; the
    // values between are taken as asked.
    const struct {
        uint32_t asked, given;
    } cases[] = {{0, 40}, {1, 1}, {120, 120}, {512, 512}, {1000, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        Ring ring(qnet_snap_ring_create(c.asked));
        ASSERT_TRUE(ring);
        EXPECT_EQ(qnet_snap_ring_capacity(ring.get()), c.given);
        EXPECT_EQ(qnet_snap_ring_count(ring.get()), 0u);
    }
}

TEST(SnapshotRing, PuttingAStoredTickReplacesItsBlob) {
    Ring ring = ring_with(4, {5, 6});
    // The blob says 77 although it is stored under tick 5, so reading 77 back proves that the old
    // blob was replaced.
    void* fresh = blob_of(77);
    EXPECT_EQ(qnet_snap_ring_put(ring.get(), 5, fresh, 4), 1);
    EXPECT_EQ(qnet_snap_ring_count(ring.get()), 2u);
    EXPECT_EQ(blob_tick(ring.get(), 5), 77u);
    // Putting the very blob it holds keeps it alive (the sanitizer build
    // would see a use after free otherwise).
    EXPECT_EQ(qnet_snap_ring_put(ring.get(), 5, fresh, 4), 1);
    EXPECT_EQ(blob_tick(ring.get(), 5), 77u);
}

TEST(SnapshotRing, AFullRingEvictsTheLowestTick) {
    const struct {
        const char* what;
        uint32_t incoming;
        uint32_t evicted;
    } cases[] = {
        {"a newer tick", 40, 10},
        {"a tick below every stored one", 3, 10},
        {"ticks compare unsigned", 0xFFFFFFF0u, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lowest tick, 10, is neither the first nor the last one put, so evicting by insertion
        // age would remove the wrong entry. When 3 comes in, 10 still goes: the victim is chosen
        // among the stored ticks, not the incoming one.
        Ring ring = ring_with(3, {20, 10, 30});
        EXPECT_EQ(qnet_snap_ring_put(ring.get(), c.incoming, blob_of(c.incoming), 4), 1);
        EXPECT_EQ(qnet_snap_ring_count(ring.get()), 3u);
        EXPECT_EQ(qnet_snap_ring_has(ring.get(), c.evicted), 0);
        EXPECT_EQ(blob_tick(ring.get(), c.incoming), c.incoming);
    }
}

TEST(SnapshotRing, DropAfterKeepsTheGivenTickAndOlder) {
    Ring ring = ring_with(8, {8, 10, 11, 12});
    // Of 8, 10, 11 and 12 only the ticks strictly above 10 go, so the call returns 2.
    EXPECT_EQ(qnet_snap_ring_drop_after(ring.get(), 10), 2u);
    EXPECT_EQ(qnet_snap_ring_count(ring.get()), 2u);
    EXPECT_EQ(qnet_snap_ring_has(ring.get(), 8), 1);
    EXPECT_EQ(qnet_snap_ring_has(ring.get(), 10), 1);
    EXPECT_EQ(qnet_snap_ring_has(ring.get(), 11), 0);
    EXPECT_EQ(qnet_snap_ring_newest(ring.get()), 10u);
    // The freed slots are reused: the ring fills up again without evicting.
    for (uint32_t t = 20; t < 26; ++t) qnet_snap_ring_put(ring.get(), t, blob_of(t), 4);
    // The 2 kept ticks and the 6 new ones, 20 to 25, fill the 8 slots exactly; tick 8 being still
    // the oldest shows that nothing was evicted.
    EXPECT_EQ(qnet_snap_ring_count(ring.get()), 8u);
    EXPECT_EQ(qnet_snap_ring_oldest(ring.get()), 8u);
}

TEST(SnapshotRing, EmptyAnswersAndRefusedPuts) {
    Ring ring(qnet_snap_ring_create(2));
    // An empty ring answers 0, which is also a valid tick, so only the count tells the two apart.
    EXPECT_EQ(qnet_snap_ring_oldest(ring.get()), 0u);
    EXPECT_EQ(qnet_snap_ring_newest(ring.get()), 0u);
    // Starts at a nonzero value to show that a failed get writes 0 to the size.
    uint64_t size = 99;
    EXPECT_EQ(qnet_snap_ring_get(ring.get(), 4, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(qnet_snap_ring_drop(ring.get(), 4), 0);

    // A refused put must leave the blob with the caller: this one is on the stack and could not be
    // freed.
    int local = 0;
    EXPECT_EQ(qnet_snap_ring_put(ring.get(), 1, nullptr, 4), 0);
    EXPECT_EQ(qnet_snap_ring_put(ring.get(), 1, &local, 0), 0) << "a zero size is not taken";
    EXPECT_EQ(qnet_snap_ring_count(ring.get()), 0u);

    Ring filled = ring_with(3, {7, 2, 9});
    EXPECT_EQ(qnet_snap_ring_oldest(filled.get()), 2u);
    EXPECT_EQ(qnet_snap_ring_newest(filled.get()), 9u);
    EXPECT_EQ(qnet_snap_ring_drop(filled.get(), 2), 1);
    EXPECT_EQ(qnet_snap_ring_count(filled.get()), 2u);
    // Clearing drops the entries but keeps the slots, so the capacity stays 3.
    qnet_snap_ring_clear(filled.get());
    EXPECT_EQ(qnet_snap_ring_count(filled.get()), 0u);
    EXPECT_EQ(qnet_snap_ring_capacity(filled.get()), 3u);
}

TEST(SnapshotRing, NullRingAnswersNothing) {
    EXPECT_EQ(qnet_snap_ring_capacity(nullptr), 0u);
    EXPECT_EQ(qnet_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(qnet_snap_ring_has(nullptr, 0), 0);
    EXPECT_EQ(qnet_snap_ring_get(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(qnet_snap_ring_drop_after(nullptr, 0), 0u);
    EXPECT_EQ(qnet_snap_ring_save(nullptr, 0, nullptr), 0);
    // These two return nothing; the test is that they come back from a null ring.
    qnet_snap_ring_clear(nullptr);
    qnet_snap_ring_destroy(nullptr);
}

// A host whose whole state is a byte vector. The table from host() carries a pointer to this
// object, so the object must stay in place and outlive the table.
struct FakeHost {
    std::vector<uint8_t> state;
    int loads = 0;
    bool fail_save = false;
    // Overrides only the size that save reports. As 0 already means the state's size, UINT64_MAX
    // is the value that makes save report 0.
    uint64_t save_size = 0;  // 0: the state's size

    static int save(void* user, uint32_t, void** out_blob, uint64_t* out_size) {
        auto* self = static_cast<FakeHost*>(user);
        if (self->fail_save) return 0;
        const uint64_t size = self->save_size ? self->save_size : self->state.size();
        *out_blob = std::malloc(self->state.size());
        std::memcpy(*out_blob, self->state.data(), self->state.size());
        *out_size = size == UINT64_MAX ? 0 : size;
        return 1;
    }
    static int load(void* user, uint32_t, const void* blob, uint64_t size) {
        auto* self = static_cast<FakeHost*>(user);
        ++self->loads;
        // The bytes are copied out, so the state does not depend on the blob afterwards.
        self->state.assign(static_cast<const uint8_t*>(blob),
                           static_cast<const uint8_t*>(blob) + size);
        return 1;
    }
    QnetSnapRingHost host() { return {this, &save, &load}; }
};

TEST(SnapshotRing, SaveAndLoadGoThroughTheHost) {
    Ring ring(qnet_snap_ring_create(4));
    FakeHost fake;
    fake.state = {1, 2, 3};
    const QnetSnapRingHost host = fake.host();
    ASSERT_EQ(qnet_snap_ring_save(ring.get(), 5, &host), 1);
    // The state changes in both length and content, so the load has to restore both.
    fake.state = {9};
    ASSERT_EQ(qnet_snap_ring_load(ring.get(), 5, &host), 1);
    EXPECT_EQ(fake.state, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(qnet_snap_ring_has(ring.get(), 5), 1) << "the ring keeps the blob after a load";

    EXPECT_EQ(qnet_snap_ring_load(ring.get(), 6, &host), 0);
    EXPECT_EQ(fake.loads, 1) << "a missing tick never reaches the host";

    fake.fail_save = true;
    EXPECT_EQ(qnet_snap_ring_save(ring.get(), 7, &host), 0);
    fake.fail_save = false;
    fake.save_size = UINT64_MAX;  // a successful save of zero bytes stores nothing
    EXPECT_EQ(qnet_snap_ring_save(ring.get(), 8, &host), 0);
    // Only tick 5 is left: neither the failed save nor the empty one took a slot.
    EXPECT_EQ(qnet_snap_ring_count(ring.get()), 1u);

    // Tick 5 is stored, so its load can only be refused for the missing callback.
    const QnetSnapRingHost no_callbacks = {&fake, nullptr, nullptr};
    EXPECT_EQ(qnet_snap_ring_save(ring.get(), 9, &no_callbacks), 0);
    EXPECT_EQ(qnet_snap_ring_load(ring.get(), 5, &no_callbacks), 0);
}

}  // namespace
