// Sound register decoding: which bits reach which field, how wide writes
// split, the FIFO data ports and the channel triggers.

#include <gtest/gtest.h>

#include <functional>

#include "apu_test_support.h"

namespace {

using namespace apu_test;
using gba::ApuState;

// Drives single sound register writes and short write sequences into a new unit and compares the
// decoded state with values worked out by hand. A table row pairs an offset and a byte with a
// callback; the parameterised test writes the byte and hands the resulting state to the callback,
// so no row depends on another. The separate tests after the table cover what one byte cannot
// show: halves of a field, wide writes, word-sized ports, bank switching, and triggers whose
// result depends on settings written earlier.
struct RegisterCase {
    const char* name;
    uint32_t offset;
    uint8_t value;
    std::function<void(const ApuState&)> expect;
};

class RegisterDecode : public testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterDecode, FieldsTakeTheirBits) {
    gba::GbaApu apu;
    apu.write8(GetParam().offset, GetParam().value);
    GetParam().expect(apu.state());
}

const RegisterCase kRegisterCases[] = {
    {"Sweep", 0x60, 0xFF,
     [](const ApuState& s) {
         EXPECT_EQ(s.ch1.sweep_shift, 7);
         EXPECT_EQ(s.ch1.sweep_decrease, 1);
         EXPECT_EQ(s.ch1.sweep_time, 7);
     }},
    {"Ch1LengthDuty", 0x62, 0xC5,
     [](const ApuState& s) {
         // Length is stored as what remains, 64 minus the low six bits. 0xC5 is 1100 0101, so the
         // field is 5 and 59 is kept, while the top two bits give duty 3.
         EXPECT_EQ(s.ch1.length, 59);
         EXPECT_EQ(s.ch1.duty, 3);
     }},
    {"Ch1Envelope", 0x63, 0xAB,
     [](const ApuState& s) {
         // 0xAB is 1010 1011: the low three bits give step 3, bit 3 the rising direction, and the
         // high nibble the starting volume 10.
         EXPECT_EQ(s.ch1.env_step, 3);
         EXPECT_EQ(s.ch1.env_increase, 1);
         EXPECT_EQ(s.ch1.env_initial, 10);
     }},
    {"Ch1FrequencyHighAndLengthEnable", 0x65, 0x45,
     [](const ApuState& s) {
         // The low three bits are the top of an 11-bit frequency, so 5 becomes 0x500. Bit 6 is
         // length enable; bit 7, the trigger, is clear in 0x45, so the channel must stay off.
         EXPECT_EQ(s.ch1.frequency, 0x500);
         EXPECT_EQ(s.ch1.length_enable, 1);
         EXPECT_EQ(s.ch1.enabled, 0);
     }},
    {"Ch2LengthDuty", 0x68, 0x7F,
     [](const ApuState& s) {
         // The largest length field, 63, leaves the shortest length: 64 - 63 = 1.
         EXPECT_EQ(s.ch2.length, 1);
         EXPECT_EQ(s.ch2.duty, 1);
     }},
    {"Ch2Envelope", 0x69, 0x57,
     [](const ApuState& s) {
         EXPECT_EQ(s.ch2.env_step, 7);
         EXPECT_EQ(s.ch2.env_increase, 0);
         EXPECT_EQ(s.ch2.env_initial, 5);
     }},
    {"Ch2FrequencyLow", 0x6C, 0x9A, [](const ApuState& s) { EXPECT_EQ(s.ch2.frequency, 0x9A); }},
    {"Ch3Control", 0x70, 0xE0,
     [](const ApuState& s) {
         EXPECT_EQ(s.ch3.two_banks, 1);
         EXPECT_EQ(s.ch3.bank_select, 1);
         EXPECT_EQ(s.ch3.dac_on, 1);
     }},
    {"Ch3Length", 0x72, 0x10, [](const ApuState& s) { EXPECT_EQ(s.ch3.length, 240); }},
    {"Ch3Volume", 0x73, 0xE0,
     [](const ApuState& s) {
         // The volume code sits in bits 5 and 6 and the 75% flag in bit 7, so 0xE0 sets them to 3
         // and 1.
         EXPECT_EQ(s.ch3.volume_code, 3);
         EXPECT_EQ(s.ch3.force_75, 1);
     }},
    {"Ch3FrequencyHigh", 0x75, 0x47,
     [](const ApuState& s) {
         EXPECT_EQ(s.ch3.frequency, 0x700);
         EXPECT_EQ(s.ch3.length_enable, 1);
     }},
    {"Ch4Length", 0x78, 0xFF, [](const ApuState& s) { EXPECT_EQ(s.ch4.length, 1); }},
    {"Ch4Envelope", 0x79, 0xF9,
     [](const ApuState& s) {
         EXPECT_EQ(s.ch4.env_step, 1);
         EXPECT_EQ(s.ch4.env_increase, 1);
         EXPECT_EQ(s.ch4.env_initial, 15);
     }},
    {"Ch4Polynomial", 0x7C, 0xAB,
     [](const ApuState& s) {
         // 0xAB splits into divisor code 3 (bits 0-2), the width flag (bit 3) and shift 10 (high
         // nibble).
         EXPECT_EQ(s.ch4.divisor_code, 3);
         EXPECT_EQ(s.ch4.width7, 1);
         EXPECT_EQ(s.ch4.shift, 10);
     }},
    {"Ch4LengthEnable", 0x7D, 0x40, [](const ApuState& s) { EXPECT_EQ(s.ch4.length_enable, 1); }},
    {"PsgVolumes", 0x80, 0xF3,
     [](const ApuState& s) {
         // Each side has three bits, right in 0-2 and left in 4-6. Bit 7 of 0xF3 is set too and
         // must not leak into the left volume, which stays 7.
         EXPECT_EQ(s.mixer.psg_volume_right, 3);
         EXPECT_EQ(s.mixer.psg_volume_left, 7);
     }},
    {"PsgRouting", 0x81, 0x5A,
     [](const ApuState& s) {
         // right flags 1010 (channels 2, 4), left flags 0101 (channels 1, 3)
         const auto& r = s.mixer.psg_routing;
         // The four flags are weighted back into a nibble, so one comparison covers every channel
         // and a failure prints the whole pattern.
         EXPECT_EQ(r[0].right + 2 * r[1].right + 4 * r[2].right + 8 * r[3].right, 0xA);
         EXPECT_EQ(r[0].left + 2 * r[1].left + 4 * r[2].left + 8 * r[3].left, 0x5);
     }},
    {"SoundCntHLow", 0x82, 0xFE,
     [](const ApuState& s) {
         EXPECT_EQ(s.mixer.psg_volume_code, 2);
         EXPECT_EQ(s.mixer.fifo_a_full, 1);
         EXPECT_EQ(s.mixer.fifo_b_full, 1);
     }},
    {"SoundCntHHighFifoA", 0x83, 0x07,
     [](const ApuState& s) {
         EXPECT_EQ(s.mixer.fifo_a_right, 1);
         EXPECT_EQ(s.mixer.fifo_a_left, 1);
         EXPECT_EQ(s.mixer.fifo_a_timer, 1);
         EXPECT_EQ(s.mixer.fifo_b_right + s.mixer.fifo_b_left + s.mixer.fifo_b_timer, 0);
     }},
    {"SoundCntHHighFifoB", 0x83, 0x70,
     [](const ApuState& s) {
         EXPECT_EQ(s.mixer.fifo_b_right, 1);
         EXPECT_EQ(s.mixer.fifo_b_left, 1);
         EXPECT_EQ(s.mixer.fifo_b_timer, 1);
         EXPECT_EQ(s.mixer.fifo_a_right + s.mixer.fifo_a_left + s.mixer.fifo_a_timer, 0);
     }},
    {"MasterEnable", 0x84, 0xFF, [](const ApuState& s) { EXPECT_EQ(s.mixer.master_enable, 1); }},
    {"BiasLowKeepsRate", 0x88, 0x34,
     [](const ApuState& s) {
         // Only the low byte is replaced. The high byte keeps its initial 0x02, whose top two bits
         // are 0, so the rate stays at 512 cycles per sample.
         EXPECT_EQ(s.mixer.soundbias, 0x0234);
         EXPECT_EQ(s.cycles_per_sample, 512u);
     }},
    {"BiasHighSetsRate", 0x89, 0xC1,
     [](const ApuState& s) {
         // The top two bits of this byte select the rate: 0xC1 gives 3, and 512 >> 3 = 64 cycles.
         // The low byte remains 0, hence 0xC100.
         EXPECT_EQ(s.mixer.soundbias, 0xC100);
         EXPECT_EQ(s.cycles_per_sample, 64u);
     }},
};

