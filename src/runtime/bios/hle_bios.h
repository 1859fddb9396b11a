/* High-level BIOS: the common BIOS calls (SWI 6-25 and 31) performed in host
 * code on g_cpu and guest memory, with a cycle charge that models the real
 * routine; every other call is left to the translated BIOS at the SWI vector.
 * Also the choice of BIOS backend and the start state of a direct boot.
 * Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_BIOS_HLE_BIOS_H
#define GBAOSTREL_RUNTIME_BIOS_HLE_BIOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* BIOS backends. Any other value behaves as the translated BIOS. */
#define RUNTIME_BIOS_BACKEND_LLE 0
#define RUNTIME_BIOS_BACKEND_HLE 1

/* Performs BIOS call `swi_number` and charges its cycles: 1. Declines with 0
 * and changes nothing for a call it does not serve. */
int hle_swi(uint32_t swi_number);

/* Stores the backend and points the SWI entry's hook at hle_swi for the
 * high-level backend (1), clears it otherwise. */
void runtime_set_bios_backend(int backend);
int runtime_bios_backend(void);
const char* runtime_bios_backend_name(int backend);

/* Puts the CPU in the state the BIOS leaves when it starts the cartridge at
 * `entry_pc`. */
void runtime_direct_boot(uint32_t entry_pc);

/* Signed division of SWI 6 and 7: R0 quotient, R1 remainder, R3 |quotient|;
 * returns the cycles of the real routine. */
uint32_t hle_div(int32_t numerator, int32_t denominator);

/* Arctangent of SWI 9 and 10 for a 1.14 fixed-point tangent x: returns the
 * angle (0x10000 a full turn) as a sign-extended 16-bit value and stores the
 * routine's intermediate a, its polynomial w and the cycles. */
int32_t hle_arctan(int32_t x, int32_t* a_out, int32_t* w_out, uint32_t* cycles_out);

/* Decompressors with two output forms: mode 1 writes bytes, mode 2 writes
 * only halfwords (video memory). Registers as the BIOS leaves them. */
uint32_t hle_lz77_uncomp(int mode);
void hle_rl_uncomp(int mode);

#ifdef __cplusplus
}
#endif

#endif
