// The two ways a one-instruction slice can end, returning through the host
// frames and throwing out of guest code, over 600 frames of two consoles on
// our link cable cartridge: the sessions must stay byte-identical, with
// equal CPU clocks on every machine, at the end of every frame, through
// the cartridge's multiplayer and normal transfers, its interrupts and halts.
#include "linked_demo.h"

namespace {

using linked_test::LinkedDemo;
using linked_test::Session;

class SliceEnd : public LinkedDemo {
protected:
    std::string cartridge() const override { return "link"; }
};

TEST_F(SliceEnd, ReturningAndThrowingEndsRunTheCableCartridgeAlike) {
    auto returning = make(2);
    auto throwing = make(2);
    ASSERT_EQ(returning->slice_end(), Session::SliceEnd::Return) << "the default";
    throwing->set_slice_end(Session::SliceEnd::Throw);
    const uint16_t no_keys[2] = {};
    size_t in_transfer = 0;
    for (uint64_t f = 0; f < 600; ++f) {
        returning->run_frame(no_keys, 2);
        throwing->run_frame(no_keys, 2);
        ASSERT_EQ(returning->state_digest(), throwing->state_digest()) << "frame " << f;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(returning->machines()[i]->clock.cycles, throwing->machines()[i]->clock.cycles)
                << "frame " << f << " machine " << i;
        }
        if (returning->cable()->transfer().active != 0) ++in_transfer;
    }
    EXPECT_GT(in_transfer, 0u) << "no frame ended inside a transfer";
    EXPECT_EQ(returning->slices(), throwing->slices());
}

}  // namespace
