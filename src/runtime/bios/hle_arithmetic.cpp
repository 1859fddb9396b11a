// Division, square root and arctangent, with the cycle counts of the BIOS's
// own routines: the models below follow the real loops step for step so that
// the charge depends on the operands the way the console's does.
#include <cstdint>

#include "runtime/bios/hle_bios.h"
#include "runtime/bios/hle_calls.h"
#include "runtime/core/guest_cpu.h"

namespace gbaostrel::hle {

namespace {

int32_t clz32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

// Quotient truncating toward zero; the one overflowing case wraps.
int32_t div_trunc(int32_t n, int32_t d) {
    if (d == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(n));
    return n / d;
}

// Cycles of one multiply by v on the ARM7: 1 to 4 by the significant bytes.
uint32_t multiply_steps(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    auto top_uniform = [u](uint32_t from_bit) {
        const uint32_t top = u >> from_bit;
        return top == 0 || top == (0xFFFFFFFFu >> from_bit);
    };
    if (top_uniform(8)) return 1;
    if (top_uniform(16)) return 2;
    if (top_uniform(24)) return 3;
    return 4;
}

int32_t mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

uint32_t sqrt_call() {
    const uint32_t x = g_cpu.R[0];
    if (x == 0) {
        g_cpu.R[0] = 0;
        return 53;
    }
    uint32_t c = 15;
    uint32_t s = 1;
    if (x > 1) {
        uint32_t a = x;
        do {
            a >>= 1;
            s *= 2;
            c += 6;
        } while (s < a);
    }
    for (;;) {
        // One Newton step: q = x / s by shift-and-subtract, s = (s + q) / 2.
        c += 6;
        uint32_t d = s;
        const uint32_t h = x >> 1;
        for (;;) {
            c += 5;
            if (h < d) break;
            if (h == d) {
                d *= 2;
                break;
            }
            d *= 2;
        }
        uint32_t r = x;
        uint32_t q = 0;
        for (;;) {
            c += 8;
            q *= 2;
            if (r >= d) {
                q += 1;
                r -= d;
            }
            if (d == s) break;
            d >>= 1;
        }
        const uint32_t t = (s + q) >> 1;
        if (t >= s) break;
        s = t;
    }
    g_cpu.R[0] = s;
    return c;
}

uint32_t arctan_call() {
    int32_t a = 0;
    int32_t w = 0;
    uint32_t cycles = 0;
    const int32_t r = hle_arctan(static_cast<int32_t>(g_cpu.R[0]), &a, &w, &cycles);
    g_cpu.R[0] = static_cast<uint32_t>(r);
    g_cpu.R[1] = static_cast<uint32_t>(a);
    g_cpu.R[3] = static_cast<uint32_t>(w);
    return cycles;
}

uint32_t arctan2_call() {
    const int32_t x = static_cast<int32_t>(g_cpu.R[0]);
    const int32_t y = static_cast<int32_t>(g_cpu.R[1]);
    g_cpu.R[3] = 0x170;
    if (y == 0) {
        g_cpu.R[0] = x < 0 ? 0x8000 : 0;
        g_cpu.R[1] = 0;
        return 11;
    }
    if (x == 0) {
        g_cpu.R[0] = y < 0 ? 0xC000 : 0x4000;
        g_cpu.R[1] = static_cast<uint32_t>(y);
        return 11;
    }
    const int32_t q1 = div_trunc(static_cast<int32_t>(static_cast<uint32_t>(y) << 14), x);
    const int32_t q2 = div_trunc(static_cast<int32_t>(static_cast<uint32_t>(x) << 14), y);
    // Each quadrant uses the ratio below 1 in magnitude; y = x on a diagonal
    // picks q1. -x and -y are compared in 64 bits so the most negative input
    // cannot overflow.
    const int64_t xl = x;
    const int64_t yl = y;
    bool use_q1;
    int32_t base;
    if (y > 0 && x > 0) {
        use_q1 = yl <= xl;
        base = use_q1 ? 0 : 0x4000;
    } else if (y > 0) {
        use_q1 = !(yl > -xl);
        base = use_q1 ? -0x8000 : 0x4000;
    } else if (x > 0) {
        use_q1 = xl >= -yl;
        base = use_q1 ? 0 : 0xC000;
    } else {
        use_q1 = !(yl <= xl);
        base = use_q1 ? -0x8000 : 0xC000;
    }
    int32_t a = 0;
    int32_t w = 0;
    uint32_t cycles = 0;
    const int32_t angle =
        use_q1 ? base + hle_arctan(q1, &a, &w, &cycles) : base - hle_arctan(q2, &a, &w, &cycles);
    g_cpu.R[0] = static_cast<uint32_t>(angle) & 0xFFFFu;
    g_cpu.R[1] = static_cast<uint32_t>(a);
    return cycles;
}

}  // namespace gbaostrel::hle

extern "C" {

uint32_t hle_div(int32_t n, int32_t d) {
    using gbaostrel::hle::clz32;
    const uint32_t un = static_cast<uint32_t>(n);
    if (d == 0) {
        g_cpu.R[1] = un;
        g_cpu.R[3] = 1;
        if (n < 0) {
            g_cpu.R[0] = 0xFFFFFFFFu;
            return 427;
        }
        g_cpu.R[0] = 1;
        if (n == 0) return 24;
        const int32_t bits = 32 - clz32(un);
        return 13u * static_cast<uint32_t>(bits > 1 ? bits : 1) + 11u;
    }
    if (d == -1 && un == 0x80000000u) {
        g_cpu.R[0] = 0x80000000u;
        g_cpu.R[1] = 0;
        g_cpu.R[3] = 0x80000000u;
        return 24;
    }
    const int32_t q = n / d;
    const int32_t r = n % d;
    g_cpu.R[0] = static_cast<uint32_t>(q);
    g_cpu.R[1] = static_cast<uint32_t>(r);
    g_cpu.R[3] = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
    if (n == 0) return 24;
    const int32_t steps = clz32(static_cast<uint32_t>(d)) - clz32(un);
    return 13u * static_cast<uint32_t>(steps > 1 ? steps : 1) + 11u;
}

int32_t hle_arctan(int32_t x, int32_t* a_out, int32_t* w_out, uint32_t* cycles_out) {
    using gbaostrel::hle::mul32;
    using gbaostrel::hle::multiply_steps;
    const int32_t sq = mul32(x, x);
    int32_t a = 0;
    int32_t w = 41721;
    uint32_t cycles = 45;
    if (sq > 255) {
        // Odd polynomial in the tangent, evaluated by Horner's rule in 2.14
        // fixed point; every product costs the multiplier's significant bytes.
        static constexpr int32_t kTerms[] = {912, 2332, 4022, 5802, 8321, 13905, 41721};
        a = -(sq >> 14);
        cycles = 37 + multiply_steps(sq);
        int32_t b = 169;
        for (int32_t term : kTerms) {
            const int32_t p = mul32(b, a);
            cycles += multiply_steps(p);
            b = (p >> 14) + term;
        }
        w = b;
    }
    if (a_out != nullptr) *a_out = a;
    if (w_out != nullptr) *w_out = w;
    if (cycles_out != nullptr) *cycles_out = cycles;
    return static_cast<int16_t>(static_cast<uint32_t>(mul32(x, w)) >> 16);
}

}  // extern "C"
