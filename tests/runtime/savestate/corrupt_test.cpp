// Damaged containers are refused with their reason, and a refused load
// leaves the machine, the guest registers, the runtime stacks, the clock and
// the counters exactly as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "runtime/core/dispatch.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/exceptions/exception_state.h"
#include "savestate_machine.h"

namespace savestate_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Damages a good container in one way per table entry and checks that the load is refused with the
// expected message and without side effects. Each entry pairs a function from good bytes to
// damaged bytes with the start of the message it must cause. The parameterised test saves a
// machine, applies the damage, moves the machine on, and compares saves taken before and after the
// refused load. Damage to the header and framing is done on raw bytes, while damage inside a
// section goes through edit(), which rebuilds a well-formed container around it. The last two
// tests cover a limit that is still accepted and a cut header without an expected identity.
struct CorruptCase {
    const char* name;
    std::function<Bytes(const Bytes& good)> damage;
    const char* message;
};

// size must not exceed b.size(), since the end iterator is formed without a check.
Bytes cut(const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); }

// Parsing and rebuilding keeps the count and lengths in step with the changed sections, so the
// load gets past the framing checks and fails on the change itself.
Bytes edit(const Bytes& good, const std::function<void(Container&)>& change) {
    Container c = Container::parse(good);
    change(c);
    return c.build();
}

// The change is applied in place to the payload inside the parsed container, and the section's
// length follows when it is rebuilt.
Bytes edit_payload(const Bytes& good, uint32_t id, const std::function<void(Bytes&)>& change) {
    return edit(good, [&](Container& c) { change(c.find(id).payload); });
}

// TIME is a row of 8-byte little-endian values, and field is an index into them, not a byte
// offset. Field 3 with 280897 (0x44941) writes 41 49 04 and five zero bytes from offset 24.
Bytes set_time_value(const Bytes& good, size_t field, uint64_t value) {
    return edit_payload(good, kSectionTime, [&](Bytes& p) {
        for (int b = 0; b < 8; ++b) p[field * 8 + b] = static_cast<uint8_t>(value >> (8 * b));
    });
}

const char* const kCpuInvalid = "snapshot: invalid CPU continuation";

