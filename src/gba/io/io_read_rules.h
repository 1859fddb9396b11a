// What a CPU read of each I/O halfword (0x000-0x3FE) returns: the readable
// bits of a register, 0 for the unused half of a register's word and for the
// write-only DMA word counts, and open bus (what the bus last carried) for
// the other write-only registers and for unused words. This table is the one
// place that says it; the I/O block masks its reads with it and the bus
// answers the open-bus halfwords.
#pragma once

#include <cstdint>

namespace gba {

struct IoReadRule {
    uint16_t mask = 0;     // bits a read returns; the others read 0
    bool open_bus = true;  // nothing drives the data lines: the bus answers
};

// Rule of the halfword that holds offset `o` (o < 0x400).
IoReadRule io_read_rule(uint32_t o);

}  // namespace gba
