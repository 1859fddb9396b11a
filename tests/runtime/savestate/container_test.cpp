// The container's layout, save-load-save identity and the header rules that
// decide which states a loader accepts.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/runtime_clock.h"
#include "runtime/exceptions/exception_state.h"
#include "runtime/savestate/mod_state_registry.h"
#include "savestate_machine.h"

namespace savestate_test {
namespace {

// Saves a small emulated machine into the savestate container, takes the bytes apart or edits
// them, and loads them again. The fixture gives the machine and the runtime globals recognisable
// values. Most tests then follow one path: save, parse with Container, change sections, build,
// read_snapshot, and compare either the values or a second save. disturb() belongs between a save
// and a load, because a load into an unchanged machine would prove nothing. The tests after the
// fixture's own cover refused arguments and the cartridge clock's count of cycles within a second.
class SavestateContainer : public ::testing::Test {
protected:
    // The frames run first and the marker values are set afterwards, so running the machine cannot
    // overwrite them. The g_cpu, call-return and ledger state is global to the runtime rather than
    // held in m, so each test that uses the fixture has to set it again here.
    void SetUp() override {
        m.run_frames(2);
        g_cpu.R[4] = 0x11223344;
        g_cpu.spsr[2] = 0x6000001F;
        g_cpu.fiq_r8_r12[4] = 0xCAFEF00D;
        const uint32_t calls[] = {0x08000120, 0x08000340, 0x03000010};
        runtime_call_restore(calls, 3);
        // Each ledger entry packs return_pc in the low word and swi_pc in the high word:
        // 0x0000000408000200 is a return to 0x08000200 from an SWI at 0x00000004.
        runtime_swi_ledger_restore({0x0000000408000200ull, 0x0800100403000000ull});
        m.counters[0] = 7;
        // This value and the all-ones one below need more than 32 bits, so a counter saved or
        // loaded as a 32-bit word would show.
        m.counters[1] = 0x123456789ull;
        m.counters[2] = ~0ull;
    }

    // Moves every part of the machine and the runtime away from the saved
    // state, so that a load has something to restore.
    void disturb() {
        // Each value written below differs from the one SetUp stored. A new marker added to SetUp
        // should be changed here as well, or its restore goes untested.
        m.run_frames(1);
        g_cpu.R[4] = 0;
        g_cpu.spsr[2] = 0;
        g_cpu.fiq_r8_r12[4] = 0;
        runtime_call_restore(nullptr, 0);
        runtime_swi_ledger_restore({});
        m.counters[0] = m.counters[1] = m.counters[2] = 99;
    }

    Machine m;
};

// Checks the layout byte for byte, so a change in section order or size fails here before it makes
// older states unreadable. The order array holds nine ids because the clock cycle section is
// optional and present on this machine.
TEST_F(SavestateContainer, WritesEightSectionsInOrderWithTheirSizes) {
    const std::vector<uint8_t> bytes = m.save();
    ASSERT_GE(bytes.size(), kSnapshotHeaderBytes);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "GBAS", 4));
    Container c = Container::parse(bytes);
    EXPECT_EQ(5u, c.version);
    // The identity field is 40 bytes, and this comparison holds because the machine's default text
    // fills it completely; a shorter text would leave zero bytes at the end of the right-hand
    // string.
    EXPECT_EQ(std::string(m.rom_sha1), std::string(c.identity.begin(), c.identity.end()));
    // The test machine's clock runs on emulated cycles, so RTCC is there.
    const uint32_t order[] = {kSectionCpu,   kSectionBus,         kSectionIo,
                              kSectionAudio, kSectionSave,        kSectionPpu,
                              kSectionMeta,  kSectionClockCycles, kSectionTime};
    ASSERT_EQ(std::size(order), c.sections.size());
    for (size_t i = 0; i < c.sections.size(); ++i) EXPECT_EQ(order[i], c.sections[i].id) << i;
    // A section id is its four ASCII characters read as a little-endian word: 0x30555043 is the
    // bytes 43 50 55 30, "CPU0", and 0x4154454D is "META".
    EXPECT_EQ(0x30555043u, kSectionCpu);
    EXPECT_EQ(0x4154454Du, kSectionMeta);
    // 188 is 180 bytes of registers plus two 4-byte counts. Three call returns of 4 bytes and two
    // ledger entries of 8 bytes bring it to 216.
    EXPECT_EQ(188u + 4 * 3 + 8 * 2, c.find(kSectionCpu).payload.size());
    EXPECT_EQ(24u, c.find(kSectionMeta).payload.size());
    EXPECT_EQ(40u, c.find(kSectionTime).payload.size());
    EXPECT_EQ(gba::GbaPpu::kStatePayloadBytes, c.find(kSectionPpu).payload.size());
    EXPECT_EQ(gba::GbaApu::kStateBytes, c.find(kSectionAudio).payload.size());

