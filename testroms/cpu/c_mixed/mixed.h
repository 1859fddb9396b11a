/* Functions shared by the Thumb and ARM halves of cpu_c_mixed. */
#ifndef CPU_C_MIXED_H
#define CPU_C_MIXED_H

#include <stddef.h>
#include <stdint.h>

/* CRC-32 (reflected 0xEDB88320, as zlib), bit by bit. */
uint32_t crc32_thumb(const uint8_t* bytes, size_t length);
uint32_t crc32_arm(const uint8_t* bytes, size_t length);
/* The same, ARM code copied to IWRAM by crt0; too far for BL from ROM. */
__attribute__((long_call)) uint32_t crc32_iwram(const uint8_t* bytes, size_t length);

uint32_t fib_thumb(uint32_t n);
uint32_t fib_arm(uint32_t n);

/* A dense switch: compiled to a jump table. */
uint32_t weekday_code_thumb(uint32_t day);
uint32_t weekday_code_arm(uint32_t day);

#endif /* CPU_C_MIXED_H */
