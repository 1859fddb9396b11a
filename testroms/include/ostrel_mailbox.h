/* EWRAM mailbox through which our test cartridges report their verdict.
 *
 * Little-endian 32-bit words at 0x0203FF00:
 *   +0  magic 0x4D54534F ("OSTM")
 *   +4  status: 0 running, 1 passed, 2 failed
 *   +8  number of the first failing case (0 when none)
 *   +12 expected value of that case
 *   +16 value the cartridge got
 *   +20 number of cases run
 * After writing the final status the cartridge ends in a branch to itself.
 * Usable from C, C++ and assembly (the struct only outside assembly). */
#ifndef OSTREL_MAILBOX_H
#define OSTREL_MAILBOX_H

#define OSTREL_MAILBOX_ADDRESS 0x0203FF00
#define OSTREL_MAILBOX_MAGIC 0x4D54534F

#define OSTREL_MAILBOX_MAGIC_OFFSET 0
#define OSTREL_MAILBOX_STATUS_OFFSET 4
#define OSTREL_MAILBOX_CASE_OFFSET 8
#define OSTREL_MAILBOX_EXPECTED_OFFSET 12
#define OSTREL_MAILBOX_GOT_OFFSET 16
#define OSTREL_MAILBOX_CASES_RUN_OFFSET 20
#define OSTREL_MAILBOX_SIZE 24

#define OSTREL_STATUS_RUNNING 0
#define OSTREL_STATUS_PASSED 1
#define OSTREL_STATUS_FAILED 2

#ifndef __ASSEMBLER__
#include <stdint.h>

typedef struct OstrelMailbox {
    uint32_t magic;
    uint32_t status;
    uint32_t failing_case;
    uint32_t expected;
    uint32_t got;
    uint32_t cases_run;
} OstrelMailbox;
#endif

#endif /* OSTREL_MAILBOX_H */
