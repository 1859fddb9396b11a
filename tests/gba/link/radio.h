// Wireless adapters on bare I/O blocks, and the console side of their
// protocol played by a small driver: it writes SIOCNT, SIODATA32 and RCNT as a
// game does and advances every console together, as the session's device
// phase does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gba/io/gba_io.h"
#include "gba/link/wireless_domain.h"
#include "gba/state/sim_state_stream.h"

namespace radio_test {

using Domain = gba::GbaWirelessDomain;
using Words = std::vector<uint32_t>;

constexpr uint32_t kSiodata = 0x120;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kRcnt = 0x134;
// 32-bit normal mode, fast clock; bit 0 the console clocks.
constexpr uint16_t kNormal32Fast = 0x1002;
constexpr uint16_t kInternal = 0x0001;
constexpr uint16_t kStart = 0x0080;
constexpr uint16_t kIrq = 0x4000;
constexpr uint32_t kMark = 0x99660000;

inline uint32_t command_word(uint8_t command, size_t words) {
    return kMark | static_cast<uint32_t>(words << 8) | command;
}

struct Radio {
    explicit Radio(size_t n) : domain(n) {
        for (size_t i = 0; i < n; ++i) {
            io.push_back(std::make_unique<gba::GbaIo>());
            io.back()->attach_serial_device(&domain.endpoint(i));
        }
    }

    void write(size_t p, uint32_t o, uint16_t v) { io[p]->write16(o, v, true); }
    uint16_t read(size_t p, uint32_t o) { return io[p]->read16(o); }
    uint32_t data(size_t p) {
        return read(p, kSiodata) | (static_cast<uint32_t>(read(p, kSiodata + 2)) << 16);
    }
    void set_data(size_t p, uint32_t w) {
        write(p, kSiodata, static_cast<uint16_t>(w));
        write(p, kSiodata + 2, static_cast<uint16_t>(w >> 16));
    }

    // Every console runs `cycles`, in steps that end at the domain's events
    // as a device scheduler's would.
    void run(uint64_t cycles) {
        while (cycles > 0) {
            uint64_t d = cycles;
            for (auto& i : io) {
                const uint32_t e = i->cycles_to_next_serial_event();
                if (e != 0) d = std::min<uint64_t>(d, e);
            }
            for (auto& i : io) i->advance_serial(static_cast<uint32_t>(d));
            cycles -= d;
        }
    }

    // The RCNT reset edge, then serial mode in 32-bit normal mode.
    void reset(size_t p) {
        write(p, kRcnt, 0x8022);
        write(p, kRcnt, 0x0000);
        write(p, kSiocnt, kNormal32Fast | kInternal);
    }

    // One transfer clocked by console p; returns the adapter's word.
    uint32_t transfer(size_t p, uint32_t w) {
        set_data(p, w);
        write(p, kSiocnt, kNormal32Fast | kInternal | kStart);
        run(256);
        EXPECT_EQ(read(p, kSiocnt) & kStart, 0) << "transfer of console " << p << " still busy";
        return data(p);
    }

    void handshake(size_t p) {
        reset(p);
        uint16_t last = 0;
        for (uint16_t h : {0x494E, 0x544E, 0x4E45, 0x4F44, 0x8001}) {
            transfer(p, h | (static_cast<uint32_t>(static_cast<uint16_t>(~last)) << 16));
            last = h;
        }
    }

    // A command and its words; returns the reply's header then its words.
    Words command(size_t p, uint8_t cmd, const Words& params = {}) {
        EXPECT_EQ(transfer(p, command_word(cmd, params.size())), 0x80000000u);
        for (uint32_t w : params) EXPECT_EQ(transfer(p, w), 0x80000000u);
        Words reply{transfer(p, 0)};
        if ((reply[0] >> 16) != 0x9966) return reply;
        const uint32_t n = (reply[0] >> 8) & 0xFF;
        for (uint32_t k = 0; k < n; ++k) reply.push_back(transfer(p, 0));
        return reply;
    }

    std::vector<std::unique_ptr<gba::GbaIo>> io;  // outlives the domain
    Domain domain;
};

// The reply a command gets: its command byte and words.
inline Words ok(uint8_t cmd, Words words = {}) {
    Words r{command_word(static_cast<uint8_t>(cmd | 0x80), words.size())};
    r.insert(r.end(), words.begin(), words.end());
    return r;
}
inline Words error(uint32_t code) { return {command_word(0xEE, 1), code}; }

// A parent on adapter `parent` and a child per adapter in `children`, joined
// through the commands (handshakes done, the parent's slots as `setup`).
inline void join(Radio& r, size_t parent, const std::vector<size_t>& children, uint32_t setup = 0) {
    r.handshake(parent);
    EXPECT_EQ(r.command(parent, 0x17, {setup}), ok(0x17));
    EXPECT_EQ(r.command(parent, 0x19), ok(0x19));
    for (size_t c : children) {
        r.handshake(c);
        EXPECT_EQ(r.command(c, 0x1C), ok(0x1C));
        EXPECT_EQ(r.command(c, 0x1F, {static_cast<uint32_t>(0x6000 + parent)}), ok(0x1F));
    }
}

// Edits one adapter through the domain's own record: saved, changed, loaded.
inline void edit(Domain& d, size_t index, const std::function<void(Domain::Adapter&)>& change) {
    std::vector<uint8_t> bytes = d.save_state();
    Domain::Adapter a;
    SimStateReader r(bytes.data() + 12 + index * Domain::kAdapterRecordBytes,
                     Domain::kAdapterRecordBytes);
    Domain::read_adapter_record(r, a);
    change(a);
    SimStateWriter w;
    Domain::write_adapter_record(w, a);
    std::copy(w.bytes.begin(), w.bytes.end(),
              bytes.begin() + 12 + static_cast<long>(index * Domain::kAdapterRecordBytes));
    std::string err;
    ASSERT_TRUE(d.load_state(bytes.data(), bytes.size(), &err)) << err;
}

}  // namespace radio_test
