// Offsets of the I/O registers other parts name, from 0x04000000.
#pragma once

#include <cstdint>

namespace gba {

namespace io_reg {
constexpr uint32_t kDispcnt = 0x000;
constexpr uint32_t kDispstat = 0x004;
constexpr uint32_t kVcount = 0x006;
constexpr uint32_t kSoundcntL = 0x080;
constexpr uint32_t kSoundcntH = 0x082;
constexpr uint32_t kSoundbias = 0x088;
// The four DMA channels' register groups follow one another at 12-byte steps from here.
constexpr uint32_t kDma0Sad = 0x0B0;
constexpr uint32_t kTimer0 = 0x100;
constexpr uint32_t kSiodata32 = 0x120;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kKeyinput = 0x130;
constexpr uint32_t kKeycnt = 0x132;
constexpr uint32_t kRcnt = 0x134;
constexpr uint32_t kIe = 0x200;
constexpr uint32_t kIf = 0x202;
constexpr uint32_t kWaitcnt = 0x204;
constexpr uint32_t kIme = 0x208;
constexpr uint32_t kPostflg = 0x300;
// The only odd offset here: HALTCNT is the high byte of the halfword at kPostflg, so a halfword
// write to 0x300 covers both registers.
constexpr uint32_t kHaltcnt = 0x301;
}  // namespace io_reg

}  // namespace gba
