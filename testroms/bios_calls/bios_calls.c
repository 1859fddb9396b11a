/* Calls our BIOS's SoftReset, Div, DivArm, Sqrt, CpuSet and CpuFastSet
 * through SWI and checks the results and that no other register changed. Needs the BIOS
 * mapped at 0 (not a CPU-only cartridge). Expected values are worked out by
 * hand. */
#include <stdint.h>

#include "bios_swi.h"
#include "ostrel_report.h"

typedef struct DivCase {
    int32_t numerator, denominator;
    uint32_t quotient, remainder, abs_quotient;
} DivCase;

static const DivCase kDivCases[] = {
    {100, 7, 14, 2, 14},
    {-100, 7, (uint32_t)-14, (uint32_t)-2, 14},
    {100, -7, (uint32_t)-14, 2, 14},
    {-100, -7, 14, (uint32_t)-2, 14},
    {7, 100, 0, 7, 0},
    {0, 5, 0, 0, 0},
    {0x7FFFFFFF, 1, 0x7FFFFFFF, 0, 0x7FFFFFFF},
    {(int32_t)0x80000000, -1, 0x80000000u, 0, 0x80000000u},
    {(int32_t)0x80000000, 2, 0xC0000000u, 0, 0x40000000u},
    {-5, 0, 0xFFFFFFFFu, (uint32_t)-5, 1},
    {5, 0, 1, 5, 1},
    {1000000, 1000, 1000, 0, 1000},
    {0x7FFFFFFF, 0x10000, 0x7FFF, 0xFFFF, 0x7FFF},
};

typedef struct SqrtCase {
    uint32_t x, root;
} SqrtCase;

static const SqrtCase kSqrtCases[] = {
    {0, 0},
    {1, 1},
    {2, 1},
    {3, 1},
    {4, 2},
    {99, 9},
    {100, 10},
    {65535, 255},
    {65536, 256},
    {0xFFFE0000u, 65534},
    {0xFFFE0001u, 65535},
    {0xFFFFFFFFu, 65535},
};

