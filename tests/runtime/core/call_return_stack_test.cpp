// The call-return stack: push, pop, cancel, overflow with and without
// host-less entries, the floor, and yields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_gate.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/runtime_trace.h"

namespace {

// Drives the runtime's call-return stack through its free functions and checks the result in the
// shared global stack, the trace ring and captured stderr. The fixture zeroes that global state
// before each test, so depths and eviction counts start from nothing. Entries get there by a push
// or by a restore, and only restored ones count as host-less. That difference decides what a full
// stack does: host-less entries are evicted to make room, while pushed ones make the overflow
// fatal.
RuntimeCallReturnStack& s() { return g_runtime_call_return_stack; }

// The head is the slot written next. Adding the size less one before the modulo steps back one
// slot without going below zero: head 0 gives the ring's last slot.
const RuntimeTraceEntry& last_event() {
    return g_runtime_trace_ring
        .ring[(g_runtime_trace_ring.head + RUNTIME_TRACE_RING_SIZE - 1) % RUNTIME_TRACE_RING_SIZE];
}

class CallReturnStack : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&s(), 0, sizeof s());
        std::memset(&g_cpu, 0, sizeof g_cpu);
        // Eviction messages are numbered from this counter, so a count left by another test would
        // break the "#1" expected below.
        g_runtime_call_evictions = 0;
        runtime_set_trace_on(0);
        runtime_set_yield_allowed(0);
    }
    void TearDown() override { runtime_set_trace_on(0); }
    void push_all(std::initializer_list<uint32_t> pcs) {
        for (uint32_t pc : pcs) runtime_call_push_return(pc);
    }
};

TEST_F(CallReturnStack, ReturnsPopTheMatchAndEverythingAbove) {
    runtime_set_trace_on(1);
    push_all({0x08000011, 0x08000020, 0x08000030});
    EXPECT_EQ(s().entries[0], 0x08000010u) << "bit 0 is cleared";
    EXPECT_EQ(last_event().aux, 1u);
    EXPECT_EQ(last_event().value, 3u);

    // Bit 0 is ignored, so this matches the second of three entries. It goes together with
    // 0x08000030 above it, leaving a depth of 1.
    EXPECT_EQ(runtime_call_should_return(0x08000021), 1) << "under the top";
    EXPECT_EQ(last_event().aux, 5u);
    // The depth before the pop, not the 1 left after it.
    EXPECT_EQ(last_event().value, 3u);
    EXPECT_EQ(runtime_call_depth(), 1u);

    EXPECT_EQ(runtime_call_should_return(0x08000010), 1);
    EXPECT_EQ(last_event().aux, 2u);
    EXPECT_EQ(runtime_call_depth(), 0u);

    EXPECT_EQ(runtime_call_should_return(0x08000010), 0);
    EXPECT_EQ(last_event().aux, 3u);
    EXPECT_EQ(last_event().addr, 0xFFFFFFFFu) << "empty stack";
}

TEST_F(CallReturnStack, FloorHidesInterruptedEntries) {
    push_all({0x08000010, 0x08000020});
    // Both entries now lie below the floor, yet the depth still counts them.
    s().floor = 2;
    runtime_call_push_return(0x08000030);
    EXPECT_EQ(runtime_call_should_return(0x08000010), 0);
    EXPECT_EQ(runtime_call_depth(), 3u) << "unchanged";
    runtime_call_cancel_return(0x08000030);
    EXPECT_EQ(runtime_call_depth(), 2u);
    // This address does match the top, at index 1, but the floor of 2 keeps it.
    runtime_call_cancel_return(0x08000020);
    EXPECT_EQ(runtime_call_depth(), 2u) << "cancels never reach below the floor";
}

TEST_F(CallReturnStack, CancelDropsOnlyAMatchingTop) {
    push_all({0x08000010, 0x08000020});
    // The match lies under the top; a return would pop down to it, a cancel leaves the stack
    // alone.
    runtime_call_cancel_return(0x08000010);
    EXPECT_EQ(runtime_call_depth(), 2u);
    runtime_call_cancel_return(0x08000021);
    EXPECT_EQ(runtime_call_depth(), 1u);
}

TEST_F(CallReturnStack, RestoreMarksEntriesHostless) {
    // Six more than the stack holds: the first 1024 are kept and the last six dropped.
    std::vector<uint32_t> entries(1030);
    for (uint32_t i = 0; i < entries.size(); ++i) entries[i] = 0x08000000 + 4 * i;
    runtime_call_restore(entries.data(), static_cast<uint32_t>(entries.size()));
    EXPECT_EQ(runtime_call_depth(), 1024u);
    EXPECT_EQ(s().hostless_top, 1024u);
    EXPECT_EQ(runtime_call_entries()[1023], 0x08000000u + 4 * 1023);
    runtime_call_should_return(0x08000000 + 4 * 10);
    // The host-less mark comes down with the depth; left at 1024 it would cover slots that later
    // pushes fill.
    EXPECT_EQ(s().hostless_top, 10u);
}

