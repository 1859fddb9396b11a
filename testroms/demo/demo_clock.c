/* The cartridge clock, a serial device on the GPIO port in the ROM area:
 * data at 0x080000C4 (pin 0 serial clock, pin 1 serial data, pin 2 chip
 * select), direction at 0x080000C6, control at 0x080000C8 (1: the port
 * reads back). A transfer raises chip select, sends a command byte most
 * significant bit first on rising clock edges, then moves the register
 * bytes least significant bit first. */
#include "demo.h"
#include "ostrel_hw.h"

#define GPIO_DATA OSTREL_REG16(0x080000C4)
#define GPIO_DIRECTION OSTREL_REG16(0x080000C6)
#define GPIO_CONTROL OSTREL_REG16(0x080000C8)

enum {
    kSck = 1,
    kSio = 2,
    kCs = 4,
    kCommandWriteControl = 0x62, /* register 1, write */
    kCommandReadDateTime = 0x65, /* register 2, read */
    kControl24Hour = 0x40,
};

/* The clock library signature by which the cartridge declares its clock. */
__attribute__((aligned(4))) const char kClockSignature[] = "SIIRTC_V001";

static void begin_transfer(void) {
    GPIO_DATA = kSck;
    GPIO_DIRECTION = kSck | kSio | kCs;
    GPIO_DATA = kSck | kCs;
}

static void end_transfer(void) { GPIO_DATA = kSck; }

static void send_byte(uint32_t value, int msb_first) {
    for (int i = 0; i < 8; ++i) {
        const uint32_t bit = (value >> (msb_first ? 7 - i : i)) & 1;
        GPIO_DATA = (uint16_t)(kCs | bit << 1);
        GPIO_DATA = (uint16_t)(kCs | kSck | bit << 1);
    }
}

static uint8_t receive_byte(void) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        GPIO_DATA = kCs;
        GPIO_DATA = kCs | kSck;
        value |= ((GPIO_DATA >> 1) & 1u) << i;
    }
    return (uint8_t)value;
}

void clock_init(void) {
    /* A read through a volatile pointer keeps the signature in the image. */
    if (*(const volatile char*)kClockSignature != 'S') return;
    GPIO_CONTROL = 1;
    begin_transfer();
    send_byte(kCommandWriteControl, 1);
    send_byte(kControl24Hour, 0);
    end_transfer();
}

void clock_read(ClockTime* time) {
    uint8_t bytes[7];
    begin_transfer();
    send_byte(kCommandReadDateTime, 1);
    GPIO_DIRECTION = kSck | kCs; /* the clock drives the data pin */
    for (int i = 0; i < 7; ++i) bytes[i] = receive_byte();
    end_transfer();
    time->year = bytes[0];
    time->month = bytes[1];
    time->day = bytes[2];
    time->weekday = (uint8_t)(bytes[3] & 7);
    time->hour = (uint8_t)(bytes[4] & 0x3F);
    time->minute = bytes[5];
    time->second = bytes[6];
}
