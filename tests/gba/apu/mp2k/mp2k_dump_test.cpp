// The SoundInfo dump over a fake machine: the out-of-RAM object, the head
// fields, the per-channel checks, and JSON syntax of every output.

#include "gba/apu/mp2k/mp2k_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "json_check.h"
#include "mp2k_fake_guest.h"

namespace {

using mp2k_test::FakeBus;
using mp2k_test::FakeGuest;
using mp2k_test::JsonCheck;

// Runs the dump over a bus on the guest's memory. The text already holds seven characters when the
// dump begins, which shows that it appends; they are cut off again so that callers compare the
// dump alone.
std::string dump(FakeGuest& g) {
    FakeBus bus(g);
    std::string text = "prefix:";
    gba::dump_mp2k_sound_info(bus, text);
    EXPECT_EQ(text.rfind("prefix:", 0), 0u) << "the dump appends";
    return text.substr(7);
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// A fresh guest is all zeros, so the pointer word at 0x03007FF0 reads 0. The dump must still give
// a complete object that names the reason.
TEST(Mp2kDump, DriverNotStarted) {
    FakeGuest g;
    const std::string text = dump(g);
    EXPECT_EQ(text,
              "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x00000000 out of RAM\","
              "\"sound_info\":0}");
    EXPECT_TRUE(JsonCheck::valid(text));
}

// The head bytes carry extra high bits to show the masking: 0xF7 keeps its low four bits and gives
// 7, 0xC5 keeps its low seven and gives 69. A channel limit of 0 is reported as 1.
TEST(Mp2kDump, HeadFields) {
    FakeGuest g;
    g.sound_info(mp2k_test::kRunning, /*max_chans=*/0, /*master_vol=*/0xF7, /*reverb=*/0xC5,
                 /*period=*/2, /*spv=*/224, /*rate=*/13379);
    const std::string text = dump(g);
    EXPECT_TRUE(JsonCheck::valid(text)) << text;
    EXPECT_TRUE(has(text,
                    "\"sound_info\":50335744,\"ident\":1752395092,\"live\":true,"
                    "\"master_vol\":7,\"reverb\":69,\"max_chans\":1,\"pcm_freq\":13379,"
                    "\"spv\":224,\"channels\":["))
        << text;
    EXPECT_TRUE(has(text, "{\"ch\":11,")) << "all twelve channels, whatever max_chans says";
    EXPECT_TRUE(has(text, "\"any_corrupt\":false}"));
}

TEST(Mp2kDump, ChannelChecks) {
    struct Case {
        const char* what;
        FakeGuest::Channel channel;
        bool write_wave;
        bool corrupt;
        bool region_ok;
        bool hdr_ok;
    };
    FakeGuest::Channel pcm;
    pcm.status = 0x03;
    pcm.wave = 0x08000100u;
    pcm.count = 16;
    FakeGuest::Channel in_bios = pcm;
    in_bios.wave = 0x00000100u;
    FakeGuest::Channel tone = in_bios;
    tone.type = 1;
    FakeGuest::Channel silent = in_bios;
    silent.status = 0x08;  // no bit of 0xC7
    FakeGuest::Channel runs_off = pcm;
    runs_off.count = 0x06000000u;  // wave + count ends in 0x0E...
    // Corrupt needs an active PCM voice plus a failed check. The two flags cover only the wave's
    // address and its header, so the voice that runs off to 0x0E000100 has both true and is still
    // corrupt.
    const std::vector<Case> cases = {
        {"a PCM voice with a sane wave in the cartridge", pcm, true, false, true, true},
        {"an active PCM voice whose wave lies in BIOS space", in_bios, false, true, false, false},
        {"a tone-generator channel is never judged", tone, false, false, false, false},
        {"a silent channel is never judged", silent, false, false, false, false},
        {"a wave whose end lies outside memory", runs_off, true, true, true, true},
        {"a header whose size is 0", pcm, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new guest per case keeps a wave written for one case from supplying a valid header to
        // the next.
        FakeGuest g;
        g.sound_info();
        g.set_channel(3, c.channel);
        if (c.write_wave) g.wave(0x08000100u, std::vector<int8_t>(32, 5), true, 8);
        const std::string text = dump(g);
        ASSERT_TRUE(JsonCheck::valid(text)) << text;
        const size_t at = text.find("{\"ch\":3,");
        ASSERT_NE(at, std::string::npos);
        // Cuts out the object of channel 3 up to its first closing brace, which works as long as a
        // channel object nests no other object.
        const std::string ch = text.substr(at, text.find('}', at) - at + 1);
        EXPECT_TRUE(has(ch, std::string("\"wav_region_ok\":") + (c.region_ok ? "true" : "false")))
            << ch;
        EXPECT_TRUE(has(ch, std::string("\"wav_hdr_ok\":") + (c.hdr_ok ? "true" : "false"))) << ch;
        EXPECT_TRUE(has(ch, std::string("\"corrupt\":") + (c.corrupt ? "true" : "false"))) << ch;
        // The other eleven channels are left zeroed and so silent, which makes the overall flag
        // follow channel 3 alone.
        EXPECT_TRUE(has(text, std::string("\"any_corrupt\":") + (c.corrupt ? "true" : "false")));
        if (c.write_wave) {
            EXPECT_TRUE(has(ch, "\"wav_size\":32,\"wav_loop\":8,\"loop\":true"));
        }
    }
}

TEST(Mp2kDump, WidestNumbersStayWholeJson) {
    FakeGuest g;
    g.sound_info(0xFFFFFFFFu, 255, 255, 255, 255, 0xFFFFFFFFu, 0xFFFFFFFFu);
    FakeGuest::Channel c;
    c.status = 0xFF;
    c.type = 0xFF;
    c.count = 0xFFFFFFFFu;
    c.freq = 0xFFFFFFFFu;
    // The 16-byte header fills the last bytes of the 64 KiB cartridge, so its fields at +8 and +12
    // can still be read and printed at full width.
    c.wave = 0x0800FFF0u;
    for (int i = 0; i < 12; ++i) g.set_channel(i, c);
    g.put32(0x0800FFF0u + 8, 0xFFFFFFFFu);
    g.put32(0x0800FFF0u + 12, 0xFFFFFFFFu);
    // Only the syntax is checked: with the numeric fields at their widest, a line cut short by a
    // small buffer would break a brace or a quote.
    const std::string text = dump(g);
    EXPECT_TRUE(JsonCheck::valid(text)) << text;
}

}  // namespace
