/*
 * Keeps a test ROM's results in a volatile mailbox at a fixed address: the begin call resets the
 * fields, each check counts itself but only the first mismatch is stored, and the end call writes
 * the verdict and never returns.
 */
#include "ostrel_report.h"

#define MAILBOX ((volatile OstrelMailbox*)OSTREL_MAILBOX_ADDRESS)

void ostrel_report_begin(void) {
    MAILBOX->status = OSTREL_STATUS_RUNNING;
    MAILBOX->failing_case = 0;
    MAILBOX->expected = 0;
    MAILBOX->got = 0;
    MAILBOX->cases_run = 0;
    MAILBOX->magic = OSTREL_MAILBOX_MAGIC;
}

void ostrel_check(uint32_t case_id, uint32_t expected, uint32_t got) {
    MAILBOX->cases_run = MAILBOX->cases_run + 1;
    if (got != expected && MAILBOX->failing_case == 0) {
        /* Case numbers start at 1, so 0 always means "no failure". */
        MAILBOX->failing_case = case_id != 0 ? case_id : 0xFFFFFFFFu;
        MAILBOX->expected = expected;
        MAILBOX->got = got;
    }
}

int ostrel_failed(void) { return MAILBOX->failing_case != 0; }

void ostrel_report_end(void) {
    /* Zero cases run counts as a failure, so a program that skipped its checks cannot pass. */
    const int failed = ostrel_failed() || MAILBOX->cases_run == 0;
    MAILBOX->status = failed ? OSTREL_STATUS_FAILED : OSTREL_STATUS_PASSED;
    /* A branch to itself is what the harness waits for. */
    __asm__ volatile("1: b 1b" ::: "memory");
    __builtin_unreachable();
}
