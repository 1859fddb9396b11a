/* Records of the tables generated with the translated code: dispatch
 * entries, native RAM blocks and their instruction index, function names and
 * guest data symbols. Compiles as C and as C++. */
#ifndef GBAOSTREL_RUNTIME_CORE_DISPATCH_TABLES_H
#define GBAOSTREL_RUNTIME_CORE_DISPATCH_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TranslatedFn)(void);

typedef struct NativeDispatchEntry {
    uint32_t pc;
    uint8_t thumb;
    uint8_t resume; /* 1: the instruction lies inside its function */
    TranslatedFn fn;
} NativeDispatchEntry;

typedef struct NativeRamBlock {
    const uint8_t* bytes;
    uint32_t length;
    uint8_t thumb;
    TranslatedFn ram_fn;
    TranslatedFn rom_fn; /* may be null */
    const uint8_t* mask; /* may be null: every byte compared */
} NativeRamBlock;

typedef struct NativeRamInsnKey {
    uint64_t key; /* (instruction & mask) << 1 | thumb */
    uint32_t block;
    uint32_t offset;
} NativeRamInsnKey;

typedef struct GuestFunctionName {
    uint32_t pc;
    const char* name;
} GuestFunctionName;

typedef struct GuestDataSymbol {
    uint32_t address;
    uint32_t size; /* 0: unknown */
    const char* name;
} GuestDataSymbol;

/* The game and BIOS dispatch tables, sorted by pc, linked in by name with
 * their counts. Programs without translated code get empty tables. */
extern const NativeDispatchEntry g_runtime_game_dispatch_table[];
extern const uint32_t g_runtime_game_dispatch_count;
extern const NativeDispatchEntry g_runtime_bios_dispatch_table[];
extern const uint32_t g_runtime_bios_dispatch_count;

#ifdef __cplusplus
}
#endif

#endif
