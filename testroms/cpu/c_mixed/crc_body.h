/* Body shared by the CRC-32 variants; each file compiles it for its state. */
#define CRC32_BODY(bytes, length)                                 \
    uint32_t crc = 0xFFFFFFFFu;                                   \
    for (size_t i = 0; i < (length); ++i) {                       \
        crc ^= (bytes)[i];                                        \
        for (int bit = 0; bit < 8; ++bit) {                       \
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u))); \
        }                                                         \
    }                                                             \
    return ~crc;

/* Expands to a whole function body in which every path returns, so nothing may follow it. With an
   unsigned day, anything above 6 takes the default and yields 0; none of the seven codes is 0, so
   a caller can tell a bad day apart: 4 gives 0x544855, 9 gives 0. */
#define WEEKDAY_BODY(day)    \
    switch (day) {           \
        case 0:              \
            return 0x53554E; \
        case 1:              \
            return 0x4D4F4E; \
        case 2:              \
            return 0x545545; \
        case 3:              \
            return 0x574544; \
        case 4:              \
            return 0x544855; \
        case 5:              \
            return 0x465249; \
        case 6:              \
            return 0x534154; \
        default:             \
            return 0;        \
    }
