// The command trace: with GBA_RFU_TRACE set from the start of the process
// (this program's CTest cases set it, empty), every command execution writes
// one line to standard error.
#include <cstdlib>

#include "radio.h"

namespace {

using namespace radio_test;

TEST(WirelessTrace, EveryCommandWritesOneLine) {
    ASSERT_NE(std::getenv("GBA_RFU_TRACE"), nullptr) << "run through CTest, which sets it";
    Radio r(2);
    join(r, 0, {1});
    // A command runs at the end of the transfer of its last word (256
    // cycles apiece), before its reply goes out.
    const auto at = [&](size_t words) {
        return std::to_string(r.domain.adapter(0).cycle + 256 * (words + 1));
    };
    testing::internal::CaptureStderr();
    const std::string c18 = at(0);
    EXPECT_EQ(r.command(1, 0x18), error(2));
    const std::string c20 = at(0);
    EXPECT_EQ(r.command(1, 0x20), ok(0x20, {0x6001}));
    const std::string c24 = at(2);
    EXPECT_EQ(r.command(0, 0x24, {2, 0x2211}), ok(0x24));
    const std::string lines = testing::internal::GetCapturedStderr();
    const std::string expected =
        "rfu adapter=1 cycle=" + c18 + " cmd=18 words=0 reply=0 error=2 parent=0 slot=0\n" +
        "rfu adapter=1 cycle=" + c20 + " cmd=20 words=0 reply=1 error=0 parent=0 slot=0\n" +
        "rfu adapter=0 cycle=" + c24 + " cmd=24 words=2 reply=0 error=0 parent=-1 slot=255\n";
    EXPECT_EQ(lines, expected);
}

}  // namespace
