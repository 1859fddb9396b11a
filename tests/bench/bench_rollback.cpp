// Rollback engine blocks: the snapshot ring saving and loading a 1 MiB state
// through a host (one save of the new tick and one load of an older tick per
// round, as a correction does), and the mispredict classifier on button rows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "netplay/rollback/input_core.h"
#include "netplay/rollback/mispredict_classifier.h"
#include "netplay/rollback/snapshot_ring.h"

namespace {

constexpr uint64_t kStateBytes = 1u << 20;

// The callbacks are static to fit the C host table, and get their object back through the user
// pointer.
struct StateHost {
    std::vector<uint8_t> state = std::vector<uint8_t>(kStateBytes);
    // Hands out a fresh malloc block holding a full copy of the state and keeps no pointer to it,
    // so its release is left to the receiver. Returns 0 without touching the outputs when the
    // allocation fails.
    static int save(void* user, uint32_t tick, void** out_blob, uint64_t* out_size) {
        auto* self = static_cast<StateHost*>(user);
        void* blob = std::malloc(kStateBytes);
        if (!blob) return 0;
        // Changes one byte per tick, so the state differs from save to save at almost no cost
        // beside the 1 MiB copy.
        self->state[tick % kStateBytes] = uint8_t(tick);
        std::memcpy(blob, self->state.data(), kStateBytes);
        *out_blob = blob;
        *out_size = kStateBytes;
        return 1;
    }
    static int load(void* user, uint32_t, const void* blob, uint64_t size) {
        auto* self = static_cast<StateHost*>(user);
        // A blob of another size is refused before the copy, which keeps memcpy inside the state
        // vector.
        if (size != kStateBytes) return 0;
        std::memcpy(self->state.data(), blob, size);
        return 1;
    }
};

double ring_save_load_us(uint32_t rounds) {
    StateHost state;
    const QnetSnapRingHost host = {&state, &StateHost::save, &StateHost::load};
    QnetSnapshotRing* ring = qnet_snap_ring_create(120);
    // Fill the ring first, so every round also evicts and frees a blob.
    for (uint32_t t = 0; t < 120; ++t) qnet_snap_ring_save(ring, t, &host);
    const auto start = std::chrono::steady_clock::now();
    uint32_t failures = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        // Ticks go on from the 120 of the fill, so the sequence has no gap.
        const uint32_t tick = 120 + r;
        failures += qnet_snap_ring_save(ring, tick, &host) ? 0 : 1;
        // Loads a tick 1 to 8 behind the one just saved: round 0 saves 120 and loads 119, round 7
        // saves 127 and loads 119, round 8 saves 128 and loads 127. These ticks were all saved
        // before, so a failed load counts as an error.
        failures += qnet_snap_ring_load(ring, tick - 1 - r % 8, &host) ? 0 : 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qnet_snap_ring_destroy(ring);
    if (failures) std::fprintf(stderr, "bench_rollback: %u ring operations failed\n", failures);
    // The mean time of a whole round, one save plus one load, not of a single operation.
    return seconds * 1e6 / rounds;
}

// Stubs for the core's host: snapshots report success without doing anything, and the row source
// supplies no rows.
int snap(void*, uint32_t) { return 1; }
int no_rows(void*, uint32_t, uint32_t, RbeInputRow*) { return 0; }

double classify_ns(uint32_t calls) {
    RbeCoreHost host{};
    host.save_snapshot = &snap;
    host.load_snapshot = &snap;
    host.row_source = &no_rows;
    RbeCoreConfig config{};
    config.seat_count = 2;
    RbeInputCore* core = rbe_core_create(&config, &host);
    // A fixed seed gives the same rows in each run, so timings and the class sum can be compared
    // between builds.
    std::mt19937 rng(7);
    std::vector<RbeCompactRow> rows(1024);
    for (uint32_t i = 0; i < rows.size(); ++i) {
        RbeCompactRow& r = rows[i];
        r = RbeCompactRow{};
        // Rows come in pairs that share a tick: rows 6 and 7 both have tick 3, the even one with
        // predicted 0 and the odd one with predicted 1.
        r.tick = i / 2;
        // About one row in four gets random bits in the low ten, the others hold 0x0001, so many
        // pairs agree and the rest mostly differ.
        r.buttons = uint16_t(rng() % 4 == 0 ? rng() & 0x3FF : 0x0001);
        r.predicted = uint8_t(i % 2);
    }
    uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0; n < calls; ++n) {
        // Steps from pair to pair and wraps: call 511 uses rows 1022 and 1023, call 512 starts
        // again at 0. The index is always even, so i + 1 stays inside the vector.
        const uint32_t i = (n * 2) % rows.size();
        // The results are summed and later printed, so the compiler cannot drop the calls as
        // unused.
        sum += uint64_t(rbe_core_classify(core, &rows[i + 1], &rows[i], 1));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rbe_core_destroy(core);
    std::printf("bench_rollback: %u classifications, class sum %llu\n", calls,
                static_cast<unsigned long long>(sum));
    return seconds * 1e9 / calls;
}

}  // namespace

int main() {
    std::printf("bench: rb_ring_save_load_us: %.1f us\n", ring_save_load_us(2000));
    std::printf("bench: rb_classify_ns: %.1f ns\n", classify_ns(20000000));
    return 0;
}
