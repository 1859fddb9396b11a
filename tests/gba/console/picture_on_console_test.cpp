// Our picture cartridge on a console alone: no execution core, the reference
// interpreter on the console's bus, and the console's own device clock
// charging the cycles of every instruction (and of the DMA transfers, which
// run at once on a console whose owner does not step them). The frames it
// presents equal the pictures the program shows of each scene.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "armv4t/decoded_instruction.h"
#include "armv4t/interpreter/cpu_state.h"
#include "gba/console/gba_console.h"
#include "pictures.h"

namespace {

std::vector<uint8_t> read_image(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// The console with the interpreter as its CPU, started in the state the BIOS
// leaves at the cartridge entry. It runs cartridges that need no BIOS call,
// no interrupt and no halt (the picture cartridge polls VCOUNT and counts
// frames with timers); anything else ends the run with an exception.
class ConsoleOnInterpreter {
public:
    explicit ConsoleOnInterpreter(std::vector<uint8_t> rom)
        : rom_(std::move(rom)), console_(std::make_unique<gba::GbaConsole>()) {
        gba::GbaCartridge cartridge;
        cartridge.rom = rom_.data();
        cartridge.size = rom_.size();
        console_->load_cartridge(cartridge);
        cpu_.set_cpsr_bits(armv4t::kModeSystem);
        cpu_.R[13] = 0x03007F00;
        cpu_.banked_sp[armv4t::mode_bank(armv4t::kModeIrq)] = 0x03007FA0;
        cpu_.banked_sp[armv4t::mode_bank(armv4t::kModeSupervisor)] = 0x03007FE0;
        cpu_.R[15] = 0x08000000;
        listener_.context = this;
        listener_.vblank = [](void* self) { ++static_cast<ConsoleOnInterpreter*>(self)->frames_; };
    }

    // Runs until `frames` vertical blanks have begun since the start.
    void run_to_frame(uint64_t frames) {
        while (frames_ < frames) step();
    }

    const gba::GbaPpu& ppu() const { return console_->ppu; }

private:
    void step() {
        gba::GbaBus& bus = console_->bus;
        if (bus.io.halted) throw std::runtime_error("the cartridge halted the CPU");
        const uint32_t pc = cpu_.R[15];
        bus.exec_pc = pc;
        bus.exec_thumb = cpu_.thumb;
        bus.bios_readable = pc <= 0x3FFF ? 1 : 0;
        armv4t::Bus& b = bus;
        const armv4t::DecodedInstruction insn = cpu_.thumb ? armv4t::decode_thumb(b.read16(pc), pc)
                                                           : armv4t::decode_arm(b.read32(pc), pc);
        uint32_t cycles = 0;
        switch (cpu_.execute(b, insn, &cycles)) {
            case armv4t::ExecResult::Continue:
            case armv4t::ExecResult::Branch:
            case armv4t::ExecResult::PsrRestored:
                break;
            default:
                throw std::runtime_error("the cartridge needs a BIOS call or an exception at pc " +
                                         std::to_string(pc));
        }
        console_->advance(cycles, listener_);
        while (const uint32_t stolen = bus.io.dma_stolen_cycles) {
            bus.io.dma_stolen_cycles = 0;
            console_->advance(stolen, listener_);
        }
        if (bus.io.irq_pending() && !cpu_.flag(armv4t::psr_bits::kI))
            throw std::runtime_error(
                "an interrupt became due; this console has no BIOS to take it");
    }

    std::vector<uint8_t> rom_;
    std::unique_ptr<gba::GbaConsole> console_;
    armv4t::CpuState cpu_;
    gba::GbaDeviceListener listener_;
    uint64_t frames_ = 0;
};

TEST(PictureCartridgeOnConsoleAlone, EveryScenePresentsItsReferencePicture) {
    const std::string rom_path = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/picture.gba";
    if (access(rom_path.c_str(), R_OK) != 0) GTEST_SKIP() << "the picture cartridge is not built";
    // The frame each reference was taken at (the program's frame count), in
    // the settled second half of its scene; the first lies in the first 60
    // frames, the scene loop is 300 frames long.
    struct Shot {
        const char* name;
        uint64_t frame;
    };
    const Shot shots[] = {{"layers", 45},         {"affine", 105},        {"bitmap15", 165},
                          {"bitmap8_page0", 205}, {"bitmap8_page1", 225}, {"sprites", 285}};
    ConsoleOnInterpreter machine(read_image(rom_path));
    for (const Shot& shot : shots) {
        SCOPED_TRACE(std::string(shot.name) + " at frame " + std::to_string(shot.frame));
        ASSERT_NO_THROW(machine.run_to_frame(shot.frame));
        ASSERT_TRUE(machine.ppu().frame_ready());
        cartridge_test::Picture expected;
        std::string error;
        ASSERT_TRUE(cartridge_test::read_picture(
            std::string(GBAOSTREL_PICTURE_REFERENCES) + "/" + shot.name + ".png", &expected,
            &error))
            << error;
        cartridge_test::Picture got;
        got.width = gba::GbaPpu::kNativeWidth;
        got.height = gba::GbaPpu::kNativeHeight;
        got.rgb.assign(machine.ppu().presented_frame(),
                       machine.ppu().presented_frame() + gba::GbaPpu::kNativeFrameBytes);
        EXPECT_EQ(cartridge_test::picture_difference(expected, got), "");
    }
}

}  // namespace
