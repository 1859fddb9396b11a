// The end of a run: a windowed run's window closes after the run has ended
// and before the save is written for the last time.
#include "runtime/session/shutdown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/session/save_file.h"
#include "temp_dir.h"

namespace gbaostrel {
namespace {

// The text in what only labels failure messages; windowed decides whether the ending gets a window
// to close.
struct EndingCase {
    const char* what;
    bool windowed;
};

TEST(Shutdown, WindowClosesBeforeTheLastSaveWrite) {
    const EndingCase cases[] = {{"windowed", true}, {"headless", false}};
    for (const EndingCase& c : cases) {
        TempDir dir;
        const RunOptions options;
        Session s(options);
        s.console = std::make_unique<gba::GbaConsole>();
        s.bus = &s.console->bus;
        s.ppu = &s.console->ppu;
        s.config.frames = 0;
        s.config.save_path = dir.file("game.sav");
        // The directory is new, so there is no save file to read yet; the load must still succeed
        // with the type given as Sram.
        ASSERT_TRUE(load_save_file(s.bus->save, {SaveType::Sram, 0, SaveConfigSource::GameConfig},
                                   s.config));
        // One changed byte makes the save dirty, so the ending has something to write.
        s.bus->save.write_sram(0, 0x5A);
        ASSERT_TRUE(s.bus->save.dirty);

        int closes = 0;
        bool save_written_before_close = false;
        RunEnding ending;
        if (c.windowed) {
            // Looks for the file at the moment of closing, so a save written too early is caught.
            // A headless ending leaves this callback unset.
            ending.close_window = [&] {
                ++closes;
                save_written_before_close = std::filesystem::exists(s.config.save_path);
            };
        }
        testing::internal::CaptureStdout();
        const int status = shut_down(s, ending);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(closes, c.windowed ? 1 : 0) << c.what;
        EXPECT_FALSE(save_written_before_close) << c.what;
        const std::vector<uint8_t> saved = dir.read_bytes("game.sav");
        // The size is asserted first because saved[0] on an empty vector is undefined; 32768 bytes
        // is the full 32 KiB of SRAM.
        ASSERT_EQ(saved.size(), 32768u) << c.what;
        EXPECT_EQ(saved[0], 0x5A) << c.what;
    }
}

}  // namespace
}  // namespace gbaostrel
