// A bus for interpreter tests: sparse byte memory, a log of every access and
// timing query in call order, and timing answers a test can program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "armv4t/bus.h"

namespace armv4t::test {

enum class Call { Read, Write, MemCycles, FetchWaits, PrefetchAdjust };

// Fields that a call does not use hold 0 or false, as RecordingBus fills them: a data access
// always has sequential and thumb false, and a MemCycles query has value 0.
struct BusEvent {
    Call call;
    uint32_t address;  // data address, or the pc of a fetch/prefetch query
    uint32_t width;    // bytes; 0 for fetch and prefetch queries
    uint32_t value;    // data value, or the cycles given to prefetch_adjust
    bool sequential;
    bool thumb;

    // Compares every field, so an expected event in a test must also carry the 0 and false of the
    // fields its call does not use.
    bool operator==(const BusEvent&) const = default;
};

class RecordingBus : public Bus {
public:
    // An address that was never written has no entry and reads as 0. Reading adds no entry, so the
    // map holds only bytes that were stored.
    std::map<uint32_t, uint8_t> memory;
    std::vector<BusEvent> events;

    // Programmable timing; the defaults are the base answers.
    std::function<uint32_t(uint32_t, uint8_t, bool)> mem_cycles_answer = [](uint32_t, uint8_t,
                                                                            bool) { return 1u; };
    std::function<uint32_t(uint32_t, bool, bool)> fetch_waits_answer = [](uint32_t, bool, bool) {
        return 0u;
    };
    // Signed, so a negative delta can pull the answer below the cycles given, or below zero: 2
    // cycles with a delta of -3 answer -1.
    int32_t prefetch_delta = 0;  // prefetch_adjust returns cycles + delta

    // Stores the low byte first: 0x11223344 at 0x100 puts 0x44 at 0x100 and 0x11 at 0x103. Neither
    // this nor peek32 touches the log, so a test can set up and inspect memory without adding
    // events.
    void poke32(uint32_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i) memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint32_t peek32(uint32_t address) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{byte(address + i)} << (8 * i);
        return v;
    }
    // Uses find rather than operator[], which would insert a zero byte and could not be called
    // from a const method.
    uint8_t byte(uint32_t address) const {
        auto it = memory.find(address);
        return it == memory.end() ? 0 : it->second;
    }

    std::vector<BusEvent> of(Call call) const {
        std::vector<BusEvent> out;
        for (const BusEvent& e : events) {
            if (e.call == call) out.push_back(e);
        }
        return out;
    }
    std::vector<BusEvent> data_accesses() const {
        std::vector<BusEvent> out;
        for (const BusEvent& e : events) {
            if (e.call == Call::Read || e.call == Call::Write) out.push_back(e);
        }
        return out;
    }

    // The narrowing casts in read8 and read16 lose nothing, because read assembles only as many
    // bytes as the width asks for.
    uint8_t read8(uint32_t a) override { return static_cast<uint8_t>(read(a, 1)); }
    uint16_t read16(uint32_t a) override { return static_cast<uint16_t>(read(a, 2)); }
    uint32_t read32(uint32_t a) override { return read(a, 4); }
    void write8(uint32_t a, uint8_t v) override { write(a, 1, v); }
    void write16(uint32_t a, uint16_t v) override { write(a, 2, v); }
    void write32(uint32_t a, uint32_t v) override { write(a, 4, v); }

    uint32_t mem_cycles(uint32_t address, uint8_t width, bool sequential) override {
        // Logged before the answer is computed, so an answer function that looks at events already
        // finds its own query at the end.
        events.push_back({Call::MemCycles, address, width, 0, sequential, false});
        return mem_cycles_answer(address, width, sequential);
    }
    uint32_t fetch_waits(uint32_t pc, bool thumb, bool sequential) override {
        // The event lists sequential before thumb, the reverse of this method's parameters.
        events.push_back({Call::FetchWaits, pc, 0, 0, sequential, thumb});
        return fetch_waits_answer(pc, thumb, sequential);
    }
    int32_t prefetch_adjust(uint32_t cycles, uint32_t pc, bool thumb) override {
        // The cycles go into the value field, and sequential stays false because the query has no
        // such argument.
        events.push_back({Call::PrefetchAdjust, pc, 0, cycles, false, thumb});
        return static_cast<int32_t>(cycles) + prefetch_delta;
    }

private:
    uint32_t read(uint32_t address, uint32_t width) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < width; ++i) v |= uint32_t{byte(address + i)} << (8 * i);
        // Logged after the bytes are joined, so the event carries the value returned,
        // zero-extended to 32 bits. The address is kept as given, with no alignment applied.
        events.push_back({Call::Read, address, width, v, false, false});
        return v;
    }
    void write(uint32_t address, uint32_t width, uint32_t value) {
        for (uint32_t i = 0; i < width; ++i)
            memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
        events.push_back({Call::Write, address, width, value, false, false});
    }
};

}  // namespace armv4t::test
