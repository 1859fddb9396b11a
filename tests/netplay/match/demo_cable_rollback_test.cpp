// Rollback of two demo consoles in the cable mode: a session that runs some
// frames on wrong keys, loads the snapshot of where it went wrong and runs
// on with the right keys must end every later frame as the session that
// never went wrong, also when the snapshot was taken inside a transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../runtime/multiplayer/linked_demo.h"
#include "ostrel_hw.h"

namespace {

using linked_test::Session;

class DemoCableRollback : public linked_test::LinkedDemo {
protected:
    // The keys the match confirms for frame f, and the keys a wrong
    // prediction put in their place.
    static std::vector<uint16_t> keys(uint64_t f, bool wrong) {
        std::vector<uint16_t> r = {static_cast<uint16_t>(f % 40 < 10 ? KEY_LEFT : 0),
                                   static_cast<uint16_t>(f % 30 < 12 ? KEY_RIGHT | KEY_UP : 0)};
        if (wrong) r[1] = static_cast<uint16_t>(r[1] ^ (KEY_DOWN | KEY_A | KEY_START));
        return r;
    }
    static void run(Session& s, uint64_t f, bool wrong) {
        const auto r = keys(f, wrong);
        s.run_frame(r.data(), r.size());
    }
};

// Each window of frames starts inside a transfer: the session first runs on
// to a point where a multiplayer transfer is under way (searched in the
// reference run), is saved there, runs two to six frames on wrong keys,
// loads and runs the window's frames on the right keys. Every frame of the
// replay must end as the reference did. (Rollback replays from its saved
// ticks this way; a save inside a transfer is the hard case for the cable.)
TEST_F(DemoCableRollback, ReplayAfterWrongKeysFromInsideATransferMatchesTheStraightRun) {
    constexpr uint64_t kFrames = 240;
    constexpr uint64_t kStep = 64;  // cycles per search step
    struct Window {
        uint64_t first = 0, length = 0;
        uint64_t split = 0;  // session clock of the save, inside a transfer
    };
    std::vector<Window> windows;
    std::vector<gbaostrel::SessionDigestParts> parts;
    std::vector<uint32_t> digests;
    auto straight = make(2);
    // The BIOS intro first: the exchange starts when the parent's first
    // word has come back.
    uint64_t lead = 0;
    while (straight->cable()->port(0).multi[0] == 0xFFFF) {
        ASSERT_LT(lead, kFrames) << "the cable mode never started";
        run(*straight, lead++, false);
    }
    for (uint64_t f = lead; f + 8 < kFrames;) {
        Window w{f, 2 + f % 5, 0};
        const uint64_t limit = straight->clock() + Session::kSessionFrameCycles;
        while (straight->cable()->transfer().active == 0 && straight->clock() < limit) {
            straight->run_until(straight->clock() + kStep);
        }
        ASSERT_NE(straight->cable()->transfer().active, 0) << "no transfer in frame " << f;
        w.split = straight->clock();
        for (uint64_t k = 0; k <= w.length; ++k, ++f) {
            run(*straight, f, false);
            digests.push_back(straight->state_digest());
            parts.push_back(straight->digest_parts());
        }
        windows.push_back(w);
    }

    auto rolled = make(2);
    for (uint64_t f = 0; f < lead; ++f) run(*rolled, f, false);
    size_t at = 0;
    for (const Window& w : windows) {
        rolled->run_until(w.split);
        ASSERT_NE(rolled->cable()->transfer().active, 0) << "frame " << w.first;
        const std::vector<uint8_t> saved = rolled->snapshot();
        for (uint64_t k = 0; k < w.length; ++k) run(*rolled, w.first + k, true);
        std::string error;
        ASSERT_TRUE(rolled->load_snapshot(saved.data(), saved.size(), &error)) << error;
        ASSERT_EQ(rolled->snapshot(), saved) << "frame " << w.first;
        for (uint64_t k = 0; k <= w.length; ++k, ++at) {
            const uint64_t f = w.first + k;
            run(*rolled, f, false);
            const gbaostrel::SessionDigestParts p = rolled->digest_parts();
            ASSERT_EQ(p.first_machine, parts[at].first_machine) << "first machine, frame " << f;
            ASSERT_EQ(p.other_machines, parts[at].other_machines) << "other machines, frame " << f;
            ASSERT_EQ(p.session_state, parts[at].session_state) << "session, frame " << f;
            ASSERT_EQ(rolled->state_digest(), digests[at]) << "frame " << f;
        }
    }
}

}  // namespace
