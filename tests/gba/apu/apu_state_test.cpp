// AUD0 savestate payload: size, save-load-save equality, what a load leaves
// silent, and refusal of payloads the unit could not have written.

#include <gtest/gtest.h>

#include <cstring>

#include "apu_test_support.h"

namespace {

using namespace apu_test;

// Payload offsets of the fields the tests change.
constexpr size_t kMasterEnable = 144;
constexpr size_t kRouting = 147;
// Within this group, byte 2 is FIFO A's timer select.
constexpr size_t kFifoFlags = 276;
constexpr size_t kRingLength = 294;
// The samples follow the 32-bit ring length directly: 294 + 4 = 298.
constexpr size_t kRingSamples = 298;
constexpr size_t kWritePos = 298 + 2 * 16'384;
// This four-byte field closes the payload: 298 + 32,768 + 56 = 33,122, and 4 more make the full
// 33,126 bytes.
constexpr size_t kEventProduced = kWritePos + 56;

// A unit in the middle of things: all four channels running, FIFOs holding
// words and a word in play, unread output, and a half-made sample event.
void busy_unit(gba::GbaApu& apu) {
    power_on(apu);
    apu.write8(kSound1CntL, 0x23);
    apu.write8(kSound1CntH, 0x90);
    apu.write8(kSound1CntH + 1, 0xF3);
    apu.write8(kSound1CntX, 0x10);
    // 0xC5 triggers channel 1 with length enabled and supplies the top frequency bits; with the
    // 0x10 before it the frequency is 0x510. The envelope is written earlier because the trigger
    // starts from it.
    apu.write8(kSound1CntX + 1, 0xC5);
    apu.write8(kSound2CntL, 0x40);
    apu.write8(kSound2CntL + 1, 0x0D);
    apu.write8(kSound2CntH, 0x80);
    apu.write8(kSound2CntH + 1, 0x86);
    // 0xE0 turns the DAC on and selects bank 1 for play, so the wave bytes that follow go to bank
    // 0.
    apu.write8(kSound3CntL, 0xE0);
    for (uint32_t i = 0; i < 16; ++i) apu.write8(kWaveRam + i, static_cast<uint8_t>(i * 17));
    apu.write8(kSound3CntH + 1, 0x40);
    apu.write8(kSound3CntX + 1, 0x86);
    apu.write8(kSound4CntL + 1, 0xA2);
    apu.write8(kSound4CntH, 0x2A);
    apu.write8(kSound4CntH + 1, 0x80);
    apu.write8(kSoundCntL + 1, 0xFF);
    apu.write8(kSoundCntH, 0x0A);
    // 0x73 sends both FIFOs to both sides, with A on timer 0 and B on timer 1. The alternating
    // overflows in the loop below depend on this split.
    apu.write8(kSoundCntH + 1, 0x73);
    apu.write16(kSoundBias, 0x4200);
    for (uint32_t w = 0; w < 5; ++w) apu.write32(kFifoA, 0x10203040u * (w + 1));
    for (uint32_t w = 0; w < 3; ++w) apu.write32(kFifoB, 0x7F80017Fu ^ w);
    // Thirty steps of 300 cycles end 808 cycles into an event, since 9000 = 8 * 1024 + 808. Each
    // timer overflows 15 times: FIFO A, given 20 bytes, keeps one word queued and one byte in
    // play, while FIFO B has used up its 12. Several rejection rows rely on this end state.
    for (int i = 0; i < 30; ++i) {
        apu.advance(300);
        apu.on_timer_overflow(i & 1);
    }
}

// Works on its own copy and stores the value little-endian, so 2048 with width 2 becomes 0x00,
// 0x08. There is no bounds check: offset + width must stay inside the payload.
std::vector<uint8_t> with_field(std::vector<uint8_t> bytes, size_t offset, size_t width,
                                uint64_t value) {
    for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

TEST(ApuState, FreshUnitSavesFullPayloadAndLoadsBackIdentical) {
    gba::GbaApu apu;
    const auto bytes = saved(apu);
    // The literal pins the format size itself; comparing with kStateBytes alone would still pass
    // if both changed together.
    ASSERT_EQ(bytes.size(), 33'126u);
    ASSERT_EQ(bytes.size(), gba::GbaApu::kStateBytes);
    gba::GbaApu other;
    SnapshotReader r(bytes);
    std::string error;
    ASSERT_TRUE(other.load_state(r, &error)) << error;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(saved(other), bytes);
}

TEST(ApuState, BusyUnitRoundTripsAndRunsOnIdentically) {
    gba::GbaApu apu;
    busy_unit(apu);
    const auto bytes = saved(apu);
    gba::GbaApu copy;
    SnapshotReader r(bytes);
    std::string error;
    ASSERT_TRUE(copy.load_state(r, &error)) << error;
    EXPECT_EQ(saved(copy), bytes);

    // Both units get the same steps, so state that affects later behaviour but was not restored
    // can show up as a difference in the final payloads.
    for (gba::GbaApu* unit : {&apu, &copy}) {
        unit->advance(5000);
        unit->on_timer_overflow(0);
        unit->write8(kSound1CntX + 1, 0x85);
        unit->advance(3000);
    }
    EXPECT_EQ(saved(copy), saved(apu));
}

TEST(ApuState, StateIsAppendedToTheWriter) {
    gba::GbaApu apu;
    SnapshotWriter w = {1, 2, 3};
    apu.save_state(w);
    ASSERT_EQ(w.size(), 3 + gba::GbaApu::kStateBytes);
    EXPECT_EQ(w[0], 1);
    // Channel 1 record first: enabled 0, duty 2, length 64.
    EXPECT_EQ(w[3 + 1], 2);
    // A new unit's length field is 0, which is held as 64.
    EXPECT_EQ(w[3 + 2], 64);
    // The ring length as a 32-bit little-endian value.
    EXPECT_EQ(w[3 + kRingLength], 0x00);
    // 16,384 is 0x4000, so the second byte carries 0x40.
    EXPECT_EQ(w[3 + kRingLength + 1], 0x40);
}

TEST(ApuState, LoadedSamplesAreNotPlayed) {
    gba::GbaApu apu;
    busy_unit(apu);
    apu.write8(kSoundCntL, 0x77);  // catch-up: 808 cycles into the event, 3 samples made
    ASSERT_EQ(apu.state().event_produced, 3u);
    ASSERT_GT(apu.state().output_ring.unread(), 0u);
    const auto bytes = saved(apu);

    gba::GbaApu raw;
    SnapshotReader r1(bytes);
    ASSERT_TRUE(raw.load_state(r1));
    std::vector<int16_t> out(gba::kApuOutputRingSize);
    // drain_samples still returns the loaded samples; drain_output, used on the second unit, is
    // the call that skips them.
    EXPECT_EQ(raw.drain_samples(out.data(), out.size()), apu.state().output_ring.unread());

    gba::GbaApu fed;
    SnapshotReader r2(bytes);
    ASSERT_TRUE(fed.load_state(r2));
    uint32_t rate = 0;
    EXPECT_EQ(fed.drain_output(out.data(), 0, &rate), 0u);  // skips them even with max 0
    EXPECT_TRUE(fed.state().output_ring.empty());
    // The samples of the current event made before the save stay silent; the
    // one made after the load plays, and so does the next event.
    fed.advance(fed.cycles_until_event());
    EXPECT_EQ(fed.drain_output(out.data(), out.size(), &rate), 1u);
    EXPECT_EQ(rate, 65'536u);
    fed.advance(1024);
    EXPECT_EQ(fed.drain_output(out.data(), out.size(), &rate), 4u);
    EXPECT_EQ(rate, 65'536u);
}

// Nonzero values in these mixer flags are accepted and become 1, so saving again writes 1 rather
// than the original byte. The channel enabled flag is stricter: the rejection table expects a 2
// there to be refused.
TEST(ApuState, FlagBytesLoadAsOne) {
    gba::GbaApu apu;
    auto bytes = saved(apu);
    bytes[kMasterEnable] = 2;
    bytes[kRouting + 3] = 255;
    bytes[kFifoFlags + 2] = 7;  // FIFO A timer select
    gba::GbaApu other;
    SnapshotReader r(bytes);
    std::string error;
    ASSERT_TRUE(other.load_state(r, &error)) << error;
    EXPECT_EQ(other.state().mixer.master_enable, 1);
    EXPECT_EQ(other.state().mixer.psg_routing[1].right, 1);
    EXPECT_EQ(other.state().mixer.fifo_a_timer, 1);
    const auto again = saved(other);
    EXPECT_EQ(again[kMasterEnable], 1);
    EXPECT_EQ(again[kRouting + 3], 1);
    EXPECT_EQ(again[kFifoFlags + 2], 1);
}

// One damaged field: width bytes at offset are overwritten with value, and reason must occur
// somewhere in the resulting message.
struct BadField {
    const char* name;
    size_t offset;
    size_t width;
    uint64_t value;
    const char* reason;  // part of the error text
};

class RejectedPayload : public testing::TestWithParam<BadField> {};

// Every refusal leaves the unit exactly as it was and says why.
void expect_refused(const std::vector<uint8_t>& payload, const char* reason) {
    gba::GbaApu apu;
    busy_unit(apu);
    const auto before = saved(apu);
    std::string error;
    // The static check and the real load must both refuse, so each gets its own reader over the
    // same payload.
    EXPECT_FALSE(gba::GbaApu::check_state(SnapshotReader(payload), &error));
    // rfind with position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(error.rfind("AUD0: ", 0), 0u) << error;
    // Cleared so that the load has to supply its own message instead of passing on the one left by
    // the check.
    error.clear();
    SnapshotReader r(payload);
    EXPECT_FALSE(apu.load_state(r, &error));
    // The caller's reader is marked failed as well, so later reads from the same snapshot can see
    // the refusal.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(error.rfind("AUD0: ", 0), 0u) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_EQ(saved(apu), before);
}

TEST_P(RejectedPayload, LeavesTheUnitAlone) {
    gba::GbaApu source;
    busy_unit(source);
    const auto& c = GetParam();
    // A valid payload with a single field changed ties the refusal to that field.
    expect_refused(with_field(saved(source), c.offset, c.width, c.value), c.reason);
}

// Offsets are written as record start plus field offset: channels start at 0, 36, 64 and 88, FIFOs
// at 156 and 216. Many values are one past a limit, but some are refused because they contradict
// other fields. For example, 512 cycles per sample is a real rate, yet busy_unit set the bias to
// 0x4200, which means 256. Changing busy_unit can therefore change what these rows test.
const BadField kBadFields[] = {
    {"ChannelFlagNotZeroOrOne", 0, 1, 2, "channel 1 enabled"},
    {"Ch1DutyPastTable", 1, 1, 4, "channel 1 duty"},
    {"Ch1LengthPast64", 2, 1, 65, "channel 1 length"},
    {"Ch1FrequencyPast11Bits", 8, 2, 2048, "channel 1 frequency"},
    {"Ch1PhasePastLongestPeriod", 12, 4, 32'768, "channel 1 phase"},
    {"Ch1DutyStepPast7", 16, 1, 8, "channel 1 duty_step"},
    {"Ch1EnvelopeTimerPastLongestStep", 20, 4, 28'672, "channel 1 env_timer"},
    {"Ch1SweepShiftPast7", 28, 1, 8, "channel 1 sweep_shift"},
    {"Ch2VolumePast15", 36 + 7, 1, 16, "channel 2 volume"},
    {"Ch2LengthTimerPastLongestClock", 36 + 24, 4, 1024, "channel 2 length_timer"},
    {"Ch3BankSelectPast1", 64 + 3, 1, 2, "channel 3 bank_select"},
    {"Ch3LengthPast256", 64 + 4, 2, 257, "channel 3 length"},
    {"Ch3VolumeCodePast3", 64 + 7, 1, 4, "channel 3 volume_code"},
    {"Ch3PositionPast63", 64 + 16, 1, 64, "channel 3 position"},
    {"Ch4DivisorPastTable", 88 + 7, 1, 8, "channel 4 divisor_code"},
    {"Ch4ShiftPast15", 88 + 9, 1, 16, "channel 4 shift"},
    {"Ch4LfsrPast15Bits", 88 + 10, 2, 0x8000, "channel 4 lfsr"},
    {"Ch4PhasePastLongestPeriod", 88 + 12, 4, 14'680'064, "channel 4 phase"},
    {"PsgVolumeLeftPast7", 145, 1, 8, "psg_volume_left"},
    {"PsgVolumeCodePast3", 155, 1, 4, "psg_volume_code"},
    {"FifoAWritePast7", 156 + 32, 1, 8, "FIFO A write"},
    {"FifoAReadPast7", 156 + 33, 1, 200, "FIFO A read"},
    {"FifoACountPast8", 156 + 34, 1, 9, "FIFO A count"},
    {"FifoBCountDisagreesWithPositions", 216 + 34, 1, 1, "FIFO B positions"},
    {"FifoBBytesRemainingPast4", 216 + 40, 1, 5, "FIFO B bytes_remaining"},
    {"FifoBShiftWordPastItsBytes", 216 + 36, 4, 0x100, "FIFO B shift_word"},
    {"CyclesPerSampleZero", 286, 4, 0, "cycles_per_sample"},
    {"CyclesPerSampleNotFromBias", 286, 4, 512, "cycles_per_sample"},
    {"AccumulatorPastOneEvent", 290, 4, 1025, "cycle_accumulator"},
    {"RingLengthShort", kRingLength, 4, 16'383, "output ring length 16383"},
    {"RingLengthZero", kRingLength, 4, 0, "output ring length 0"},
    {"RingLengthHuge", kRingLength, 4, 0xFFFFFFFF, "output ring length 4294967295"},
    {"WritePosPastRing", kWritePos, 8, 16'384, "write_pos"},
    {"WritePosDisagreesWithCount", kWritePos, 8, 5, "write_pos disagrees"},
    {"ReadPosPastRing", kWritePos + 8, 8, 1ull << 40, "read_pos"},
    {"EventProducedPast16", kEventProduced, 4, 17, "event_produced"},
};

INSTANTIATE_TEST_SUITE_P(Apu, RejectedPayload, testing::ValuesIn(kBadFields),
                         [](const auto& info) { return std::string(info.param.name); });

class TruncatedPayload : public testing::TestWithParam<size_t> {};

TEST_P(TruncatedPayload, IsRefused) {
    gba::GbaApu source;
    busy_unit(source);
    auto bytes = saved(source);
    bytes.resize(GetParam());
    expect_refused(bytes, "truncated");
}

// The cuts fall at nothing, one byte, the end of channel 1's record, halfway through the ring
// length, among the samples, just before the last field, and one byte short of complete.
INSTANTIATE_TEST_SUITE_P(Apu, TruncatedPayload,
                         testing::Values(0, 1, 36, kRingLength + 2, kRingSamples + 100,
                                         kEventProduced, gba::GbaApu::kStateBytes - 1));

TEST(ApuState, TrailingBytesAreRefused) {
    gba::GbaApu source;
    auto bytes = saved(source);
    bytes.push_back(0);
    // The payload must end exactly at its last field; the message reports how many bytes are left
    // over, here 1.
    expect_refused(bytes, "1 bytes after the payload");
}

TEST(ApuState, FailedReaderIsRefused) {
    gba::GbaApu source;
    const auto bytes = saved(source);
    SnapshotReader r(bytes);
    // The bytes themselves are valid, so the refusal can come just from the reader's failed flag.
    r.ok = false;
    gba::GbaApu apu;
    std::string error;
    EXPECT_FALSE(apu.load_state(r, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ApuState, CheckAloneChangesNothing) {
    gba::GbaApu source;
    busy_unit(source);
    const auto bytes = saved(source);
    gba::GbaApu apu;
    const auto before = saved(apu);
    SnapshotReader r(bytes);
    EXPECT_TRUE(gba::GbaApu::check_state(r));
    // The check must leave the caller's reader at the start, so the same reader can be passed to
    // load_state afterwards.
    EXPECT_EQ(r.cur, bytes.data());
    EXPECT_EQ(saved(apu), before);
}

}  // namespace
