// The sample clock, register catch-up and the DMA sound FIFOs: when samples
// are made, which FIFO value each output sample uses, and the queue rules.

#include <gtest/gtest.h>

#include <string>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

// FIFO A alone on both sides at full scale: a sample v mixes to 192 v.
void fifo_a_only(gba::GbaApu& apu) {
    power_on(apu);
    apu.write8(kSoundCntH, 0x07);      // PSG silent, FIFO A full scale
    apu.write8(kSoundCntH + 1, 0x03);  // FIFO A both sides, timer 0
}

TEST(ApuSampleClock, FirstAdvanceRunsAnEventAtOnce) {
    gba::GbaApu apu;
    EXPECT_EQ(apu.cycles_until_event(), 1u);
    EXPECT_EQ(apu_cycles_to_next_event(apu), 1u);
    apu.advance(1);
    EXPECT_EQ(apu.state().samples_generated, 2u);
    EXPECT_EQ(apu.cycles_until_event(), 1023u);
    apu.advance(1022);
    EXPECT_EQ(apu.state().samples_generated, 2u);
    apu.advance(1);
    EXPECT_EQ(apu.state().samples_generated, 4u);
    EXPECT_EQ(apu.cycles_until_event(), 1024u);
}

struct RateCase {
    uint16_t soundbias;
    uint32_t cycles_per_sample;
    uint32_t per_event;
    uint32_t rate_hz;
};

class OutputRate : public testing::TestWithParam<RateCase> {};

TEST_P(OutputRate, BiasBitsChooseTheRate) {
    const auto& c = GetParam();
    gba::GbaApu apu;
    apu.advance(1);  // the event pending since construction
    drain_all(apu);
    apu.write16(kSoundBias, c.soundbias);
    EXPECT_EQ(apu.state().cycles_per_sample, c.cycles_per_sample);
    EXPECT_EQ(apu.samples_per_event(), c.per_event);
    apu.advance(3 * 1024);
    EXPECT_EQ(apu.state().samples_generated, 2 + 3 * c.per_event);
    std::vector<int16_t> out(100);
    uint32_t rate = 0;
    EXPECT_EQ(apu.drain_output(out.data(), out.size(), &rate), 3 * c.per_event);
    EXPECT_EQ(rate, c.rate_hz);
}

