// The CPU continuation record: its size, its round trip, and each validity
// rule refusing in both directions with its text.
#include "runtime/multiplayer/cpu_continuation_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using gbaostrel::read_cpu_continuation;
using gbaostrel::write_cpu_continuation;

// Does nothing when called; the test only compares its address, to see that a read leaves the
// callback in place.
void note_ram_entry(uint32_t) {}

// The valid starting point of the tests: 0x1F is the ARM system mode, and all other fields keep
// their defaults.
CpuContinuation idle_system_mode() {
    CpuContinuation c;
    c.cpu.cpsr = 0x1F;
    return c;
}

// Returns the exception's text, or an empty string if nothing was thrown, so an accepted record
// fails a comparison with a rule's text. Other exception types pass through.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(CpuContinuationRecord, AnIdleMachineIs212BytesAndReadsBackWhole) {
    CpuContinuation c = idle_system_mode();
    // Gives each register its own value, so two swapped registers would show in the comparison.
    for (uint32_t i = 0; i < 16; ++i) c.cpu.R[i] = 0x1000 + i;
    c.cpu.spsr[2] = 0x92;
    SimStateWriter w;
    write_cpu_continuation(w, c);
    // 53 words of four bytes: 45 of CPU state, three list counts and five closing fields.
    EXPECT_EQ(w.size(), 212u);

    c.call_return_entries = {0x08000100, 0x08000200, 0x08000300};
    c.irq_frames = {{1, 2, 3, 4, 12, 1, 2, 0}};
    c.irq_depth = 1;
    c.floor = 2;
    c.swi_ledger = {0x00000008'08000404ull};
    c.resume_pc = 0x08000500;
    SimStateWriter full;
    write_cpu_continuation(full, c);
    // On top of the 53 words, three return entries take 3, one IRQ frame takes 8 and one 64-bit
    // ledger entry takes 2, which makes 66 words or 264 bytes.
    EXPECT_EQ(full.size(), 4u * (53 + 3 + 8 + 2));

    CpuContinuation back;
    // Set before the read to show that these two fields are outside the record and that reading
    // does not reset them.
    back.irq_entries = 77;
    back.ram_notification = note_ram_entry;
    SimStateReader r(full.bytes.data(), full.size());
    read_cpu_continuation(r, back);
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(std::memcmp(&back.cpu, &c.cpu, sizeof c.cpu), 0);
    EXPECT_EQ(back.call_return_entries, c.call_return_entries);
    ASSERT_EQ(back.irq_frames.size(), 1u);
    EXPECT_EQ(back.irq_frames[0].r12, 12u);
    EXPECT_EQ(back.swi_ledger, c.swi_ledger);
    EXPECT_EQ(back.floor, 2u);
    EXPECT_EQ(back.resume_pc, 0x08000500u);
    EXPECT_EQ(back.irq_entries, 77u) << "not carried: left as it was";
    EXPECT_EQ(back.ram_notification, note_ram_entry);
}

// Pairs a refusal text with an edit that turns the valid idle record into one breaking that rule.
// The edits capture nothing, so plain function pointers can hold them.
struct RuleCase {
    const char* text;
    void (*edit)(CpuContinuation&);
};

const RuleCase kRules[] = {
    {"invalid CPU mode", [](CpuContinuation& c) { c.cpu.cpsr = 0x1A; }},
    {"excessive guest return depth",
     [](CpuContinuation& c) { c.call_return_entries.assign(1025, 0); }},
    {"excessive IRQ depth",
     [](CpuContinuation& c) {
         c.irq_frames.assign(1025, IrqContinuation{});
         // Matches the frame count, so the record is consistent and only its depth of 1025 can be
         // refused.
         c.irq_depth = 1025;
     }},
    {"excessive SWI depth", [](CpuContinuation& c) { c.swi_ledger.assign(65, 0); }},
    {"inconsistent execution continuation",
     [](CpuContinuation& c) {
         // One frame against a claimed depth of 2.
         c.irq_frames.assign(1, IrqContinuation{});
         c.irq_depth = 2;
     }},
    {"inconsistent execution continuation",
     [](CpuContinuation& c) {
         c.call_return_entries.assign(4, 0);
         // A floor of 5 lies above the four return entries.
         c.floor = 5;
     }},
    {"inconsistent IRQ return floor",
     [](CpuContinuation& c) {
         c.call_return_entries.assign(4, 0);
         // The saved floor of 3 is above the saved depth of 2, although both fit within the four
         // entries.
         c.irq_frames = {{0, 0, 0, 0, 0, 3, 2, 0}};
         c.irq_depth = 1;
     }},
    {"inconsistent IRQ return floor",
     [](CpuContinuation& c) {
         c.call_return_entries.assign(4, 0);
         // Here the saved depth of 5 exceeds the four entries, while the floor of 0 is fine.
         c.irq_frames = {{0, 0, 0, 0, 0, 0, 5, 0}};
         c.irq_depth = 1;
     }},
};

