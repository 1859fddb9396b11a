// Envelope levels, integer arithmetic as the driver does it:
//   start and stop        release
//   start                 A = 255: G 255, F max(S, D*255>>8); else G A, F min(2A, 255)
//   echo                  echo length <= 1 releases, else G = F = env
//   stop                  G env*R>>8; E < G: F max(E, R*G>>8); else G = F = E (E 0 releases)
//   attack (phase 3)      G A+env; G <= 254: F min(A+G, 255); else G 255, F max(S, D*255>>8)
//   decay (phase 2)       G D*env>>8; S < G: F max(S, D*G>>8); else G = F = S, S 0: G = F = E
//                         (E 0 releases)
//   sustain (phase 0, 1)  G = F = env

#include "gba/apu/mp2k/mp2k_envelope.h"

#include <algorithm>

namespace gba {

namespace {

Mp2kEnvelopeLevels levels(uint32_t g, uint32_t f) { return {g, f, false, false}; }

Mp2kEnvelopeLevels released() { return {0, 0, false, true}; }

}  // namespace

Mp2kEnvelopeLevels mp2k_envelope_levels(const Mp2kEnvelopeFields& c) {
    const uint32_t a = c.attack;
    const uint32_t d = c.decay;
    const uint32_t s = c.sustain;
    const uint32_t r = c.release;
    const uint32_t env = c.env;
    const uint32_t e = c.echo_volume;
    const bool start = (c.status & 0x80) != 0;
    const bool stop = (c.status & 0x40) != 0;

    if (start && stop) return released();
    if (start) {
        Mp2kEnvelopeLevels out =
            a == 255 ? levels(255, std::max(s, d * 255 >> 8)) : levels(a, std::min(2 * a, 255u));
        out.starts = true;
        return out;
    }
    if (c.status & 0x04) {
        if (c.echo_length <= 1) return released();
        return levels(env, env);
    }
    if (stop) {
        const uint32_t g = env * r >> 8;
        if (e < g) return levels(g, std::max(e, r * g >> 8));
        if (e == 0) return released();
        return levels(e, e);
    }
    switch (c.status & 3) {
        case 3: {
            const uint32_t g = a + env;
            if (g <= 254) return levels(g, std::min(a + g, 255u));
            return levels(255, std::max(s, d * 255 >> 8));
        }
        case 2: {
            const uint32_t g = d * env >> 8;
            if (s < g) return levels(g, std::max(s, d * g >> 8));
            if (s != 0) return levels(s, s);
            if (e == 0) return released();
            return levels(e, e);
        }
        default:
            return levels(env, env);
    }
}

}  // namespace gba
