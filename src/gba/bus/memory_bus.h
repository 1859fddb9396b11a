// The bus interfaces of the console: the CPU bus with the report of unmapped
// accesses, and the optional observer of writes that tools may install.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"

namespace gba {

class MemoryBus : public armv4t::Bus {
public:
    // An access that no memory or device answered.
    virtual void on_unmapped(uint32_t address, uint32_t value, bool is_write, uint8_t width) = 0;
};

// Region kinds told to the observer.
enum GbaObservedRegion : uint32_t {
    kObservedEwram = 0,
    kObservedIwram = 1,
    kObservedPalette = 2,
    kObservedVram = 3,
    kObservedOam = 4,
    kObservedOther = 5,
};

class GbaBusObserver {
public:
    virtual ~GbaBusObserver() = default;
    // Offered every write before it happens; true consumes it.
    virtual bool on_write(uint32_t region_kind, uint32_t offset, uint32_t address, uint8_t width,
                          uint32_t old_value, uint32_t new_value) = 0;
    // Told of every read of the I/O region.
    virtual void on_io_read(uint32_t address) { (void)address; }
};

}  // namespace gba