// The table is a function-local static, so it is built on first use. The test instantiation below
// calls it during static initialisation, where a plain global could depend on initialisation
// order. Returning a reference also keeps the entries in place for the whole run.
const std::vector<CorruptCase>& corrupt_cases() {
    static const std::vector<CorruptCase> cases = {
        {"three bytes", [](const Bytes& g) { return cut(g, 3); },
         "snapshot: bad magic (not a GBAS file)"},
        {"bad magic",
         [](const Bytes& g) {
             Bytes b = g;
             // Changes the last of the four magic bytes, so a check of just the first three would
             // miss it.
             b[3] = 'X';
             return b;
         },
         "snapshot: bad magic (not a GBAS file)"},
        {"magic alone", [](const Bytes& g) { return cut(g, 4); }, "snapshot: truncated header"},
        {"version 4",
         [](const Bytes& g) {
             Bytes b = g;
             // The version is the word at offset 4, after the magic. The message names both
             // versions, so this case changes whenever the runtime's version does.
             put_u32_at(b, 4, 4);
             return b;
         },
         "snapshot: version mismatch (file v4, runtime v5)"},
        {"cut in the identity", [](const Bytes& g) { return cut(g, 30); },
         "snapshot: truncated header"},
        {"cut in the count", [](const Bytes& g) { return cut(g, 50); },
         "snapshot: truncated header"},
        {"header only", [](const Bytes& g) { return cut(g, 52); },
         "snapshot: impossible section count"},
        {"count 1000",
         [](const Bytes& g) {
             // 60 bytes leave 8 after the 52-byte header, room for one record header and no more.
             // The count at offset 48 is therefore refused before any record is read.
             Bytes b = cut(g, 60);
             put_u32_at(b, 48, 1000);
             return b;
         },
         "snapshot: impossible section count"},
        {"count past the records",
         [](const Bytes& g) {
             const Container c = Container::parse(g);
             // One more than the real number is still plausible for a file of this size, so the
             // early count check passes and the loader runs out of bytes at the extra record.
             return c.build(static_cast<uint32_t>(c.sections.size() + 1));
         },
         "snapshot: truncated section header"},
        {"cut in the first payload", [](const Bytes& g) { return cut(g, 52 + 8 + 100); },
         "snapshot: section overruns file"},
        {"cut in the last payload", [](const Bytes& g) { return cut(g, g.size() - 1); },
         "snapshot: section overruns file"},
        {"length overflow",
         [](const Bytes& g) {
             Bytes b = g;
             // Offset 56 is the first section's length. Its payload starts at 60, and 60 +
             // 0xFFFFFFF8 wraps to 52 in 32 bits, so an end computed in that width would seem to
             // lie inside the file.
             put_u32_at(b, 52 + 4, 0xFFFFFFF8u);
             return b;
         },
         "snapshot: section overruns file"},
        {"trailing byte",
         [](const Bytes& g) {
             Bytes b = g;
             b.push_back(0);
             return b;
         },
         "snapshot: trailing container data"},
        {"second BUS0",
         [](const Bytes& g) {
             // Pushing an element of the same vector is allowed: push_back copes with an argument
             // that refers to its own storage, even when it reallocates.
             return edit(g, [](Container& c) { c.sections.push_back(c.find(kSectionBus)); });
         },
         "snapshot: duplicate section"},
        {"no TIME",
         [](const Bytes& g) {
             // Renaming keeps the count and file size as they were. The loader skips TIMX as
             // unknown and then finds no TIME.
             return edit(g, [](Container& c) { c.find(kSectionTime).id = snapshot_tag("TIMX"); });
         },
         "snapshot: missing required section"},
        {"no SAV0",
         [](const Bytes& g) {
             // Index 4 is SAV0's place in the written order, so a section added before it would
             // make this remove a different one.
             return edit(g, [](Container& c) { c.sections.erase(c.sections.begin() + 4); });
         },
         "snapshot: missing required section"},
        {"TIME of 39 bytes",
         [](const Bytes& g) {
             return edit_payload(g, kSectionTime, [](Bytes& p) { p.pop_back(); });
         },
         "snapshot: invalid timing section size"},
        {"TIME of 41 bytes",
         [](const Bytes& g) {
             return edit_payload(g, kSectionTime, [](Bytes& p) { p.push_back(0); });
         },
         "snapshot: invalid timing section size"},
        {"pending cycles past a frame", [](const Bytes& g) { return set_time_value(g, 3, 280897); },
         "snapshot: invalid pending device timing"},
        {"negative event budget", [](const Bytes& g) { return set_time_value(g, 4, ~0ull); },
         "snapshot: invalid pending device timing"},
        {"1025 call entries",
         [](const Bytes& g) {
             return edit_payload(g, kSectionCpu, [](Bytes& p) {
                 // The new payload has the exact size for 1025 call returns and an empty ledger,
                 // 4288 bytes, and keeps the real registers. That leaves the count itself as the
                 // reason for the refusal, not a lack of data.
                 Bytes cpu(180 + 4 + 4 * 1025 + 4, 0);
                 std::copy_n(p.begin(), 180, cpu.begin());
                 put_u32_at(cpu, 180, 1025);
                 p = cpu;
             });
         },
         kCpuInvalid},
        {"call entries past the payload",
         [](const Bytes& g) {
             // The saved payload has 204 bytes, of which 20 follow this count, while 200 entries
             // would need 800.
             return edit_payload(g, kSectionCpu, [](Bytes& p) { put_u32_at(p, 180, 200); });
         },
         kCpuInvalid},
        {"65 ledger entries",
         [](const Bytes& g) {
             return edit_payload(g, kSectionCpu, [](Bytes& p) {
                 Bytes cpu(180 + 4 + 4 + 8 * 65, 0);
                 std::copy_n(p.begin(), 180, cpu.begin());
                 // With no call returns, the ledger count sits directly after their zero count, at
                 // offset 184. The size again fits the count, so 65 is what gets refused.
                 put_u32_at(cpu, 184, 65);
                 p = cpu;
             });
         },
         kCpuInvalid},
        {"byte after the ledger",
         [](const Bytes& g) {
             return edit_payload(g, kSectionCpu, [](Bytes& p) { p.push_back(0); });
         },
         kCpuInvalid},
        {"CPU0 cut in the registers",
         [](const Bytes& g) {
             // 100 bytes end inside the 180 bytes of registers, before either count can be read.
             return edit_payload(g, kSectionCpu, [](Bytes& p) { p.resize(100); });
         },
         kCpuInvalid},
        {"BUS0 one byte short",
         [](const Bytes& g) {
             return edit_payload(g, kSectionBus, [](Bytes& p) { p.pop_back(); });
         },
         "snapshot: invalid BUS0 section"},
        {"BUS0 one byte long",
         [](const Bytes& g) {
             return edit_payload(g, kSectionBus, [](Bytes& p) { p.push_back(0); });
         },
         "snapshot: invalid BUS0 section"},
        {"BUS0 half",
         [](const Bytes& g) {
             return edit_payload(g, kSectionBus, [](Bytes& p) { p.resize(p.size() / 2); });
         },
         "snapshot: invalid BUS0 section"},
        {"IO_0 one byte short",
         [](const Bytes& g) { return edit_payload(g, kSectionIo, [](Bytes& p) { p.pop_back(); }); },
         "snapshot: invalid IO_0 section"},
        {"IO_0 empty",
         [](const Bytes& g) { return edit_payload(g, kSectionIo, [](Bytes& p) { p.clear(); }); },
         "snapshot: invalid IO_0 section"},
        {"AUD0 one byte short",
         [](const Bytes& g) {
             return edit_payload(g, kSectionAudio, [](Bytes& p) { p.pop_back(); });
         },
         "snapshot: invalid AUD0 section"},
        {"SAV0 one byte short",
         [](const Bytes& g) {
             return edit_payload(g, kSectionSave, [](Bytes& p) { p.pop_back(); });
         },
         "snapshot: invalid SAV0 section"},
        {"SAV0 cut in the EEPROM part",
         [](const Bytes& g) {
             return edit_payload(g, kSectionSave, [](Bytes& p) { p.resize(40); });
         },
         "snapshot: invalid SAV0 section"},
        {"SAV0 one byte long",
         [](const Bytes& g) {
             return edit_payload(g, kSectionSave, [](Bytes& p) { p.push_back(0); });
         },
         "snapshot: invalid SAV0 section"},
        {"PPU0 one byte short",
         [](const Bytes& g) {
             return edit_payload(g, kSectionPpu, [](Bytes& p) { p.pop_back(); });
         },
         "snapshot: invalid PPU0 section"},
        {"PPU0 line out of range",
         [](const Bytes& g) {
             // The first word of PPU0 is the current line. The GBA has 228 lines numbered from 0,
             // so 227 is the last valid value.
             return edit_payload(g, kSectionPpu, [](Bytes& p) { put_u32_at(p, 0, 228); });
         },
         "snapshot: invalid PPU0 section"},
    };
    return cases;
}