    // CPU0: R4 at word 4, then the call-return entries and the ledger.
    const std::vector<uint8_t>& cpu = c.find(kSectionCpu).payload;
    SnapshotReader r(cpu);
    for (int i = 0; i < 4; ++i) r.read_u32();
    EXPECT_EQ(0x11223344u, r.read_u32());
    // Jumps over the rest of the registers to the call-return count, which is followed by its
    // entries, then the ledger count and the ledger.
    r.cur = cpu.data() + 180;
    EXPECT_EQ(3u, r.read_u32());
    EXPECT_EQ(0x08000120u, r.read_u32());
    // Skips the second and third call returns, 4 bytes each, to land on the ledger count.
    r.cur += 8;
    EXPECT_EQ(2u, r.read_u32());
    EXPECT_EQ(0x08000200u, r.read_u32());  // return_pc, then swi_pc
    EXPECT_EQ(0x00000004u, r.read_u32());

    // TIME is the clock at the time of the save.
    RuntimeClockState clock{};
    // Capturing after the save is good enough because no frame runs in between, so the clock still
    // reads what the save stored.
    runtime_clock_capture(&clock);
    SnapshotReader t(c.find(kSectionTime).payload);
    EXPECT_EQ(clock.cycles, t.read_u64());
    EXPECT_EQ(clock.vblank_count, t.read_u64());
}

// Comparing a second save with the first covers the state that has no check of its own; the single
// values below would still catch a field that both saves leave out.
TEST_F(SavestateContainer, LoadRestoresEverythingAndResavesTheSameBytes) {
    const std::vector<uint8_t> saved = m.save();
    disturb();
    // Guards the test itself: if disturb() changed nothing that is saved, the comparison after the
    // load would pass without a restore.
    ASSERT_NE(saved, m.save());

    std::string error;
    ASSERT_TRUE(read_snapshot(saved.data(), saved.size(), m.context(), &error)) << error;
    EXPECT_EQ("", first_difference(saved, m.save()));
    EXPECT_EQ(0x11223344u, g_cpu.R[4]);
    EXPECT_EQ(0xCAFEF00Du, g_cpu.fiq_r8_r12[4]);
    EXPECT_EQ(3u, runtime_call_depth());
    EXPECT_EQ(2u, g_runtime_swi_ledger.depth);
    EXPECT_EQ(0x08001004u, g_runtime_swi_ledger.entries[1].swi_pc);
    EXPECT_EQ(7u, m.counters[0]);
    EXPECT_EQ(0x123456789ull, m.counters[1]);
    EXPECT_EQ(~0ull, m.counters[2]);
}

TEST_F(SavestateContainer, SectionsLoadInAnyOrderAndUnknownOnesAreSkipped) {
    const std::vector<uint8_t> saved = m.save();
    Container c = Container::parse(saved);
    // TIME now comes first and CPU0 last, so a loader that relied on the written order would fail.
    // The unknown section goes in the middle, where skipping it by the wrong length would spoil
    // the sections after it.
    std::reverse(c.sections.begin(), c.sections.end());
    c.sections.insert(c.sections.begin() + 3, Section{snapshot_tag("XTRA"), {1, 2, 3}});
    const std::vector<uint8_t> shuffled = c.build();
    disturb();
    std::string error;
    ASSERT_TRUE(read_snapshot(shuffled.data(), shuffled.size(), m.context(), &error)) << error;
    EXPECT_EQ("", first_difference(saved, m.save()));
}

