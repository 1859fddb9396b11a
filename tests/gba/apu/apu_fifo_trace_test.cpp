// The FIFO trace ring, switched on by GBAOSTREL_AUDIO_FIFO_TRACE. The switch
// is read once per process, so this program sets it before anything runs.

#include <gtest/gtest.h>

#include <cstdlib>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

const bool kTraceSwitchSet = [] {
    setenv("GBAOSTREL_AUDIO_FIFO_TRACE", "1", 1);
    return true;
}();

TEST(ApuFifoTrace, RecordsEachPop) {
    ASSERT_TRUE(kTraceSwitchSet);
    ASSERT_TRUE(audio_fifo_trace_enabled());
    gba::GbaApu apu;
    EXPECT_EQ(apu.fifo_trace_count(), 0u);
    EXPECT_EQ(apu.fifo_trace_entry(0).sample, 0);

    apu.write16(kSoundBias, 0x4200);
    apu.write8(kSoundCntH + 1, 0x40);  // B on timer 1
    apu.advance(600);                  // 600 cycles into an event of 4 samples
    apu.write32(kFifoB, 0x0000'85'09);
    apu.write32(kFifoB, 0x11);
    apu.on_timer_overflow(1);
    apu.on_timer_overflow(1);

    ASSERT_EQ(apu.fifo_trace_count(), 2u);
    const auto first = apu.fifo_trace_entry(0);
    EXPECT_EQ(first.base, 4u);
    EXPECT_EQ(first.fifo, 1);
    EXPECT_EQ(first.until, 424u);
    EXPECT_EQ(first.start, 2u);
    EXPECT_EQ(first.slots, 4u);
    EXPECT_EQ(first.count, 1);      // one word left after taking the first
    EXPECT_EQ(first.remaining, 4);  // before this pop used its byte
    EXPECT_EQ(first.sample, 9);
    const auto second = apu.fifo_trace_entry(1);
    EXPECT_EQ(second.remaining, 3);
    EXPECT_EQ(second.sample, static_cast<int8_t>(0x85));
    EXPECT_EQ(apu.fifo_trace_entry(2).slots, 0u);
}

TEST(ApuFifoTrace, KeepsTheNewestThousandTwentyFour) {
    gba::GbaApu apu;
    for (int i = 0; i < 1030; ++i) {
        apu.write32(kFifoA, static_cast<uint32_t>(i & 0x7F));
        for (int b = 0; b < 4; ++b) apu.on_timer_overflow(0);
    }
    ASSERT_EQ(apu.fifo_trace_count(), 1024u);
    // 4,120 pops; the oldest kept is pop 3,096, the first byte of word 774.
    EXPECT_EQ(apu.fifo_trace_entry(0).sample, 774 & 0x7F);
    EXPECT_EQ(apu.fifo_trace_entry(1023).sample, 0);
}

}  // namespace