static uint16_t g_src16[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
static uint32_t g_src32[20];
static uint16_t g_dst16[12];
static uint32_t g_dst32[24];

static void clear_destinations(void) {
    for (unsigned i = 0; i < 12; ++i) g_dst16[i] = 0xEEEE;
    for (unsigned i = 0; i < 24; ++i) g_dst32[i] = 0xEEEEEEEEu;
}

static void check_div(void) {
    uint32_t id = 100;
    for (unsigned i = 0; i < sizeof kDivCases / sizeof kDivCases[0]; ++i, id += 10) {
        const DivCase* c = &kDivCases[i];
        const DivResult thumb =
            swi_div((uint32_t)c->numerator, (uint32_t)c->denominator, 0x22222222u, 0);
        ostrel_check(id, c->quotient, thumb.r0);
        ostrel_check(id + 1, c->remainder, thumb.r1);
        ostrel_check(id + 2, 0x22222222u, thumb.r2);
        ostrel_check(id + 3, c->abs_quotient, thumb.r3);
        /* DivArm takes the denominator in r0. */
        const DivResult arm_order =
            swi_div((uint32_t)c->denominator, (uint32_t)c->numerator, 0x22222222u, 1);
        ostrel_check(id + 4, c->quotient, arm_order.r0);
        ostrel_check(id + 5, c->remainder, arm_order.r1);
        ostrel_check(id + 6, c->abs_quotient, arm_order.r3);
        DivResult arm_state;
        arm_swi_div(c->numerator, c->denominator, &arm_state);
        ostrel_check(id + 7, c->quotient, arm_state.r0);
        ostrel_check(id + 8, c->remainder, arm_state.r1);
        ostrel_check(id + 9, 0x22222222u, arm_state.r2);
    }
}

static void check_sqrt(void) {
    uint32_t id = 300;
    for (unsigned i = 0; i < sizeof kSqrtCases / sizeof kSqrtCases[0]; ++i, id += 4) {
        const SqrtResult r = swi_sqrt(kSqrtCases[i].x);
        ostrel_check(id, kSqrtCases[i].root, r.r0);
        ostrel_check(id + 1, 0x11111111u, r.r1);
        ostrel_check(id + 2, 0x22222222u, r.r2);
        ostrel_check(id + 3, 0x33333333u, r.r3);
    }
}

static void check_cpu_set(void) {
    /* 16-bit copy of five halfwords; the sixth stays. */
    clear_destinations();
    ostrel_check(400, 0, swi_cpu_set(g_src16, g_dst16, 5, 0));
    ostrel_check(401, 0x1111, g_dst16[0]);
    ostrel_check(402, 0x5555, g_dst16[4]);
    ostrel_check(403, 0xEEEE, g_dst16[5]);
    /* Bit 21 is not part of the count: two halfwords. */
    clear_destinations();
    swi_cpu_set(g_src16 + 2, g_dst16, 0x200002, 0);
    ostrel_check(404, 0x3333, g_dst16[0]);
    ostrel_check(405, 0x4444, g_dst16[1]);
    ostrel_check(406, 0xEEEE, g_dst16[2]);
    /* 16-bit fill. */
    clear_destinations();
    swi_cpu_set(g_src16 + 7, g_dst16 + 1, 0x01000000 | 10, 0);
    ostrel_check(407, 0xEEEE, g_dst16[0]);
    ostrel_check(408, 0x8888, g_dst16[1]);
    ostrel_check(409, 0x8888, g_dst16[10]);
    ostrel_check(410, 0xEEEE, g_dst16[11]);
    /* 32-bit copy and fill. */
    clear_destinations();
    ostrel_check(411, 0, swi_cpu_set(g_src32, g_dst32, 0x04000000 | 7, 0));
    ostrel_check(412, 0xA0000000u, g_dst32[0]);
    ostrel_check(413, 0xA0000006u, g_dst32[6]);
    ostrel_check(414, 0xEEEEEEEEu, g_dst32[7]);
    clear_destinations();
    swi_cpu_set(g_src32 + 3, g_dst32, 0x05000000 | 4, 0);
    ostrel_check(415, 0xA0000003u, g_dst32[0]);
    ostrel_check(416, 0xA0000003u, g_dst32[3]);
    ostrel_check(417, 0xEEEEEEEEu, g_dst32[4]);
    /* A count of 0 writes nothing. */
    clear_destinations();
    swi_cpu_set(g_src32, g_dst32, 0x04000000, 0);
    ostrel_check(418, 0xEEEEEEEEu, g_dst32[0]);
}

static void check_cpu_fast_set(void) {
    /* Exactly three words (no rounding up). */
    clear_destinations();
    ostrel_check(500, 0, swi_cpu_set(g_src32, g_dst32, 3, 1));
    ostrel_check(501, 0xA0000002u, g_dst32[2]);
    ostrel_check(502, 0xEEEEEEEEu, g_dst32[3]);
    /* Seventeen words: two blocks of eight and one more. */
    clear_destinations();
    swi_cpu_set(g_src32, g_dst32, 17, 1);
    ostrel_check(503, 0xA0000000u, g_dst32[0]);
    ostrel_check(504, 0xA0000007u, g_dst32[7]);
    ostrel_check(505, 0xA0000008u, g_dst32[8]);
    ostrel_check(506, 0xA0000010u, g_dst32[16]);
    ostrel_check(507, 0xEEEEEEEEu, g_dst32[17]);
    /* Fill of ten words; bit 26 does not matter. */
    clear_destinations();
    ostrel_check(508, 0, swi_cpu_set(g_src32 + 5, g_dst32 + 1, 0x05000000 | 10, 1));
    ostrel_check(509, 0xEEEEEEEEu, g_dst32[0]);
    ostrel_check(510, 0xA0000005u, g_dst32[1]);
    ostrel_check(511, 0xA0000005u, g_dst32[10]);
    ostrel_check(512, 0xEEEEEEEEu, g_dst32[11]);
}

/* SoftReset restarts the cartridge; this EWRAM word (above the mailbox, not
 * touched by the reset or by crt0) tells the second start from the first. */
#define RESET_MARKER (*(volatile uint32_t*)0x0203FF40)
#define RESET_MARKER_VALUE 0x52535431u
#define SOFT_RESET_TARGET (*(volatile uint8_t*)0x03007FFA)
#define IWRAM_TOP_WORD (*(volatile uint32_t*)0x03007FF0)

static void soft_reset_once(void) {
    if (RESET_MARKER == RESET_MARKER_VALUE) return;
    RESET_MARKER = RESET_MARKER_VALUE;
    SOFT_RESET_TARGET = 0;        /* restart in ROM */
    IWRAM_TOP_WORD = 0xAAAAAAAAu; /* the reset clears the top 0x200 bytes */
    __asm__ volatile("swi 0" ::: "memory");
    for (;;) {
        /* SoftReset does not return: the run ends here without a verdict. */
    }
}

int main(void) {
    soft_reset_once();
    RESET_MARKER = 0;
    ostrel_report_begin();
    ostrel_check(1, 0, IWRAM_TOP_WORD);
    for (unsigned i = 0; i < 20; ++i) g_src32[i] = 0xA0000000u + i;
    check_div();
    check_sqrt();
    check_cpu_set();
    check_cpu_fast_set();
    ostrel_check(600, 0, swi_unknown());
    ostrel_report_end();
}
