/* ARM-state half of cpu_c_mixed. */
#include "crc_body.h"
#include "mixed.h"

uint32_t crc32_arm(const uint8_t* bytes, size_t length) { CRC32_BODY(bytes, length) }

/* noinline keeps the body in .iwram: inlined into a caller, the code would run from that caller's
   section instead. */
__attribute__((section(".iwram"), noinline)) uint32_t crc32_iwram(const uint8_t* bytes,
                                                                  size_t length){
    CRC32_BODY(bytes, length)}

uint32_t fib_arm(uint32_t n) {
    return n < 2 ? n : fib_arm(n - 1) + fib_arm(n - 2);
}

uint32_t weekday_code_arm(uint32_t day) { WEEKDAY_BODY(day) }
