// The calls behind hle_swi. Each works on g_cpu and guest memory through the
// bus entry points and returns the cycles the real routine takes; hle_swi
// charges them once the work is done.
#pragma once

#include <cstdint>

namespace gbaostrel::hle {

// Arithmetic.
uint32_t sqrt_call();     // SWI 8
uint32_t arctan_call();   // SWI 9
uint32_t arctan2_call();  // SWI 10

// Copies and fills.
uint32_t cpu_set();       // SWI 11
uint32_t cpu_fast_set();  // SWI 12

// Affine parameter sets.
uint32_t bg_affine_set();   // SWI 14
uint32_t obj_affine_set();  // SWI 15

// Sound.
uint32_t sound_bias();        // SWI 25
uint32_t midi_key_to_freq();  // SWI 31

// Unpacking and decompression.
uint32_t bit_unpack();             // SWI 16
uint32_t huffman_uncomp();         // SWI 19
uint32_t diff_unfilter_8();        // SWI 22
uint32_t diff_unfilter_8_to_16();  // SWI 23
uint32_t diff_unfilter_16();       // SWI 24

// Float to 32-bit integer, truncating toward zero; NaN and values outside
// the 32-bit range give 0x80000000 (the host's own answer for them).
int32_t truncate_to_i32(float v);

// One line on standard error for a call that rejects its guest input, printed
// on the 1st, 2nd, 4th, 8th ... occurrence of each kind.
enum class Rejection : uint32_t { kBitUnpackWidths, kHuffmanDataSize, kHuffmanTree, kCount };
void report_rejection(Rejection kind, const char* format, uint32_t a, uint32_t b, uint32_t c);

}  // namespace gbaostrel::hle
