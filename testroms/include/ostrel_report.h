/* Report helpers of our test cartridges: they fill the EWRAM mailbox. */
#ifndef OSTREL_REPORT_H
#define OSTREL_REPORT_H

#include <stdint.h>

#include "ostrel_mailbox.h"

/* Writes the magic, status "running" and zero counters. */
void ostrel_report_begin(void);

/* Counts one case; the first case whose got differs from expected is recorded
 * (its number, expected and got). Callable from ARM and Thumb code (AAPCS:
 * r0 = case, r1 = expected, r2 = got; r0-r3, r12 and lr are clobbered). */
void ostrel_check(uint32_t case_id, uint32_t expected, uint32_t got);

/* Nonzero once a case has failed. */
int ostrel_failed(void);

/* Writes the final status (failed when any case failed or none ran, passed
 * otherwise) and ends in a branch to itself. */
__attribute__((noreturn)) void ostrel_report_end(void);

#endif /* OSTREL_REPORT_H */