// The writer refuses; the reader refuses the same record written without
// checks (the writer's bytes up to its refusal, completed by hand).
TEST(CpuContinuationRecord, EachRuleRefusesBothWays) {
    for (const RuleCase& k : kRules) {
        SCOPED_TRACE(k.text);
        CpuContinuation c = idle_system_mode();
        k.edit(c);
        SimStateWriter w;
        EXPECT_EQ(refusal([&] { write_cpu_continuation(w, c); }), k.text);

        SimStateWriter raw;
        // Repeats the writer's layout by hand, since the writer would refuse this record. Order
        // and word counts must stay in step with it, or the reader would fail for a different
        // reason.
        for (uint32_t v : c.cpu.R) raw.write_u32(v);
        raw.write_u32(c.cpu.cpsr);
        // Fills the rest of the CPU state: 16 registers, the status word and these 28 make 45
        // words.
        for (int i = 0; i < 28; ++i) raw.write_u32(0);
        // Each list is preceded by its count, which tells the reader how many entries follow.
        raw.write_u32(static_cast<uint32_t>(c.call_return_entries.size()));
        for (uint32_t e : c.call_return_entries) raw.write_u32(e);
        raw.write_u32(static_cast<uint32_t>(c.irq_frames.size()));
        for (const IrqContinuation& f : c.irq_frames) {
            for (uint32_t v : {f.r0, f.r1, f.r2, f.r3, f.r12, f.saved_floor, f.saved_depth,
                               f.saved_irq_return_depth}) {
                raw.write_u32(v);
            }
        }
        raw.write_u32(static_cast<uint32_t>(c.swi_ledger.size()));
        for (uint64_t e : c.swi_ledger) raw.write_u64(e);
        for (uint32_t v : {c.floor, c.irq_depth, c.irq_return_depth, c.resume_pc, c.irq_from_halt})
            raw.write_u32(v);
        CpuContinuation target;
        SimStateReader r(raw.bytes.data(), raw.size());
        EXPECT_EQ(refusal([&] { read_cpu_continuation(r, target); }), k.text);
    }
}

TEST(CpuContinuationRecord, TheLimitsThemselvesPassAndACutRecordIsTruncated) {
    CpuContinuation c = idle_system_mode();
    // 1024 return entries and 64 ledger entries are the largest counts accepted; the rule table
    // tries one more of each.
    c.call_return_entries.assign(1024, 0x08000000);
    c.swi_ledger.assign(64, 0);
    SimStateWriter w;
    write_cpu_continuation(w, c);
    CpuContinuation back;
    SimStateReader r(w.bytes.data(), w.size());
    read_cpu_continuation(r, back);
    EXPECT_EQ(back.call_return_entries.size(), 1024u);

    CpuContinuation framed = idle_system_mode();
    framed.irq_frames = {IrqContinuation{}};
    // Must equal the number of frames, or the writer would refuse the record before it could be
    // cut.
    framed.irq_depth = 1;
    SimStateWriter f;
    write_cpu_continuation(f, framed);
    // Ends after the 45 CPU words, the two counts and three of the frame's eight words, so the
    // data runs out in the middle of a frame.
    SimStateReader cut(f.bytes.data(), 4 * (45 + 1 + 1 + 3));
    CpuContinuation target;
    EXPECT_EQ(refusal([&] { read_cpu_continuation(cut, target); }), "truncated simulation state");
}

}  // namespace
