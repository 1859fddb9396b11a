// A deterministic host for the rollback driver. Its state is a running hash
// of every published row and tick, split in three parts (seat 0's rows, the
// other seats' rows, the ticks) whose digests are the part digests; the
// master digest covers all three. Snapshots are byte copies of the state
// kept by tick. Input samples carry buttons in their first two bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "netplay/rollback/rb_driver.h"

struct RbTestState {
    uint32_t part[3];
};

struct RbTestHost {
    RbTestState state{{0x811C9DC5u, 0x811C9DC5u, 0x811C9DC5u}};
    std::map<uint32_t, RbTestState> snaps;
    size_t snap_depth = 200;
    // The published tick waiting to run.
    uint32_t pending_tick = 0;
    std::vector<RbeInputRow> pending_rows;
    int pending_resim = 0;
    bool resim_open = false;
    uint32_t flip_tick = 0xFFFFFFFFu;          // the state diverges after this tick runs live
    std::map<uint32_t, uint32_t> tick_digest;  // latest digest after each tick
    std::map<uint32_t, std::vector<uint16_t>> tick_buttons;  // latest rows each tick ran with
    std::vector<std::string> lines;
    std::function<uint32_t()> clock;
    bool echo = false;
    FILE* log_file = nullptr;  // lines go there instead of being kept
    int lobby_calls = 0;
    uint32_t published = 0, replayed = 0;
    std::vector<uint32_t> saved_ticks;
    bool record_saves = false;

    static uint32_t mix(uint32_t h, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        for (uint8_t x : b) h = (h ^ x) * 16777619u;
        return h;
    }
    uint32_t master() const {
        return fnv1a32(reinterpret_cast<const uint8_t*>(&state), sizeof state);
    }
    // Runs the published tick on the state.
    void run() {
        for (size_t seat = 0; seat < pending_rows.size(); ++seat) {
            const RbeInputRow& r = pending_rows[seat];
            const uint32_t word =
                r.buttons | uint32_t(uint8_t(r.stick_x)) << 16 | uint32_t(uint8_t(r.stick_y)) << 24;
            uint32_t& p = state.part[seat == 0 ? 0 : 1];
            p = mix(mix(p, uint32_t(seat)), word);
        }
        state.part[2] = mix(state.part[2], pending_tick);
        if (!pending_resim && pending_tick == flip_tick) state.part[1] ^= 0x100;
        tick_digest[pending_tick] = master();
        std::vector<uint16_t>& buttons = tick_buttons[pending_tick];
        buttons.clear();
        for (const RbeInputRow& r : pending_rows) buttons.push_back(r.buttons);
        if (pending_resim) ++replayed;
    }

    QnetRbHost table() {
        QnetRbHost h{};
        h.user = this;
        h.snap_save = [](void* u, uint32_t tick) {
            auto* self = static_cast<RbTestHost*>(u);
            self->snaps[tick] = self->state;
            if (self->record_saves) self->saved_ticks.push_back(tick);
            while (self->snaps.size() > self->snap_depth) self->snaps.erase(self->snaps.begin());
            return true;
        };
        h.snap_load = [](void* u, uint32_t tick) {
            auto* self = static_cast<RbTestHost*>(u);
            auto it = self->snaps.find(tick);
            if (it == self->snaps.end()) return false;
            self->state = it->second;
            return true;
        };
        h.snap_has = [](void* u, uint32_t tick) {
            return static_cast<RbTestHost*>(u)->snaps.count(tick) != 0;
        };
        h.snap_oldest = [](void* u, uint32_t* out) {
            auto* self = static_cast<RbTestHost*>(u);
            if (self->snaps.empty()) return false;
            *out = self->snaps.begin()->first;
            return true;
        };
        h.snap_drop_after = [](void* u, uint32_t tick) {
            auto* self = static_cast<RbTestHost*>(u);
            self->snaps.erase(self->snaps.upper_bound(tick), self->snaps.end());
        };
        h.publish = [](void* u, uint32_t tick, const RbeInputRow* rows, uint32_t count, int resim) {
            auto* self = static_cast<RbTestHost*>(u);
            self->pending_tick = tick;
            self->pending_rows.assign(rows, rows + count);
            self->pending_resim = resim;
            ++self->published;
        };
        h.run_tick = [](void* u, uint32_t) {
            static_cast<RbTestHost*>(u)->run();
            return true;
        };
        h.resim_begin = [](void* u) { static_cast<RbTestHost*>(u)->resim_open = true; };
        h.resim_end = [](void* u) { static_cast<RbTestHost*>(u)->resim_open = false; };
        h.digest_master = [](void* u) { return static_cast<RbTestHost*>(u)->master(); };
        h.digest_parts = [](void* u, uint32_t out[4]) {
            auto* self = static_cast<RbTestHost*>(u);
            out[0] = self->master();
            for (int i = 0; i < 3; ++i) out[i + 1] = mix(0x811C9DC5u, self->state.part[i]);
        };
        h.decode_sample = [](void*, uint32_t, const OstrelNetInputSample* s, RbeInputRow* out) {
            out->buttons = s && s->size >= 2 ? uint16_t(s->payload[0] | s->payload[1] << 8) : 0;
        };
        h.neutral_row = [](void*, uint32_t, RbeInputRow* out) { *out = RbeInputRow{}; };
        h.request_return_to_lobby = [](void* u) { ++static_cast<RbTestHost*>(u)->lobby_calls; };
        h.log_line = [](void* u, const char* text) {
            auto* self = static_cast<RbTestHost*>(u);
            if (self->log_file) {
                std::fputs(text, self->log_file);
                return;
            }
            self->lines.emplace_back(text);
            if (self->echo) std::fputs(text, stderr);
        };
        h.now_ms = [](void* u) {
            auto* self = static_cast<RbTestHost*>(u);
            return self->clock ? self->clock() : 0u;
        };
        return h;
    }

    size_t count_lines(const std::string& needle) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
};