TEST_F(CallReturnStack, OverflowEvictsTheOldestHostlessHalf) {
    std::vector<uint32_t> entries(1024);
    for (uint32_t i = 0; i < 1024; ++i) entries[i] = 0x02000000 + 4 * i;
    runtime_call_restore(entries.data(), 1024);
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08001000);
    std::string err = testing::internal::GetCapturedStderr();
    // (1024 + 1) / 2 = 512 entries go, the other 512 slide down to index 0, and the new one lands
    // at index 512, above the host-less mark.
    EXPECT_EQ(runtime_call_depth(), 513u);
    EXPECT_EQ(s().hostless_top, 512u);
    EXPECT_EQ(s().entries[0], 0x02000000u + 4 * 512) << "the oldest went";
    EXPECT_EQ(s().entries[512], 0x08001000u);
    EXPECT_NE(err.find("evicted 512 host-less call-return entries at return_pc=0x08001000 "
                       "(eviction #1)"),
              std::string::npos)
        << err;

    // Further evictions print at counts 2 and 4 only.
    std::vector<std::string> messages;
    for (int round = 2; round <= 4; ++round) {
        // Refilling the stack makes the next push evict again, while the eviction count carries on
        // from 1.
        runtime_call_restore(entries.data(), 1024);
        testing::internal::CaptureStderr();
        runtime_call_push_return(0x08001000);
        messages.push_back(testing::internal::GetCapturedStderr());
    }
    EXPECT_NE(messages[0].find("(eviction #2)"), std::string::npos);
    EXPECT_TRUE(messages[1].empty()) << messages[1];
    EXPECT_NE(messages[2].find("(eviction #4)"), std::string::npos);
}

TEST_F(CallReturnStack, EvictionKeepsEntriesBelowTheFloor) {
    std::vector<uint32_t> entries(1024);
    for (uint32_t i = 0; i < 1024; ++i) entries[i] = 0x02000000 + 4 * i;
    runtime_call_restore(entries.data(), 1024);
    s().floor = 100;
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08001000);
    testing::internal::GetCapturedStderr();
    // Only entries above the floor are halved: 925 / 2 = 462 go, so index 100 now holds old entry
    // 562 and the depth is 563.
    const uint32_t n = (1024 + 1 - 100) / 2;
    EXPECT_EQ(runtime_call_depth(), 1024 - n + 1);
    EXPECT_EQ(s().entries[99], 0x02000000u + 4 * 99);
    EXPECT_EQ(s().entries[100], 0x02000000u + 4 * (100 + n));
}

TEST_F(CallReturnStack, OverflowWithLiveHostFramesIsFatal) {
    // The push with i = 1024 finds the stack full of pushed entries, none of them host-less, and
    // its address is 0x08001000. The death test runs it in a child process.
    EXPECT_DEATH(
        {
            for (uint32_t i = 0; i <= 1024; ++i) runtime_call_push_return(0x08000000 + 4 * i);
        },
        "generated call-return stack overflow at return_pc=0x08001000");
}

TEST_F(CallReturnStack, SoftYieldKeepsEntriesAndRestoresPc) {
    push_all({0x08000010});
    runtime_set_yield_allowed(1);
    // The request must see this value: it is the one the cancel puts back after R15 has been
    // overwritten.
    g_cpu.R[15] = 0x08000444;
    EXPECT_EQ(runtime_request_yield(), 1);
    g_cpu.R[15] = 0x08000010;
    // The address matches the top, but with a yield pending the entry stays.
    runtime_call_cancel_return(0x08000010);
    EXPECT_EQ(runtime_call_depth(), 1u);
    EXPECT_EQ(g_cpu.R[15], 0x08000444u);
    EXPECT_EQ(runtime_dispatch_lookup(0x08000010), nullptr);
    EXPECT_EQ(runtime_yield_pending(), 1);
    // Withdrawing permission also drops the pending yield, and a request then throws instead of
    // returning 1.
    runtime_set_yield_allowed(0);
    EXPECT_EQ(runtime_yield_pending(), 0);
    EXPECT_THROW(runtime_request_yield(), gbaostrel::RuntimeDispatchYield);
}

}  // namespace
