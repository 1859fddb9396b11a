// The plain span kept for the bus it was found for last: each bus must get
// the span of its own image, whichever bus asked before it.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

#include "gba/bus/gba_bus.h"
#include "gba/bus/plain_rom_bytes.h"

namespace {

int replace_every_word(uint32_t, uint32_t, uint32_t*) { return 0; }

TEST(PlainRomSpan, TheKeptSpanIsTheOneOfTheBusAsked) {
    static std::array<uint8_t, 0x400> long_image{};
    static std::array<uint8_t, 0x200> short_image{};
    auto longer = std::make_unique<gba::GbaBus>();
    auto shorter = std::make_unique<gba::GbaBus>();
    longer->load_rom(long_image.data(), long_image.size());
    shorter->load_rom(short_image.data(), short_image.size());
    // A bus made in the storage of a destroyed one, with no image of its own.
    auto storage = std::make_unique<std::optional<gba::GbaBus>>();
    storage->emplace();
    (*storage)->load_rom(long_image.data(), long_image.size());
    const auto bytes = [](const gba::GbaBus& bus, uint32_t address) {
        return gba::plain_rom_span_of(bus).bytes(bus, address, 4);
    };
    const uint8_t* const none = nullptr;

    EXPECT_EQ(bytes(*longer, 0x08000300), long_image.data() + 0x300);
    EXPECT_EQ(bytes(*shorter, 0x08000300), none) << "past the shorter image";
    EXPECT_EQ(bytes(*shorter, 0x0A000100), short_image.data() + 0x100);
    EXPECT_EQ(bytes(*longer, 0x0C0003FC), long_image.data() + 0x3FC);
    EXPECT_EQ(bytes(*longer, 0x080000FC), none) << "the header area";

    EXPECT_EQ(bytes(**storage, 0x08000300), long_image.data() + 0x300);
    storage->reset();
    storage->emplace();
    EXPECT_EQ(bytes(**storage, 0x08000300), none) << "a new bus in the old one's place";

    gba::set_rom_read_hooks(nullptr, replace_every_word);
    EXPECT_EQ(bytes(*longer, 0x08000300), none) << "a read hook set";
    gba::set_rom_read_hooks(nullptr, nullptr);
    EXPECT_EQ(bytes(*longer, 0x08000300), long_image.data() + 0x300);
}

}  // namespace
