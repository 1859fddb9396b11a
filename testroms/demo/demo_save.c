/* The demo's save in a 64 KiB Flash: an 8-byte record at offset 0 ("OSTD",
 * boot counter, high score), written with the Flash command sequences
 * (unlock 0xAA at 0x5555 and 0x55 at 0x2AAA, then the command). */
#include "demo.h"
#include "ostrel_hw.h"

#define FLASH ((volatile uint8_t*)0x0E000000)

/* The save library signature by which the cartridge declares its save type;
 * the scan only looks at word-aligned positions. */
__attribute__((aligned(4))) const char kFlashSignature[] = "FLASH512_V133";

enum { kPollLimit = 100000 };

static void flash_command(uint8_t command) {
    FLASH[0x5555] = 0xAA;
    FLASH[0x2AAA] = 0x55;
    FLASH[0x5555] = command;
}

/* Waits until the byte at offset reads `value`; false after the limit. */
static int flash_wait(uint32_t offset, uint8_t value) {
    for (int i = 0; i < kPollLimit; ++i) {
        if (FLASH[offset] == value) return 1;
    }
    return 0;
}

uint16_t save_flash_id(void) {
    flash_command(0x90);
    const uint16_t id = (uint16_t)(FLASH[0] << 8 | FLASH[1]);
    FLASH[0x5555] = 0xF0;
    /* A read through a volatile pointer keeps the signature in the image. */
    return *(const volatile char*)kFlashSignature == 'F' ? id : 0;
}

int save_read(DemoSave* save) {
    uint8_t record[8];
    for (int i = 0; i < 8; ++i) record[i] = FLASH[i];
    save->boots = 0;
    save->high_score = 0;
    if (record[0] != 'O' || record[1] != 'S' || record[2] != 'T' || record[3] != 'D') return 0;
    save->boots = (uint16_t)(record[4] | record[5] << 8);
    save->high_score = (uint16_t)(record[6] | record[7] << 8);
    return 1;
}

int save_write(const DemoSave* save) {
    const uint8_t record[8] = {'O',
                               'S',
                               'T',
                               'D',
                               (uint8_t)save->boots,
                               (uint8_t)(save->boots >> 8),
                               (uint8_t)save->high_score,
                               (uint8_t)(save->high_score >> 8)};
    flash_command(0x80); /* erase sector 0 */
    FLASH[0x5555] = 0xAA;
    FLASH[0x2AAA] = 0x55;
    FLASH[0x0000] = 0x30;
    if (!flash_wait(0, 0xFF)) return 0;
    for (uint32_t i = 0; i < sizeof record; ++i) {
        flash_command(0xA0); /* program one byte */
        FLASH[i] = record[i];
        if (!flash_wait(i, record[i])) return 0;
    }
    return 1;
}
