// BgAffineSet and ObjAffineSet: rotation and scaling parameters from scale
// factors and an angle, computed in single precision.
#include <cmath>
#include <cstdint>

#include "runtime/bios/hle_calls.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/memory_entry.h"

namespace gbaostrel::hle {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kOneOver256 = 1.0f / 256.0f;

struct Matrix {
    float pa, pb, pc, pd;
};

// Scale factors are 8.8 fixed point; the angle's high byte counts 1/256 turns.
Matrix rotation_scale(int16_t sx, int16_t sy, uint16_t angle) {
    const float sxf = static_cast<float>(sx) * kOneOver256;
    const float syf = static_cast<float>(sy) * kOneOver256;
    // The low byte of the angle is dropped. 0x4000 gives 64 / 128 * pi, a quarter turn.
    const float ang = static_cast<float>(angle >> 8) * (1.0f / 128.0f) * kPi;
    const float sn = std::sin(ang);
    const float cs = std::cos(ang);
    // At scale 1.0 a quarter turn gives about {0, -1, 1, 0}.
    return {sxf * cs, (-sxf) * sn, sn * syf, syf * cs};
}

// Truncates toward zero and keeps the two's complement bits: 1.5 becomes 0x180, -1.0 becomes
// 0xFFFFFF00, whose low half is stored for matrix entries.
uint32_t fixed_8_8(float v) { return static_cast<uint32_t>(truncate_to_i32(v * 256.0f)); }

int16_t read_s16(uint32_t addr) { return static_cast<int16_t>(bus_read_u16(addr)); }
uint16_t read_u16(uint32_t addr) { return static_cast<uint16_t>(bus_read_u16(addr)); }

}  // namespace

int32_t truncate_to_i32(float v) {
    // Casting an out-of-range float is undefined in C++, so such values give INT32_MIN, as does
    // NaN, which fails both comparisons. The lower bound is the next float below -2^31, which lets
    // -2^31 itself through.
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// R0 is the source, R1 the destination and R2 the count. Returns the cycles to charge: 2 entries
// cost 130.
uint32_t bg_affine_set() {
    const int32_t count = static_cast<int32_t>(g_cpu.R[2]);
    uint32_t src = g_cpu.R[0];
    uint32_t dst = g_cpu.R[1];
    for (int32_t i = 0; i < count; ++i) {
        const float oxf = static_cast<float>(static_cast<int32_t>(bus_read_u32(src))) * kOneOver256;
        const float oyf =
            static_cast<float>(static_cast<int32_t>(bus_read_u32(src + 4))) * kOneOver256;
        const float cxf = static_cast<float>(read_s16(src + 8));
        const float cyf = static_cast<float>(read_s16(src + 10));
        const Matrix m = rotation_scale(read_s16(src + 12), read_s16(src + 14), read_u16(src + 16));
        // Picks the start point so that the screen centre lands on the given origin. Unrotated at
        // scale 1.0, origin 128 and centre 120 give x0 = 8, stored as 0x800.
        const float x0 = oxf - (cxf * m.pa + cyf * m.pb);
        const float y0 = oyf - (cxf * m.pc + cyf * m.pd);
        bus_write_u16(dst, fixed_8_8(m.pa));
        bus_write_u16(dst + 2, fixed_8_8(m.pb));
        bus_write_u16(dst + 4, fixed_8_8(m.pc));
        bus_write_u16(dst + 6, fixed_8_8(m.pd));
        bus_write_u32(dst + 8, fixed_8_8(x0));
        bus_write_u32(dst + 12, fixed_8_8(y0));
        // Only 18 bytes are read; the last 2 pad the entry to a word boundary.
        src += 20;
        dst += 16;
    }
    // A negative count processes nothing and is charged like a count of 0.
    return static_cast<uint32_t>(count > 0 ? count : 0) * 60 + 10;
}

// R3 is the distance between output values: 2 packs them together, 8 puts them in the parameter
// slots of OAM, where one matrix spans 32 bytes.
uint32_t obj_affine_set() {
    const int32_t count = static_cast<int32_t>(g_cpu.R[2]);
    const uint32_t stride = g_cpu.R[3];
    uint32_t src = g_cpu.R[0];
    uint32_t dst = g_cpu.R[1];
    for (int32_t i = 0; i < count; ++i) {
        const Matrix m = rotation_scale(read_s16(src), read_s16(src + 2), read_u16(src + 4));
        bus_write_u16(dst, fixed_8_8(m.pa));
        bus_write_u16(dst + stride, fixed_8_8(m.pb));
        bus_write_u16(dst + 2 * stride, fixed_8_8(m.pc));
        bus_write_u16(dst + 3 * stride, fixed_8_8(m.pd));
        dst += 4 * stride;
        // 6 bytes are read per entry, and 2 are padding.
        src += 8;
    }
    return static_cast<uint32_t>(count > 0 ? count : 0) * 40 + 10;
}

}  // namespace gbaostrel::hle