// The parameter is an index into corrupt_cases(), so the table has to stay the same between
// instantiation and run.
class SavestateCorrupt : public ::testing::TestWithParam<size_t> {};

// Several cases go wrong late in the file, such as the PPU0 ones after CPU0, BUS0 and others have
// already been seen. A loader that applied sections as it read them would return false here too,
// but the comparison of saves would expose it.
TEST_P(SavestateCorrupt, IsRefusedAndChangesNothing) {
    const CorruptCase& k = corrupt_cases()[GetParam()];
    Machine m;
    m.run_frames(2);
    const uint32_t calls[] = {0x08000100, 0x08000200};
    runtime_call_restore(calls, 2);
    runtime_swi_ledger_restore({0x0800000408000010ull});
    m.counters[0] = 1;
    const Bytes good = m.save();
    const Bytes damaged = k.damage(good);

    // Move the machine on, so that any applied section would show.
    m.run_frames(1);
    // Xor with a non-zero mask changes the register whatever it held, which an assignment could
    // not promise.
    g_cpu.R[0] ^= 0x5A5A5A5A;
    // One call return against the two in the good state, and below it an empty ledger against one
    // entry, so restoring either would be visible in the depths checked at the end.
    runtime_call_restore(calls, 1);
    runtime_swi_ledger_restore({});
    m.counters[0] = 2;
    const Bytes before = m.save();

    std::string error;
    EXPECT_FALSE(read_snapshot(damaged.data(), damaged.size(), m.context(), &error)) << k.name;
    // rfind with position 0 can match only at the start, so k.message is a required prefix and the
    // loader may add detail after it.
    EXPECT_EQ(0u, error.rfind(k.message, 0)) << k.name << ": " << error;
    EXPECT_EQ("", first_difference(before, m.save())) << k.name;
    EXPECT_EQ(2u, m.counters[0]) << k.name;
    EXPECT_EQ(1u, runtime_call_depth()) << k.name;
    EXPECT_EQ(0u, g_runtime_swi_ledger.depth) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SavestateCorrupt,
                         ::testing::Range<size_t>(0, corrupt_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = corrupt_cases()[info.param].name;
                             // Test names may hold only letters, digits and underscores, so "three
                             // bytes" becomes three_bytes. Case names must still differ after
                             // this, because duplicate test names are rejected. The cast is there
                             // because isalnum is undefined for negative char values.
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(SavestateCorruptLimits, FullFramePendingIsAccepted) {
    Machine m;
    m.run_frames(1);
    // 280896 cycles are one full frame, 228 lines of 1232 cycles. Together with the refused 280897
    // in the table, this fixes the limit as inclusive.
    const Bytes edited = set_time_value(m.save(), 3, 280896);
    std::string error;
    EXPECT_TRUE(read_snapshot(edited.data(), edited.size(), m.context(), &error)) << error;
}

TEST(SavestateCorruptLimits, IdentityCutWithoutExpectedTextIsATruncatedHeader) {
    Machine m;
    const Bytes good = m.save();
    // A null text switches the identity comparison off. The 30 bytes end 22 bytes into the 40-byte
    // field, and the length must be checked all the same.
    m.rom_sha1 = nullptr;
    std::string error;
    EXPECT_FALSE(read_snapshot(good.data(), 30, m.context(), &error));
    EXPECT_EQ("snapshot: truncated header", error);
}

}  // namespace
}  // namespace savestate_test