TEST_F(SavestateContainer, MetaIsOptionalAndReadByTheStreamRules) {
    Container c = Container::parse(m.save());
    // Index 6 is META's place in the written order checked above, so a section added before it
    // means changing this number.
    c.sections.erase(c.sections.begin() + 6);  // META
    std::vector<uint8_t> without = c.build();
    // All three get 5 so that a load without META can be seen to leave them alone instead of
    // clearing them.
    m.counters[0] = m.counters[1] = m.counters[2] = 5;
    std::string error;
    ASSERT_TRUE(read_snapshot(without.data(), without.size(), m.context(), &error)) << error;
    EXPECT_EQ(5u, m.counters[0]);
    EXPECT_EQ(5u, m.counters[2]);

    // Ten bytes hold the first counter and two bytes of the second. Missing bytes read as zero, so
    // 34 12 gives 0x1234 and the third counter, with no bytes at all, becomes 0 instead of keeping
    // its 5.
    c.sections.push_back({kSectionMeta, {1, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}});
    const std::vector<uint8_t> short_meta = c.build();
    ASSERT_TRUE(read_snapshot(short_meta.data(), short_meta.size(), m.context(), &error)) << error;
    EXPECT_EQ(1u, m.counters[0]);
    EXPECT_EQ(0x1234u, m.counters[1]);
    EXPECT_EQ(0u, m.counters[2]);

    // Null counters are written as 0 and left alone.
    SnapshotContext ctx = m.context();
    // The machine's second counter is 0x1234 at this point, so the 0 read back below comes from
    // the null pointer and not from the counter.
    ctx.meta_counters[1] = nullptr;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(write_snapshot(&bytes, ctx, &error));
    Container written = Container::parse(bytes);
    SnapshotReader meta(written.find(kSectionMeta).payload);
    EXPECT_EQ(1u, meta.read_u64());
    EXPECT_EQ(0u, meta.read_u64());
}

TEST_F(SavestateContainer, IdentityFieldIsCutAndFilledTheSameWayOnBothSides) {
    struct Case {
        const char* written;
        const char* expected;
        bool loads;
    };
    const std::string long_text(50, 'a');
    // Differs from long_text from the 41st character on, past the end of the field, so the two
    // texts count as the same identity.
    const std::string long_other = std::string(40, 'a') + "bbbbbbbbbb";
    const Case cases[] = {
        {nullptr, nullptr, true},
        {nullptr, "", true},
        {nullptr, "abc", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"ABC", "abc", false},  // case-sensitive
        {long_text.c_str(), long_other.c_str(), true},
        {"abc", nullptr, true},
    };
    for (const Case& k : cases) {
        // m.rom_sha1 serves both sides: it is the text written by save() and, once replaced below,
        // the text the load expects. A null expected text accepts any identity, as the last case
        // shows.
        m.rom_sha1 = k.written;
        const std::vector<uint8_t> bytes = m.save();
        if (k.written == nullptr) {
            EXPECT_EQ(std::vector<uint8_t>(40, 0), Container::parse(bytes).identity);
        }
        m.rom_sha1 = k.expected;
        std::string error;
        EXPECT_EQ(k.loads, read_snapshot(bytes.data(), bytes.size(), m.context(), &error))
            << (k.written ? k.written : "(null)") << " / " << (k.expected ? k.expected : "(null)");
        if (!k.loads) {
            EXPECT_EQ("snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)",
                      error);
        }
    }
}

TEST_F(SavestateContainer, EmptyRegistryWritesNoModsAndAcceptsOnlyAnEmptyCatalog) {
    // The catalog starts with a 4-byte format, 1 here, and a 4-byte provider count. The cases
    // change each in turn, cut the count to two bytes, and add a ninth byte.
    ModStateRegistry registry;
    SnapshotContext ctx = m.context();
    ctx.mod_registry = &registry;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write_snapshot(&bytes, ctx, &error));
    EXPECT_EQ(9u, Container::parse(bytes).sections.size()) << "no MODS section";
    EXPECT_FALSE(registry.closed());

    struct Case {
        std::vector<uint8_t> payload;
        const char* error;  // null: loads
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0}, nullptr},
        {{1, 0, 0, 0, 1, 0, 0, 0}, "mod state: catalog format or provider count mismatch"},
        {{2, 0, 0, 0, 0, 0, 0, 0}, "mod state: catalog format or provider count mismatch"},
        {{1, 0, 0, 0, 0, 0}, "mod state: catalog format or provider count mismatch"},
        {{1, 0, 0, 0, 0, 0, 0, 0, 9}, "mod state: trailing data in MODS section"},
    };
    // A missing registry has to give the same answers as an empty one. The cast is needed because
    // both elements of the braced list must have the same type.
    for (ModStateRegistry* reg : {&registry, static_cast<ModStateRegistry*>(nullptr)}) {
        ctx.mod_registry = reg;
        for (const Case& k : cases) {
            Container c = Container::parse(bytes);
            c.sections.push_back({kSectionMods, k.payload});
            const std::vector<uint8_t> with_mods = c.build();
            // Stale text here makes sure that a refused load replaces the message instead of
            // leaving the previous case's in place.
            error = "left over";
            const bool loaded = read_snapshot(with_mods.data(), with_mods.size(), ctx, &error);
            EXPECT_EQ(k.error == nullptr, loaded) << k.payload.size();
            if (k.error != nullptr) {
                EXPECT_EQ(k.error, error);
            }
        }
    }
    // Writing left the registry open, as checked above; after the loads it is closed.
    EXPECT_TRUE(registry.closed());
}