INSTANTIATE_TEST_SUITE_P(Apu, OutputRate,
                         testing::Values(RateCase{0x0200, 512, 2, 32'768},
                                         RateCase{0x4200, 256, 4, 65'536},
                                         RateCase{0x8000, 128, 8, 131'072},
                                         RateCase{0xFFFF, 64, 16, 262'144}),
                         [](const auto& info) { return std::to_string(info.param.rate_hz); });

TEST(ApuSampleClock, RegisterWriteProducesTheSamplesDueBeforeIt) {
    gba::GbaApu apu;
    power_on(apu);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL + 1, 0x44);
    apu.advance(1 + 1023);  // the pending event and one more: at an event start
    drain_all(apu);
    apu.advance(600);              // 600 cycles into the event: sample 0 is due
    apu.write8(kSoundCntL, 0x00);  // PSG volume 0 from here on
    apu.advance(424);
    EXPECT_EQ(drain_all(apu), (std::vector<int16_t>{9000, 0}));
}

TEST(ApuSampleClock, SoundcntHWritesDoNotCatchUp) {
    gba::GbaApu apu;
    power_on(apu);
    constant_wave(apu, 0xFF);
    apu.write8(kSoundCntL + 1, 0x44);
    apu.advance(1 + 1023);
    drain_all(apu);
    apu.advance(600);
    apu.write8(kSoundCntH, 0x03);  // PSG silenced without catch-up: both samples silent
    apu.advance(424);
    EXPECT_EQ(drain_all(apu), (std::vector<int16_t>{0, 0}));
}

TEST(ApuSampleClock, RateChangeTakesEffectForTheRestOfTheEvent) {
    gba::GbaApu apu;
    apu.advance(1 + 1023);
    drain_all(apu);
    apu.advance(600);
    apu.write16(kSoundBias, 0x4200);  // sample 0 made at 32,768 Hz, 1-3 at 65,536 Hz
    apu.advance(424);
    std::vector<int16_t> out(16);
    uint32_t rate = 0;
    EXPECT_EQ(apu.drain_output(out.data(), out.size(), &rate), 1u);
    EXPECT_EQ(rate, 32'768u);
    EXPECT_EQ(apu.drain_output(out.data(), out.size(), &rate), 3u);
    EXPECT_EQ(rate, 65'536u);
    EXPECT_EQ(apu.drain_output(out.data(), out.size(), &rate), 0u);
}

TEST(ApuSampleClock, SlowerRateMidEventPushesOnlyTheFirstSamples) {
    gba::GbaApu apu;
    apu.write16(kSoundBias, 0xC200);
    apu.advance(1 + 1023 + 700);
    const uint64_t before = apu.state().samples_generated;
    apu.write16(kSoundBias, 0x0200);  // 10 samples were made at 262,144 Hz
    EXPECT_EQ(apu.state().event_produced, 10u);
    apu.advance(324);
    EXPECT_EQ(apu.state().samples_generated, before + 2);
    EXPECT_EQ(apu.state().event_produced, 0u);
}

// Words 1, 2, ... written to FIFO A, with timer overflows taking a word into
// play after some of them: what the queue then holds and plays.
struct FillCase {
    const char* name;
    uint32_t writes;
    uint32_t pop_after;  // an overflow after this many writes (0: none)
    uint8_t count;
    bool wants_dma;
    int8_t next_sample;  // what the next overflow plays
};

class FifoFill : public testing::TestWithParam<FillCase> {};

TEST_P(FifoFill, SevenWordsAtMostAndTheEighthEmptiesTheQueue) {
    const FillCase& c = GetParam();
    gba::GbaApu apu;
    for (uint32_t w = 1; w <= c.writes; ++w) {
        apu.write32(kFifoA, w);
        if (w == c.pop_after) {
            apu.on_timer_overflow(0);  // word 1 into play, its low byte out
            for (int i = 0; i < 3; ++i) apu.on_timer_overflow(0);
        }
    }
    EXPECT_EQ(apu.fifo_status(0).count, c.count);
    EXPECT_EQ(apu.fifo_wants_dma(0), c.wants_dma);
    apu.on_timer_overflow(0);
    EXPECT_EQ(apu.fifo_status(0).samples[1], c.next_sample);
}

const FillCase kFillCases[] = {
    {"SevenFill", 7, 0, 7, false, 1},
    // The hardware asks for sound DMA at the first overflow after eight
    // writes (fifo_5 of the public FIFO cartridges).
    {"EighthReadsEmpty", 8, 0, 0, true, 0},
    {"NinthStartsAgain", 9, 0, 1, true, 9},
    {"FifteenKeepTheLastSeven", 15, 0, 7, false, 9},
    {"APopMakesRoom", 8, 7, 7, false, 2},
    {"APopThenTwoMore", 9, 7, 0, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Apu, FifoFill, testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApuFifo, WantsDmaAtThreeWordsOrFewer) {
    gba::GbaApu apu;
    EXPECT_TRUE(apu.fifo_wants_dma(0));
    for (int i = 0; i < 3; ++i) apu.write32(kFifoB, 0);
    EXPECT_TRUE(apu.fifo_wants_dma(1));
    apu.write32(kFifoB, 0);
    EXPECT_FALSE(apu.fifo_wants_dma(1));
    EXPECT_TRUE(apu.fifo_wants_dma(0));
}

TEST(ApuFifo, PopsBytesLowFirstThenPlaysZeroWhenEmpty) {
    gba::GbaApu apu;
    apu.write32(kFifoA, 0xFD'03'02'81);
    apu.write32(kFifoA, 0x00'00'00'05);
    const int8_t expected[] = {-127, 2, 3, -3, 5, 0, 0, 0, 0, 0};
    for (int8_t e : expected) {
        apu.on_timer_overflow(0);
        EXPECT_EQ(apu.fifo_status(0).samples[1], e);
    }
    EXPECT_EQ(apu.fifo_status(0).count, 0);
}

TEST(ApuFifo, EmptyFifoDoesNotRepeatTheLastByte) {
    gba::GbaApu apu;
    apu.write32(kFifoA, 0x44'33'22'11);
    for (int i = 0; i < 4; ++i) apu.on_timer_overflow(0);
    EXPECT_EQ(apu.fifo_status(0).samples[1], 0x44);
    apu.on_timer_overflow(0);
    EXPECT_EQ(apu.fifo_status(0).samples[1], 0);
}

TEST(ApuFifo, ResetEmptiesTheQueueButFinishesTheWordInPlay) {
    gba::GbaApu apu;
    apu.write32(kFifoA, 0x04'03'02'01);
    apu.write32(kFifoA, 0x08'07'06'05);
    apu.write32(kFifoB, 0x11);
    apu.on_timer_overflow(0);          // takes the first word, plays 1
    apu.write8(kSoundCntH + 1, 0x08);  // reset FIFO A
    auto st = apu.fifo_status(0);
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(st.read, 0);
    EXPECT_EQ(st.write, 0);
    EXPECT_EQ(st.bytes_remaining, 3);
    EXPECT_EQ(apu.fifo_status(1).count, 0);  // both were on timer 0; B's only word is in play
    apu.write32(kFifoB, 0x22);
    apu.write8(kSoundCntH + 1, 0x80);  // reset FIFO B
    EXPECT_EQ(apu.fifo_status(1).count, 0);
    apu.on_timer_overflow(0);
    EXPECT_EQ(apu.fifo_status(0).samples[1], 2);
}

// SOUNDCNT_X bit 7 switching the circuit on or off empties both FIFOs and the
// words in play; a write that keeps the switch where it is leaves them.
TEST(ApuFifo, MasterSwitchChangeEmptiesBothFifos) {
    struct Case {
        const char* what;
        uint8_t before;
        uint8_t written;
        bool emptied;
    };
    const Case cases[] = {
        {"switched on", 0x00, 0x80, true},
        {"switched off", 0x80, 0x00, true},
        {"left on", 0x80, 0x80, false},
        {"left off", 0x00, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gba::GbaApu apu;
        apu.write8(kSoundCntX, c.before);
        apu.write32(kFifoA, 0x04'03'02'01);
        apu.write32(kFifoA, 0x08'07'06'05);
        apu.write32(kFifoB, 0x11);
        apu.write32(kFifoB, 0x22);
        apu.on_timer_overflow(0);  // both on timer 0: each takes its first word
        apu.write8(kSoundCntX, c.written);
        for (int fifo = 0; fifo < 2; ++fifo) {
            const gba::ApuFifoStatus st = apu.fifo_status(fifo);
            EXPECT_EQ(st.count, c.emptied ? 0 : 1) << "FIFO " << fifo;
            EXPECT_EQ(st.bytes_remaining, c.emptied ? 0 : 3) << "FIFO " << fifo;
        }
        // An emptied FIFO plays 0 at the next overflow.
        apu.on_timer_overflow(0);
        EXPECT_EQ(apu.fifo_status(0).samples[1], c.emptied ? 0 : 2);
    }
}

TEST(ApuFifo, TimerSelectChoosesWhichFifoPops) {
    gba::GbaApu apu;
    apu.write8(kSoundCntH + 1, 0x40);  // A on timer 0, B on timer 1
    apu.write32(kFifoA, 0x0A);
    apu.write32(kFifoB, 0x0B);
    apu.on_timer_overflow(1);
    EXPECT_EQ(apu.fifo_status(0).count, 1);
    EXPECT_EQ(apu.fifo_status(1).count, 0);
    EXPECT_EQ(apu.fifo_status(1).samples[1], 0x0B);
    apu.on_timer_overflow(0);
    EXPECT_EQ(apu.fifo_status(0).samples[1], 0x0A);
}

TEST(ApuFifo, PopFillsFromTheCurrentSampleToTheEventEnd) {
    gba::GbaApu apu;
    apu.write16(kSoundBias, 0x4200);  // 4 samples of 256 cycles per event
    apu.advance(600);                 // 600 cycles in: third sample
    apu.write32(kFifoA, 0x07);
    apu.on_timer_overflow(0);
    const auto st = apu.fifo_status(0);
    EXPECT_EQ(st.samples[0], 0);
    EXPECT_EQ(st.samples[1], 0);
    EXPECT_EQ(st.samples[2], 7);
    EXPECT_EQ(st.samples[3], 7);
    apu.advance(424);  // the event's last value carries over
    for (int i = 0; i < 4; ++i) EXPECT_EQ(apu.fifo_status(0).samples[i], 7);
}

TEST(ApuFifo, TimerDrivenSamplesReachTheOutput) {
    gba::GbaApu apu;
    fifo_a_only(apu);
    apu.advance(1);
    drain_all(apu);
    apu.write32(kFifoA, 0x04'03'02'01);
    apu.on_timer_overflow(0);  // at the event start: both samples play 1
    apu.advance(1024);
    apu.advance(100);
    apu.on_timer_overflow(0);  // during sample 0: both play 2
    apu.advance(500);
    apu.on_timer_overflow(0);  // during sample 1: only it plays 3
    apu.advance(424);
    EXPECT_EQ(drain_all(apu), (std::vector<int16_t>{192, 192, 384, 576}));
}

}  // namespace
