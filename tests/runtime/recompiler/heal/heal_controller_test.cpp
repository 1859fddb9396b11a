// The controller on an injected build: keys, the choice of code image, the
// synchronous and queued paths, the install modes, the worker's order and its
// shutdown, RAM entries that check their bytes, linked sessions, and the
// native set.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gba/bus/gba_bus.h"
#include "heal_fixture.h"
#include "runtime/core/cpu_continuation.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/pending_services.h"

namespace {

// The loaded ROM covers 0x08000000 to 0x08000FFF; ROM addresses that a test expects to build must
// stay below 0x08001000.
constexpr uint64_t kRomSize = 0x1000;

enum class Image { Rom, Bios, Ewram, Iwram };

// One entry per call of the build, in call order, so the size of g_calls tells whether a request
// reached the build or was answered earlier.
struct BuildCall {
    uint32_t pc;
    uint8_t thumb;
    Image image;
    bool allow_compile;
};

// The injected build: records what it was asked and, unless told to fail,
// hands back an overlay of [pc, pc + 4) whose function counts its runs.
std::mutex g_calls_mutex;
// The worker appends under g_calls_mutex. Tests read it without the lock only when no build can be
// running: after a synchronous request, once inflight is empty, or after shutdown.
std::vector<BuildCall> g_calls;
// Read without the mutex, so a test that uses the worker sets it before starting the worker.
bool g_fail = false;
int g_runs = 0;
// The first build waits here until released (the shutdown case).
bool g_hold_first = false;
// Written and read under g_calls_mutex, because it is the predicate that g_hold_cv waits on.
bool g_released = false;
bool g_first_started = false;
std::condition_variable g_hold_cv;

// Every fake overlay shares this function, so g_runs is the total over all keys; the count of a
// single key comes from self_heal_lookup.
void counted_function() { ++g_runs; }

// Runs on the caller's thread for synchronous requests and on the worker's thread for queued ones.
// The cache directory, callbacks and backend are ignored, so these tests need neither a compiler
// nor files.
bool fake_build(const SelfHealRequest& r, const std::string&, const GbaOverlayCallbacks*,
                bool allow_compile, int, SelfHealOverlay* overlay, std::string* error) {
    Image image = Image::Rom;
    // Only RAM requests carry their own copy of the code, so a filled image_copy means work RAM
    // and the base tells which one. ROM and BIOS requests have no copy; of these the BIOS is the
    // one based at 0.
    if (!r.image_copy.empty()) {
        image = r.image_base == 0x02000000u ? Image::Ewram : Image::Iwram;
    } else if (r.image_base == 0) {
        image = Image::Bios;
    }
    {
        std::unique_lock<std::mutex> lock(g_calls_mutex);
        const bool first = g_calls.empty();
        g_calls.push_back({r.pc, r.thumb, image, allow_compile});
        // Only the first call can block. The wait gives up the mutex, which lets the test see
        // g_first_started and lets the releasing thread set g_released; the predicate also covers
        // a release that comes before the wait.
        if (first && g_hold_first) {
            g_first_started = true;
            g_hold_cv.notify_all();
            g_hold_cv.wait(lock, [] { return g_released; });
        }
    }
    // Tested after the call was recorded, so failed builds count in g_calls as well.
    if (g_fail) {
        *error = "injected failure";
        return false;
    }
    overlay->pc = r.pc;
    overlay->thumb = r.thumb;
    overlay->crc = 0x1234u;
    // The end is exclusive: a function at 0x08000010 covers the bytes up to 0x08000013.
    overlay->end = r.pc + 4;
    overlay->function = counted_function;
    return true;
}

// Gives each test an active recompiler with the fake build and a zero-filled ROM, but no worker;
// tests of the queued path start it themselves.
class Controller : public testing::Test {
protected:
    void SetUp() override {
        // Has to come first: it stops a worker that might still touch the globals cleared below,
        // and it would wipe active and build if it ran after they are set.
        heal_test::reset_recompiler();
        bus = std::make_unique<gba::GbaBus>();
        rom.assign(kRomSize, 0);
        bus->load_rom(rom.data(), rom.size());
        runtime_set_active_bus(bus.get());
        SelfHealState& s = self_heal_state();
        s.active = true;
        s.build = fake_build;
        g_calls.clear();
        g_fail = false;
        g_runs = 0;
        g_hold_first = false;
        g_released = false;
        g_first_started = false;
    }
    void TearDown() override {
        // The recompiler is reset while the bus is still attached, so the final drain does not run
        // without one.
        heal_test::reset_recompiler();
        runtime_set_active_bus(nullptr);
    }
    static size_t healed() {
        // The four outputs of self_heal_stats are optional; null skips those not wanted.
        uint64_t n = 0;
        self_heal_stats(&n, nullptr, nullptr, nullptr);
        return n;
    }
    static bool failed(uint32_t pc, bool thumb) {
        return self_heal_state().failed.count(self_heal_key(pc, thumb)) != 0;
    }
    std::unique_ptr<gba::GbaBus> bus;
    std::vector<uint8_t> rom;
};

// The expected value is the address with bit 0 cleared, doubled, plus one for Thumb: 0x080001C4 *
// 2 = 0x10000388, and + 1 gives 0x10000389.
TEST_F(Controller, KeysClearBitZeroAndTellTheModesApart) {
    EXPECT_EQ(self_heal_key(0x080001C5u, true), self_heal_key(0x080001C4u, true));
    EXPECT_NE(self_heal_key(0x080001C4u, false), self_heal_key(0x080001C4u, true));
    EXPECT_EQ(self_heal_key(0x080001C4u, true), 0x10000389u);
}

// Which code image a miss is built from, or none (then the key fails
// silently and is never asked again).
TEST_F(Controller, CodeImageOfEachAddress) {
    struct Row {
        uint32_t pc;
        bool bios_loaded;
        bool ram_switch;
        bool built;
        Image image;
    };
    // The rows sit on the edges of each area: 0x08000FFE is the last halfword of the ROM and
    // 0x08001000 the first address past it; 0x3FFE ends the 16 KiB BIOS and 0x0203FFFE the 256 KiB
    // work RAM.
    const Row rows[] = {
        {0x08000000u, false, false, true, Image::Rom},
        {static_cast<uint32_t>(0x08000000u + kRomSize - 2), false, false, true, Image::Rom},
        {static_cast<uint32_t>(0x08000000u + kRomSize), false, false, false, Image::Rom},
        {0x0A000000u, false, false, false, Image::Rom},  // a mirror
        {0x00003FFEu, true, false, true, Image::Bios},
        {0x00003FFEu, false, false, false, Image::Bios},
        {0x03000100u, false, false, false, Image::Iwram},
        {0x03000100u, false, true, true, Image::Iwram},
        {0x0203FFFEu, false, true, true, Image::Ewram},
        {0x02040000u, false, true, false, Image::Ewram},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.pc << " bios=" << row.bios_loaded
                                        << " ram=" << row.ram_switch);
        // Two addresses appear twice with different switches. Without a reset for each row, the
        // second would be answered by the healed or failed key of the first.
        heal_test::reset_recompiler();
        SelfHealState& s = self_heal_state();
        s.active = true;
        s.build = fake_build;
        s.settings.sync = true;
        s.settings.ram = row.ram_switch;
        // An empty bios_copy stands for no BIOS, so filling it with 16 KiB is all that loading one
        // means here.
        if (row.bios_loaded) s.bios_copy.assign(16384, 0);
        g_calls.clear();
        EXPECT_EQ(self_heal_request(row.pc, 1), row.built);
        // A refused address must not reach the build at all. The assertion also guards the
        // indexing of g_calls below.
        ASSERT_EQ(g_calls.size(), row.built ? 1u : 0u);
        if (row.built) {
            EXPECT_EQ(g_calls[0].image, row.image);
            EXPECT_EQ(g_calls[0].pc, row.pc);
            EXPECT_TRUE(g_calls[0].allow_compile);
        }
        EXPECT_EQ(failed(row.pc, true), !row.built);
        // A second miss answers from the tables.
        EXPECT_EQ(self_heal_request(row.pc, 1), row.built);
        EXPECT_EQ(g_calls.size(), row.built ? 1u : 0u);
    }
}