TEST(SavestateContainerArguments, RefusesMissingOutputOrMachine) {
    Machine m;
    std::string error;
    EXPECT_FALSE(write_snapshot(nullptr, m.context(), &error));
    EXPECT_EQ("snapshot: output buffer not provided", error);
    // Copies the context and removes one pointer, leaving the machine itself complete for the
    // later calls.
    SnapshotContext no_ppu = m.context();
    no_ppu.ppu = nullptr;
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(write_snapshot(&out, no_ppu, &error));
    EXPECT_EQ("snapshot: bus/ppu not wired", error);
    // A refused write must not clear or extend the caller's buffer.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), out);
    // These three bytes are no container either, so the message shows that the wiring is checked
    // before the data.
    EXPECT_FALSE(read_snapshot(out.data(), out.size(), no_ppu, &error));
    EXPECT_EQ("snapshot: bus/ppu not wired", error);
    EXPECT_FALSE(read_snapshot(nullptr, 10, m.context(), &error));
    EXPECT_EQ("snapshot: empty/unreadable memory state", error);
    // The error pointer is optional, so a refusal must not write through null.
    EXPECT_FALSE(read_snapshot(out.data(), 0, m.context(), nullptr));
}

}  // namespace
}  // namespace savestate_test

namespace savestate_test {
namespace {

// On the cycle clock the cartridge clock's time is saved in whole seconds;
// the cycles into the current second travel beside it, so a loaded machine
// reaches its next second after as many cycles as the saved one would.
TEST(SavestateClockCycles, TheNextSecondBoundaryStaysWhereItWas) {
    Machine m;
    gba::GbaRtc& rtc = m.bus().rtc;
    rtc.use_cycle_clock(1000, 0);
    // Ten cycles before a second boundary. After the load, nine cycles must leave the time as it
    // is and the tenth must move it on; a load that dropped the cycles within the second would
    // need a whole second more.
    rtc.rtc_cycles = 4 * kClockCyclesPerSecond - 10;
    const int64_t saved_time = rtc.now();
    std::vector<uint8_t> bytes = m.save();

    rtc.rtc_cycles = 0;
    std::string error;
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), m.context(), &error)) << error;
    EXPECT_EQ(rtc.now(), saved_time);
    rtc.advance_cycles(9);
    EXPECT_EQ(rtc.now(), saved_time);
    rtc.advance_cycles(1);
    EXPECT_EQ(rtc.now(), saved_time + 1);

    // The count is the payload before TIME's: a whole second is refused,
    // and nothing changes.
    const uint64_t before = rtc.rtc_cycles;
    // Counted from the end: 40 bytes of TIME payload, 8 of its id and length, and one more reach
    // the last byte of the RTCC payload. This depends on RTCC being written directly before TIME.
    bytes[bytes.size() - 40 - 8 - 1] = 0x01;
    EXPECT_FALSE(read_snapshot(bytes.data(), bytes.size(), m.context(), &error));
    EXPECT_EQ(error, "snapshot: invalid RTCC section");
    EXPECT_EQ(rtc.rtc_cycles, before);
}

TEST(SavestateClockCycles, AMachineOnTheHostClockWritesNoCycleCount) {
    Machine m;
    // Without the cycle clock there is no count within a second to keep, so the section is left
    // out rather than written as zero.
    m.bus().rtc.rtc_cycle_clock = false;
    const Container c = Container::parse(m.save());
    for (const auto& s : c.sections) EXPECT_NE(s.id, kSectionClockCycles);
}

}  // namespace
}  // namespace savestate_test
