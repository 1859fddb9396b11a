// Linked sessions of one of our cartridges (the demo unless a fixture names
// another) booted through our BIOS, both run through their translated code
// (a miss in a linked session is fatal).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "exec_machine.h"
#include "gba/image/bios_image.h"
#include "gba/state/sim_state_stream.h"
#include "runtime/multiplayer/multiplayer_session.h"

namespace linked_test {

using Session = gbaostrel::GbaMultiplayerSession;

class LinkedDemo : public ::testing::Test {
protected:
    // The cartridge's name in the build's testroms folder; the test program
    // links its translation.
    virtual std::string cartridge() const { return "demo"; }

    void SetUp() override {
        const std::string dir = std::string(GBAOSTREL_BUILD_DIR) + "/testroms/";
        const std::string bios = dir + "bios/ostrel_bios.bin";
        const std::string cart = dir + cartridge() + ".gba";
        if (access(cart.c_str(), R_OK) != 0 || access(bios.c_str(), R_OK) != 0) {
            GTEST_SKIP() << "our " << cartridge() << " cartridge or BIOS is not built";
        }
        std::string error;
        ASSERT_TRUE(bios_.load(bios, "", &error)) << error;
        rom_ = exec_test::read_file(cart);
        sha1_ = sha1_hex(sha1_digest(rom_.data(), rom_.size()));
    }

    // n machines with ids `ids`, the cable in the listed port order, one
    // seat per machine in machine order.
    Session::Config config(std::vector<int32_t> ids, std::vector<int32_t> ports = {}) const {
        Session::Config c;
        for (int32_t id : ids) c.machines.push_back({id, cartridge(), sha1_, 0});
        c.links.push_back({0, ports.empty() ? ids : ports});
        c.seats = ids;
        return c;
    }

    // The caller's part: BIOS, cartridge and save media in every machine.
    std::unique_ptr<Session> make(Session::Config c) const {
        auto s = std::make_unique<Session>(std::move(c));
        for (const auto& m : s->machines()) {
            m->bus.bios = &bios_;
            m->console.load_cartridge({rom_.data(), rom_.size()});
            exec_test::set_up_save_media(m->bus, rom_);
        }
        return s;
    }
    std::unique_ptr<Session> make(int n) const {
        std::vector<int32_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(i);
        return make(config(ids));
    }

    // Input of frame f for seat i: a fixed, changing pattern of keys.
    static std::vector<uint16_t> row(const Session& s, uint64_t f) {
        std::vector<uint16_t> r(s.config().seats.size());
        for (size_t i = 0; i < r.size(); ++i) {
            r[i] =
                static_cast<uint16_t>(((f / 7 + i * 3) % 11) < 3 ? 1u << ((f / 13 + i) % 10) : 0);
        }
        return r;
    }
    static void step(Session& s, uint64_t f) {
        const auto r = row(s, f);
        s.run_frame(r.data(), r.size());
    }

    gba::GbaBiosImage bios_;
    std::vector<uint8_t> rom_;
    std::string sha1_;
};

// Offsets into a snapshot of two or more machines on one cable.
struct Layout {
    size_t seat0 = 0;        // the first seat's machine id
    size_t clock = 0;        // the session clock
    size_t machine0 = 0;     // the first machine record
    size_t cycles0 = 0;      // its CPU clock
    size_t device_len0 = 0;  // its device section length
    size_t machine1 = 0;     // the second machine record
    size_t link_len = 0;     // the link section length
};

inline Layout layout_of(const Session& s, const std::vector<uint8_t>& bytes) {
    Layout l;
    SimStateWriter header;
    gbaostrel::write_session_header(header, s);
    l.clock = header.size();
    const size_t n = s.machines().size();
    l.seat0 = header.size() - 4 * n /* link ids */ - 4 /* their count */ - 1 /* medium */ -
              4 /* link count */ - 4 * n /* seats */;
    l.machine0 = l.clock + 8;
    // An idle-stack continuation record is 212 bytes; this one may have
    // entries, so its counts are read.
    SimStateReader r(bytes.data(), bytes.size());
    std::vector<uint8_t> skip(l.machine0);
    r.read_region(skip.data(), l.machine0);
    for (int i = 0; i < 45; ++i) r.read_u32();
    const uint32_t entries = r.read_u32();
    for (uint32_t i = 0; i < entries; ++i) r.read_u32();
    const uint32_t m = r.read_u32();
    for (uint32_t i = 0; i < 8 * m; ++i) r.read_u32();
    const uint32_t k = r.read_u32();
    for (uint32_t i = 0; i < 2 * k + 5; ++i) r.read_u32();
    l.cycles0 = r.position();
    l.device_len0 = l.cycles0 + 16;
    r.read_u64();
    r.read_u64();
    l.machine1 = l.device_len0 + 4 + r.read_u32();
    l.link_len = bytes.size() - 4 - (55 + 23 * n);
    return l;
}

}  // namespace linked_test
