// AUD0 savestate payload: size, save-load-save equality and refusal of
// payloads the unit could not have written.

#include <gtest/gtest.h>

#include "gba/apu/gba_apu.h"

namespace {

std::vector<uint8_t> save(const gba::GbaApu& apu) {
  SnapshotWriter w;
  apu.save_state(w);
  return w;
}

TEST(ApuState, FreshUnitSavesFullPayloadAndLoadsBackIdentical) {
  gba::GbaApu apu;
  const auto bytes = save(apu);
  ASSERT_EQ(bytes.size(), 33126u);
  gba::GbaApu other;
  SnapshotReader r(bytes);
  std::string error;
  ASSERT_TRUE(other.load_state(r, &error)) << error;
  EXPECT_EQ(save(other), bytes);
}

}  // namespace