// The row name becomes part of the test name, so it must be unique within the table and use just
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Apu, RegisterDecode, testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApuRegisters, FrequencyHalvesKeepEachOther) {
    gba::GbaApu apu;
    // The high half is written first, then the low, then the high again, so each write has to
    // preserve bits the other put there: 0x500, 0x534, 0x234.
    apu.write8(kSound1CntX + 1, 0x05);
    apu.write8(kSound1CntX, 0x34);
    EXPECT_EQ(apu.state().ch1.frequency, 0x534);
    apu.write8(kSound1CntX + 1, 0x02);
    EXPECT_EQ(apu.state().ch1.frequency, 0x234);
}

TEST(ApuRegisters, WideWritesSplitIntoBytes) {
    gba::GbaApu apu;
    apu.write16(kSound1CntH, 0xAB85);  // duty 2, length 59; envelope 10, up, step 3
    EXPECT_EQ(apu.state().ch1.duty, 2);
    EXPECT_EQ(apu.state().ch1.length, 59);
    EXPECT_EQ(apu.state().ch1.env_initial, 10);
    EXPECT_EQ(apu.state().ch1.env_step, 3);

    // Bytes land lowest first: 0x73 holds the volumes, 0x5A the routing, 0x0F volume code 3 and
    // both FIFO full-scale bits, and 0x0E FIFO A's left and timer bits plus its reset bit.
    apu.write32(kSoundCntL, 0x0E0F'5A73);  // SOUNDCNT_L then SOUNDCNT_H
    EXPECT_EQ(apu.state().mixer.psg_volume_right, 3);
    EXPECT_EQ(apu.state().mixer.psg_volume_left, 7);
    EXPECT_EQ(apu.state().mixer.psg_routing[1].right, 1);
    EXPECT_EQ(apu.state().mixer.psg_volume_code, 3);
    EXPECT_EQ(apu.state().mixer.fifo_a_full, 1);
    EXPECT_EQ(apu.state().mixer.fifo_b_left, 0);
    EXPECT_EQ(apu.state().mixer.fifo_a_left, 1);
}

TEST(ApuRegisters, FifoPortsTakeOnlyWordWrites) {
    gba::GbaApu apu;
    // Byte and halfword writes, at the port's start or inside it, must queue nothing, not even a
    // partial word.
    apu.write8(kFifoA, 0x11);
    apu.write16(kFifoA, 0x2222);
    apu.write16(kFifoA + 2, 0x3333);
    apu.write8(kFifoB + 3, 0x44);
    EXPECT_EQ(apu.fifo_status(0).count, 0);
    EXPECT_EQ(apu.fifo_status(1).count, 0);

    apu.write32(kFifoA, 0x01020304);
    apu.write32(kFifoB, 0x05060708);
    apu.write32(kFifoB, 0x090A0B0C);
    EXPECT_EQ(apu.fifo_status(0).count, 1);
    EXPECT_EQ(apu.fifo_status(1).count, 2);
    // Words are stored whole in arrival order, so FIFO B's second word is at index 1.
    EXPECT_EQ(apu.state().fifo_a.words[0], 0x01020304u);
    EXPECT_EQ(apu.state().fifo_b.words[1], 0x090A0B0Cu);
}

TEST(ApuRegisters, WaveRamWritesGoToTheBankNotPlaying) {
    gba::GbaApu apu;
    apu.write8(kSound3CntL, 0x00);  // bank 0 plays
    // The 16-byte window maps to the bank that is not selected. With bank 0 playing, window bytes
    // 0 and 15 land at 16 and 31; after the switch, window byte 0 lands at 0.
    apu.write8(kWaveRam + 0, 0xA1);
    apu.write8(kWaveRam + 15, 0xA2);
    apu.write8(kSound3CntL, 0x40);  // bank 1 plays
    apu.write8(kWaveRam + 0, 0xB1);
    const auto& ram = apu.state().wave_ram;
    EXPECT_EQ(ram[16], 0xA1);
    EXPECT_EQ(ram[31], 0xA2);
    EXPECT_EQ(ram[0], 0xB1);
}

TEST(ApuRegisters, UnlistedOffsetsChangeNothing) {
    gba::GbaApu apu;
    const auto before = saved(apu);
    for (uint32_t offset : {0x61u, 0x66u, 0x6Au, 0x71u, 0x76u, 0x7Au, 0x85u, 0x8Au, 0xA8u, 0xAFu}) {
        apu.write8(offset, 0xFF);
    }
    // Comparing saved payloads covers the whole serialized state, so a stray write shows up even
    // in a field no other test here names.
    EXPECT_EQ(saved(apu), before);
}

TEST(ApuRegisters, TriggerStartsChannelsFromTheirSettings) {
    gba::GbaApu apu;
    power_on(apu);
    apu.write8(kSound1CntH, 0x00);      // length field 0 -> 64
    apu.write8(kSound1CntH + 1, 0x90);  // envelope starts at 9
    apu.write8(kSound1CntX + 1, 0x80);
    EXPECT_EQ(apu.state().ch1.enabled, 1);
    EXPECT_EQ(apu.state().ch1.volume, 9);
    EXPECT_EQ(apu.state().ch1.length, 64);

    // An envelope starting at 0 and falling has nothing to play.
    apu.write8(kSound2CntL + 1, 0x00);
    apu.write8(kSound2CntH + 1, 0x80);
    EXPECT_EQ(apu.state().ch2.enabled, 0);
    // Starting at 0 but rising plays.
    apu.write8(kSound2CntL + 1, 0x08);
    // The envelope byte alone does not start the channel; the trigger has to be written again
    // after it. 0x08 sets just the rising bit, with starting volume 0.
    apu.write8(kSound2CntH + 1, 0x80);
    EXPECT_EQ(apu.state().ch2.enabled, 1);

    // The wave channel needs its DAC.
    apu.write8(kSound3CntX + 1, 0x80);
    EXPECT_EQ(apu.state().ch3.enabled, 0);
    apu.write8(kSound3CntL, 0x80);
    apu.write8(kSound3CntX + 1, 0x80);
    EXPECT_EQ(apu.state().ch3.enabled, 1);
    apu.write8(kSound3CntL, 0x00);  // DAC off stops it
    EXPECT_EQ(apu.state().ch3.enabled, 0);

    apu.write8(kSound4CntL + 1, 0xF0);
    apu.write8(kSound4CntH + 1, 0x80);
    EXPECT_EQ(apu.state().ch4.enabled, 1);
    // A trigger loads the noise shift register with fifteen ones.
    EXPECT_EQ(apu.state().ch4.lfsr, 0x7FFF);
}

TEST(ApuRegisters, MasterOffStopsEveryChannel) {
    gba::GbaApu apu;
    power_on(apu);
    apu.write8(kSound1CntH + 1, 0xF0);
    apu.write8(kSound1CntX + 1, 0x80);
    apu.write8(kSound2CntL + 1, 0xF0);
    apu.write8(kSound2CntH + 1, 0x80);
    constant_wave(apu, 0xFF);
    apu.write8(kSound4CntL + 1, 0xF0);
    apu.write8(kSound4CntH + 1, 0x80);
    // Asserting that four channels run first keeps the later zero from passing on channels that
    // never started. Channel 3 is brought up by constant_wave.
    ASSERT_EQ(apu.state().ch1.enabled + apu.state().ch2.enabled + apu.state().ch3.enabled +
                  apu.state().ch4.enabled,
              4);
    apu.write8(kSoundCntX, 0x00);
    EXPECT_EQ(apu.state().ch1.enabled + apu.state().ch2.enabled + apu.state().ch3.enabled +
                  apu.state().ch4.enabled,
              0);
}

}  // namespace
