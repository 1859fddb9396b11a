/* Guest register file of the ARM7TDMI and the arithmetic vocabulary of
 * translated code: flag setters, condition test, register-amount shifters,
 * status-register access and the User-bank view of the registers.
 * Compiles as C and as C++; every function has C linkage because translated
 * units and run-time compiled overlays call them by name. */
#ifndef GBAOSTREL_RUNTIME_CORE_GUEST_CPU_H
#define GBAOSTREL_RUNTIME_CORE_GUEST_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x1Fu

#define ARM_MODE_USER 0x10u
#define ARM_MODE_FIQ 0x11u
#define ARM_MODE_IRQ 0x12u
#define ARM_MODE_SUPERVISOR 0x13u
#define ARM_MODE_ABORT 0x17u
#define ARM_MODE_UNDEFINED 0x1Bu
#define ARM_MODE_SYSTEM 0x1Fu

/* Register banks: 0 User/System (and every unlisted mode), 1 FIQ, 2 IRQ,
 * 3 Supervisor, 4 Abort, 5 Undefined. */
#define GUEST_BANK_COUNT 6

typedef struct GuestCpuState {
    uint32_t R[16];
    uint32_t cpsr;
    uint32_t banked_sp[GUEST_BANK_COUNT];
    uint32_t banked_lr[GUEST_BANK_COUNT];
    uint32_t spsr[GUEST_BANK_COUNT];
    uint32_t usr_r8_r12[5]; /* shared R8-R12 while FIQ mode is current */
    uint32_t fiq_r8_r12[5]; /* FIQ's R8-R12 while another mode is current */
} GuestCpuState;

extern GuestCpuState g_cpu;

/* Bank index of a mode value (bank 0 for anything unlisted). */
uint32_t runtime_mode_bank(uint32_t mode);
/* 1 for User (0x10) and System (0x1F). */
int runtime_mode_is_user_or_system(uint32_t mode);
/* Saves the registers of mode `from` and loads those of mode `to`. */
void runtime_rebank(uint32_t from_mode, uint32_t to_mode);

void arm_set_nz(uint32_t result);
void arm_set_nzc_logic(uint32_t result, uint32_t carry);
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
int arm_cond_passes(uint32_t cond);

uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry);

uint32_t runtime_mrs_cpsr(void);
uint32_t runtime_mrs_spsr(void);
void runtime_msr_cpsr(uint32_t value, uint32_t field_mask);
void runtime_msr_spsr(uint32_t value, uint32_t field_mask);
uint32_t runtime_read_user_reg(uint32_t index);
void runtime_write_user_reg(uint32_t index, uint32_t value);
void runtime_restore_cpsr_from_spsr(void);
uint32_t runtime_current_pc(void);

#ifdef __cplusplus
}
#endif

#endif