// No worker runs and sync is off, so a true result can only come from a build made inside the
// request itself.
TEST_F(Controller, RamMissesBuildAtOnceWithoutTheSyncSwitch) {
    self_heal_state().settings.ram = true;
    EXPECT_TRUE(self_heal_request(0x0203FFFEu, 0));
    EXPECT_TRUE(self_heal_state().inflight.empty());
}

// Follows one healed and one failed key through request, dispatch, lookup, statistics,
// reinstallation and shutdown.
TEST_F(Controller, SynchronousBuildsDispatchAtOnceAndFailuresAreFinal) {
    SelfHealState& s = self_heal_state();
    s.settings.sync = true;
    EXPECT_TRUE(self_heal_request(0x08000100u, 1));
    EXPECT_TRUE(self_heal_dispatch(0x08000100u, 1));
    EXPECT_TRUE(self_heal_dispatch(0x08000100u, 1));
    EXPECT_FALSE(self_heal_dispatch(0x08000100u, 0));  // the ARM key is another one
    // The refused ARM dispatch must not have run the Thumb overlay.
    EXPECT_EQ(g_runs, 2);
    uint64_t calls = 0;
    EXPECT_TRUE(self_heal_lookup(0x08000100u, 1, &calls));
    EXPECT_EQ(calls, 2u);
    EXPECT_TRUE(self_heal_lookup(0x08000100u, 1, nullptr));

    g_fail = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(self_heal_request(0x08000200u, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "self_heal: sync compile FAILED for 0x08000200 (arm): injected failure - staying on "
              "the interpreter bridge this session.\n");
    g_fail = false;
    // The build would succeed now, yet the request is refused from the failed set; the two
    // recorded builds are the first requests for 0x08000100 and 0x08000200.
    EXPECT_FALSE(self_heal_request(0x08000200u, 0));
    EXPECT_EQ(g_calls.size(), 2u);

    uint64_t h = 0, n = 0, in = 0, f = 0;
    self_heal_stats(&h, &n, &in, &f);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(f, 1u);
    self_heal_stats(nullptr, nullptr, nullptr, nullptr);

    // Installing a healed key again restarts its count.
    SelfHealOverlay again;
    again.pc = 0x08000100u;
    again.thumb = 1;
    again.function = counted_function;
    // The new overlay takes the place of the old one under the same key, and its call count goes
    // from 2 back to 0.
    self_heal_install(self_heal_key(0x08000100u, true), again);
    EXPECT_TRUE(self_heal_lookup(0x08000100u, 1, &calls));
    EXPECT_EQ(calls, 0u);

    // After shutdown even a key that was healed is neither dispatched nor accepted as a request.
    self_heal_shutdown();
    EXPECT_FALSE(self_heal_dispatch(0x08000100u, 1));
    EXPECT_FALSE(self_heal_request(0x08000100u, 1));
}

// The line shows the fake's crc 0x1234 padded to eight digits and the half-open range from pc to
// pc + 4; the backend name comes from s.backend, not from the build.
TEST_F(Controller, VerboseHealedLineOfASynchronousBuild) {
    SelfHealState& s = self_heal_state();
    s.settings.sync = true;
    s.settings.verbose = true;
    s.backend = kSelfHealBackendTcc;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(self_heal_request(0x08000010u, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "self_heal: HEALED 0x08000010 (thumb) -> native via tcc (crc=00001234, "
              "[0x08000010,0x08000014)); dispatching immediately.\n");
}

// Queued requests return false because their result arrives later: the worker builds, and
// self_heal_drain_results installs on the thread that calls it.
TEST_F(Controller, WorkerBuildsInOrderAndTheDrainInstallsInOrder) {
    self_heal_start_worker();
    EXPECT_FALSE(self_heal_request(0x08000040u, 1));
    EXPECT_FALSE(self_heal_request(0x08000080u, 0));
    EXPECT_FALSE(self_heal_request(0x08000040u, 1));  // in flight: not queued twice
    EXPECT_EQ(self_heal_state().inflight.size(), 2u);
    // Holds even if the worker has already finished, since nothing is installed before a drain.
    EXPECT_FALSE(self_heal_dispatch(0x08000040u, 1));
    // A key leaves inflight only when its result is drained, so the loop has to drain as well as
    // wait. It gives up after 5000 rounds of at least 1 ms, so a stuck worker fails the test
    // instead of hanging it.
    for (int i = 0; i < 5000 && !self_heal_state().inflight.empty(); ++i) {
        self_heal_drain_results();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].pc, 0x08000040u);
    EXPECT_EQ(g_calls[1].pc, 0x08000080u);
    EXPECT_TRUE(self_heal_dispatch(0x08000040u, 1));
    EXPECT_TRUE(self_heal_dispatch(0x08000080u, 0));
    // A drain with nothing pending changes nothing.
    self_heal_drain_results();
    EXPECT_EQ(healed(), 2u);
    self_heal_stop_worker();
}

// The message of a queued failure says "compile" where the synchronous one says "sync compile".
TEST_F(Controller, WorkerFailuresArePrintedAndEndAsFailedKeys) {
    g_fail = true;
    self_heal_start_worker();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(self_heal_request(0x08000040u, 1));
    for (int i = 0; i < 5000 && !self_heal_state().inflight.empty(); ++i) {
        self_heal_drain_results();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping the worker before the capture is read ensures that no output can still arrive.
    self_heal_stop_worker();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "self_heal: compile FAILED for 0x08000040 (thumb): injected failure - staying on the "
              "interpreter bridge this session.\n");
    EXPECT_TRUE(failed(0x08000040u, true));
}

// Takes one worker through Stage and then Replay. In Stage a drained result leaves inflight but
// waits in staged, where dispatch does not find it.
TEST_F(Controller, StageHoldsWorkerResultsAndReplayQueuesNothing) {
    self_heal_start_worker();
    self_heal_set_install_mode(kSelfHealInstallStage);
    EXPECT_FALSE(self_heal_request(0x08000090u, 0));
    EXPECT_FALSE(self_heal_request(0x08000020u, 1));
    for (int i = 0; i < 5000 && !self_heal_state().inflight.empty(); ++i) {
        self_heal_drain_results();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(self_heal_state().staged.size(), 2u);
    EXPECT_FALSE(self_heal_dispatch(0x08000090u, 0));
    // A synchronous build installs at once, also in Stage.
    self_heal_state().settings.sync = true;
    EXPECT_TRUE(self_heal_request(0x08000300u, 1));
    EXPECT_TRUE(self_heal_dispatch(0x08000300u, 1));
    self_heal_state().settings.sync = false;

    // The keys come back in ascending order, not in order of request: 0x08000020 Thumb is
    // 0x10000041 and sorts before 0x08000090 ARM, 0x10000120, which was asked for first.
    const std::vector<uint64_t> keys = self_heal_install_staged();
    EXPECT_EQ(keys, (std::vector<uint64_t>{self_heal_key(0x08000020u, true),
                                           self_heal_key(0x08000090u, false)}));
    EXPECT_TRUE(self_heal_dispatch(0x08000090u, 0));
    EXPECT_EQ(self_heal_healed_keys(), (std::vector<uint64_t>{self_heal_key(0x08000020u, true),
                                                              self_heal_key(0x08000090u, false),
                                                              self_heal_key(0x08000300u, true)}));

    // Leaving Stage installs what is staged.
    EXPECT_FALSE(self_heal_request(0x08000400u, 0));
    for (int i = 0; i < 5000 && !self_heal_state().inflight.empty(); ++i) {
        self_heal_drain_results();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(self_heal_dispatch(0x08000400u, 0));
    self_heal_set_install_mode(kSelfHealInstallReplay);
    EXPECT_TRUE(self_heal_dispatch(0x08000400u, 0));

    // Replay: the miss leaves no trace and asks again next time.
    const size_t builds = g_calls.size();
    // The miss is neither queued nor marked as failed, so the same key can still be built once the
    // mode changes.
    EXPECT_FALSE(self_heal_request(0x08000500u, 0));
    EXPECT_FALSE(self_heal_request(0x08000500u, 0));
    EXPECT_TRUE(self_heal_state().inflight.empty());
    EXPECT_FALSE(failed(0x08000500u, false));
    // With the worker stopped, the number of builds can no longer change while it is compared.
    self_heal_stop_worker();
    EXPECT_EQ(g_calls.size(), builds);
}

// Shutdown while the worker builds one request and three wait: the one is
// finished and installed by the shutdown's drain, the three are dropped.
TEST_F(Controller, ShutdownFinishesTheBuildUnderWayAndDropsTheQueue) {
    // Set before the worker starts, since the first build reads it as soon as it runs.
    g_hold_first = true;
    self_heal_start_worker();
    EXPECT_FALSE(self_heal_request(0x08000000u, 1));
    {
        // Once the first build is known to have started, the next three requests can only wait
        // behind it.
        std::unique_lock<std::mutex> lock(g_calls_mutex);
        g_hold_cv.wait(lock, [] { return g_first_started; });
    }
    for (const uint32_t pc : {0x08000010u, 0x08000020u, 0x08000030u})
        EXPECT_FALSE(self_heal_request(pc, 1));
    // Shutdown blocks until the build under way ends, so the release must come from another
    // thread. The 100 ms let shutdown ask the worker to stop first; an earlier release could let
    // it take the next request.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_released = true;
        g_hold_cv.notify_all();
    });
    self_heal_shutdown();
    release.join();
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_FALSE(self_heal_active());
    EXPECT_TRUE(self_heal_lookup(0x08000000u, 1, nullptr));
    EXPECT_EQ(healed(), 1u);
    // The dropped requests never produce a result, so no drain takes their keys out of inflight.
    EXPECT_EQ(self_heal_state().inflight.size(), 3u);
}

// A RAM entry runs only while RAM holds the bytes it was built from; other
// bytes drop it and the next miss builds the new code.
TEST_F(Controller, RamEntriesRunOnlyOverTheirOwnBytes) {
    self_heal_state().settings.ram = true;
    // Offset 0x100 of iwram is address 0x03000100, the first byte the overlay is built from.
    bus->iwram[0x100] = 0xAB;
    EXPECT_TRUE(self_heal_request(0x03000100u, 1));
    EXPECT_TRUE(self_heal_dispatch(0x03000100u, 1));
    bus->iwram[0x106] = 0x11;  // outside [pc, pc + 4)
    EXPECT_TRUE(self_heal_dispatch(0x03000100u, 1));
    bus->iwram[0x102] = 0x22;
    // The byte at 0x03000102 lies inside the range, so this dispatch finds the difference, removes
    // the entry and runs nothing; g_runs stays at 2.
    EXPECT_FALSE(self_heal_dispatch(0x03000100u, 1));
    EXPECT_FALSE(self_heal_lookup(0x03000100u, 1, nullptr));
    EXPECT_EQ(g_runs, 2);
    // A dropped entry is not a failed key, so the request builds again, this time from the changed
    // bytes.
    EXPECT_TRUE(self_heal_request(0x03000100u, 1));
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(self_heal_dispatch(0x03000100u, 1));
}

// While a session context is set, both dispatch and new requests are refused. Healed entries stay
// in the table and run again once the context is cleared.
TEST_F(Controller, LinkedSessionsNeverRunOverlays) {
    self_heal_state().settings.sync = true;
    ASSERT_TRUE(self_heal_request(0x08000100u, 1));
    CpuContinuation context{};
    runtime_set_session_context(&context);
    EXPECT_TRUE(runtime_has_session_context());
    EXPECT_FALSE(self_heal_dispatch(0x08000100u, 1));
    EXPECT_FALSE(self_heal_request(0x08000200u, 1));
    runtime_set_session_context(nullptr);
    EXPECT_EQ(g_runs, 0);
    EXPECT_TRUE(self_heal_dispatch(0x08000100u, 1));
}

// Keys that are healed but not listed are parked, not discarded: they stop dispatching but can
// return without a new build.
TEST_F(Controller, NativeSetMakesExactlyTheListedKeysNative) {
    self_heal_state().settings.sync = true;
    ASSERT_TRUE(self_heal_request(0x08000100u, 1));
    ASSERT_TRUE(self_heal_request(0x08000200u, 0));
    const uint64_t a = self_heal_key(0x08000100u, true);
    const uint64_t b = self_heal_key(0x08000200u, false);
    EXPECT_TRUE(self_heal_dispatch(0x08000100u, 1));

    std::string error = "untouched";
    EXPECT_TRUE(self_heal_apply_native_set({}, &error));  // parks everything
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(healed(), 0u);
    EXPECT_FALSE(self_heal_dispatch(0x08000100u, 1));

    // A key listed twice counts once and is no error.
    EXPECT_TRUE(self_heal_apply_native_set({a, a}, &error));
    uint64_t calls = 0;
    EXPECT_TRUE(self_heal_lookup(0x08000100u, 1, &calls));
    EXPECT_EQ(calls, 1u);  // back with its count
    EXPECT_FALSE(self_heal_lookup(0x08000200u, 0, nullptr));

    // A key never built is built at once; a work-RAM key from a copy of the
    // RAM, whatever the RAM switch says.
    const size_t builds = g_calls.size();
    const uint64_t ram = self_heal_key(0x02000044u, false);
    // Only two of the four keys need a build: a is already native and b is parked. The RAM key is
    // built although settings.ram is off.
    EXPECT_TRUE(self_heal_apply_native_set({a, b, ram, self_heal_key(0x08000600u, true)}, &error));
    ASSERT_EQ(g_calls.size(), builds + 2);
    EXPECT_EQ(g_calls[builds].image, Image::Ewram);
    EXPECT_TRUE(self_heal_lookup(0x08000200u, 0, nullptr));  // came back from parking

    // Keys neither healed nor parked whose builds fail.
    heal_test::reset_recompiler();
    // The reset has cleared what SetUp prepared, so the fake build and the active flag are set
    // again.
    self_heal_state().active = true;
    self_heal_state().build = fake_build;
    g_fail = true;
    // Halving a key gives the address and its low bit the mode: 0x10000389 is 0x080001C4 Thumb,
    // 0x4000088 is 0x02000044 ARM. The message keeps the order of the list, here the larger key
    // first.
    const std::vector<uint64_t> missing = {0x10000389u, 0x4000088u};
    EXPECT_FALSE(self_heal_apply_native_set(missing, &error));
    EXPECT_EQ(error, "cannot make native here: 0x080001C4(thumb) 0x02000044(arm)");
    EXPECT_FALSE(self_heal_apply_native_set(missing, nullptr));
    // Unlike a failed request, a failed native set marks no key, so a later miss may still try to
    // build it.
    EXPECT_TRUE(self_heal_state().failed.empty());

    self_heal_state().active = false;
    EXPECT_FALSE(self_heal_apply_native_set(missing, &error));
    EXPECT_EQ(error,
              "cannot make native here: 0x080001C4(thumb) 0x02000044(arm) (self-heal recompile is "
              "disabled)");
}

}  // namespace
