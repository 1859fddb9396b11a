/* Compiled C on both states: crt0's section set-up, libgcc division,
 * 64-bit arithmetic, newlib's memcpy/memset, recursion, jump tables, and calls
 * between Thumb, ARM and IWRAM code (directly, through veneers and through
 * function pointers). Expected values are worked out independently of the
 * code (the CRC-32 check value of "123456789" is the standard 0xCBF43926). */
#include <stdint.h>
#include <string.h>

#include "crc_body.h"
#include "mixed.h"
#include "ostrel_report.h"

uint32_t crc32_thumb(const uint8_t* bytes, size_t length){CRC32_BODY(bytes, length)}

uint32_t fib_thumb(uint32_t n) {
    return n < 2 ? n : fib_thumb(n - 1) + fib_thumb(n - 2);
}

uint32_t weekday_code_thumb(uint32_t day) { WEEKDAY_BODY(day) }

static uint32_t g_data = 0x600DDA7Au;
static uint32_t g_bss[4];
__attribute__((section(".ewram"))) static uint32_t g_ewram = 0xE3E3E3E3u;
static const uint8_t kCheckInput[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

/* Values the compiler cannot fold: read through a volatile. */
static uint32_t opaque(uint32_t v) {
    volatile uint32_t box = v;
    return box;
}

static void check_sections(void) {
    ostrel_check(1, 0x600DDA7Au, g_data);
    ostrel_check(2, 0, g_bss[0] | g_bss[1] | g_bss[2] | g_bss[3]);
    ostrel_check(3, 0xE3E3E3E3u, g_ewram);
    /* Only the top address byte is compared, so any offset the linker picks within IWRAM passes:
       0x03000124 masks to 0x03000000. */
    ostrel_check(4, 0x03000000u, (uint32_t)&crc32_iwram & 0xFF000000u);
}

static void check_crc(void) {
    ostrel_check(10, 0xCBF43926u, crc32_thumb(kCheckInput, 9));
    ostrel_check(11, 0xCBF43926u, crc32_arm(kCheckInput, 9));
    ostrel_check(12, 0xCBF43926u, crc32_iwram(kCheckInput, 9));
    uint32_t (*const via_pointer[3])(const uint8_t*, size_t) = {crc32_thumb, crc32_arm,
                                                                crc32_iwram};
    /* The index goes through opaque so that the compiler can't turn these into direct calls. Bit 0
       of each pointer selects the state, set for Thumb and clear for ARM. The cases are numbered
       13 to 15. */
    for (uint32_t i = 0; i < 3; ++i) {
        ostrel_check(13 + i, 0xCBF43926u, via_pointer[opaque(i)](kCheckInput, 9));
    }
}

static void check_division(void) {
    ostrel_check(20, 142857, opaque(1000000) / opaque(7));
    ostrel_check(21, 1, opaque(1000000) % opaque(7));
    ostrel_check(22, 0x55555555u, opaque(0xFFFFFFFFu) / opaque(3));
    ostrel_check(23, 5, opaque(0xFFFFFFFFu) % opaque(10));
    const int32_t minus_million = (int32_t)opaque((uint32_t)-1000000);
    /* Signed division truncates toward zero and the remainder takes the dividend's sign: -1000000
       = 7 * -142857 - 1, and below, 7 = -2 * -3 + 1. Rounding down would give -4 and -1 for that
       second pair. */
    ostrel_check(24, (uint32_t)-142857, (uint32_t)(minus_million / (int32_t)opaque(7)));
    ostrel_check(25, (uint32_t)-1, (uint32_t)(minus_million % (int32_t)opaque(7)));
    ostrel_check(26, (uint32_t)-3, (uint32_t)((int32_t)opaque(7) / (int32_t)opaque((uint32_t)-2)));
    ostrel_check(27, 1, (uint32_t)((int32_t)opaque(7) % (int32_t)opaque((uint32_t)-2)));
}

static void check_64_bit(void) {
    /* The cast widens before multiplying; a 32-bit product would lose the high word. The full
       square is 2^64 - 2^33 + 1, or 0xFFFFFFFE00000001. */
    const uint64_t square = (uint64_t)opaque(0xFFFFFFFFu) * opaque(0xFFFFFFFFu);
    ostrel_check(30, 0x00000001u, (uint32_t)square);
    ostrel_check(31, 0xFFFFFFFEu, (uint32_t)(square >> 32));
    const uint64_t big = ((uint64_t)opaque(0x12345678u) << 32) | opaque(0x9ABCDEF0u);
    /* The quotient 0x100005B00205 needs more than 32 bits, so both of its halves are checked. */
    const uint64_t q = big / opaque(0x12345);
    const uint64_t r = big % opaque(0x12345);
    ostrel_check(32, 0x5B00205u, (uint32_t)q);
    ostrel_check(33, 0x1000u, (uint32_t)(q >> 32));
    ostrel_check(34, 0xA497u, (uint32_t)r);
    const int64_t product = (int64_t)-0x123456789LL * (int64_t)(int32_t)opaque(77);
    ostrel_check(35, 0x641FDBCBu, (uint32_t)(uint64_t)product);
    ostrel_check(36, 0xFFFFFFA8u, (uint32_t)((uint64_t)product >> 32));
    /* Shifting right by 40 takes the result from the high word alone, moved by 8. The left shift
       by 12 must carry the top 12 bits of the low word, 0x9AB, into the high word. */
    const uint32_t amount = opaque(40);
    ostrel_check(37, 0x00123456u, (uint32_t)(big >> amount));
    ostrel_check(38, 0x456789ABu, (uint32_t)((big << (amount - 28)) >> 32));
}

static void check_library_and_control(void) {
    uint8_t source[48];
    uint8_t target[48];
    /* Values wrap at 256 (i = 37: 262 becomes 6), yet all 48 differ because 7 is odd, so a copy
       from a wrong offset shows up. */
    for (uint32_t i = 0; i < 48; ++i) source[i] = (uint8_t)(i * 7 + 3);
    memset(target, 0xEE, sizeof target);
    /* Fills target[3] to target[39], with target[3 + k] = source[1 + k]. The 0xEE bytes at 2 and
       40 reveal a write past either end. */
    memcpy(target + opaque(3), source + opaque(1), opaque(37));
    ostrel_check(40, 0xEE, target[2]);
    ostrel_check(41, 10, target[3]);                     /* source[1] = 10 */
    ostrel_check(42, (uint8_t)(37 * 7 + 3), target[39]); /* source[37] */
    ostrel_check(43, 0xEE, target[40]);
    /* Overwrites target[5] to target[15]; the next checks read its last four bytes and the first
       byte after them. */
    memset(target + opaque(5), opaque(0x42), opaque(11));
    ostrel_check(44, 0x42424242u,
                 (uint32_t)target[12] | (uint32_t)target[13] << 8 | (uint32_t)target[14] << 16 |
                     (uint32_t)target[15] << 24);
    ostrel_check(45, (uint8_t)(14 * 7 + 3), target[16]); /* untouched: source[14] */

    ostrel_check(50, 6765, fib_thumb(opaque(20)));
    ostrel_check(51, 6765, fib_arm(opaque(20)));
    ostrel_check(52, 0x544855, weekday_code_thumb(opaque(4)));
    ostrel_check(53, 0x534154, weekday_code_arm(opaque(6)));
    ostrel_check(54, 0, weekday_code_thumb(opaque(9)));
    ostrel_check(55, 0x53554E, weekday_code_arm(opaque(0)));
}

/* The begin call has to come first because it clears the counters, and the end call last because
   it does not return. */
int main(void) {
    ostrel_report_begin();
    check_sections();
    check_crc();
    check_division();
    check_64_bit();
    check_library_and_control();
    ostrel_report_end();
}
