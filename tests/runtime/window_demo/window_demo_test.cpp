// The demo in a real window under Xvfb (software renderer, SDL's disk audio
// driver): the presented picture read back from the renderer equals the
// headless frame dump of the same frame, the disk-audio file carries the
// demo's tune at the level and pitch of the headless sample capture, held
// keys (through a keybinds.ini fixture) and a virtual joystick steer the
// game alike, and going to the background writes the save, the suspend state
// and its marker, from which the next start resumes. A recorded session and a
// key-input trace replay headless.
//
// The program runs in a child process: this executable with "--as-program"
// (see demo_driver.h), so that its painter can read the renderer back and
// push SDL events from inside the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../cartridges/pictures.h"
#include "../session/temp_dir.h"
#include "digest/digest.h"
#include "runtime/host/json_reader.h"
#include "window_demo_support.h"

namespace window_demo {
namespace {

constexpr double kFramesPerSecond = 59.72750056960583;
constexpr int kDiskAudioRate =
    65536;  // the rate the window asks for; the disk driver takes it as is

std::vector<int16_t> read_samples(const std::string& path) {
    const std::string bytes = read_text(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The samples from the first to the last one louder than the noise floor.
std::vector<double> sounding_part(const std::vector<int16_t>& samples) {
    auto loud = [](int16_t v) { return std::abs(static_cast<int>(v)) > 64; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    if (first >= last) return {};
    return std::vector<double>(first, last);
}

double rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The strongest frequency (Hz) of the signal, from the power spectrum of
// the whole signal (zero-padded to a power of two), DC left out.
double dominant_frequency(const std::vector<double>& x, double rate) {
    size_t n = 1;
    while (n < x.size()) n <<= 1;
    std::vector<std::complex<double>> a(n);
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(std::max<size_t>(x.size(), 1));
    for (size_t i = 0; i < x.size(); ++i) a[i] = x[i] - mean;
    fft(a);
    size_t best = 1;
    for (size_t k = 2; k < n / 2; ++k) {
        if (std::norm(a[k]) > std::norm(a[best])) best = k;
    }
    return static_cast<double>(best) * rate / static_cast<double>(n);
}

}  // namespace

// The window's presented pictures of frames 100..110 equal the headless
// dumps of the same frames, and the disk-audio file of a 240-frame run holds
// the tune of the headless capture of those frames: its RMS level within 10%
// and its dominant frequency within 2% (each signal measured at its own rate,
// which resamples the comparison).
TEST_F(WindowDemo, PresentedPicturesAndSoundMatchTheHeadlessRun) {
    fs::create_directories(dir_.file("window"));
    fs::create_directories(dir_.file("headless"));
    const RunResult windowed =
        run_windowed(dir_, "window", {"--frames", "240", "--save", dir_.file("window.sav")},
                     {"WINDOW_DEMO_READBACK_DIR=" + dir_.file("window"),
                      "WINDOW_DEMO_READBACK_FROM=100", "WINDOW_DEMO_READBACK_TO=110"});
    ASSERT_EQ(windowed.status, 0) << windowed.err;
    const RunResult headless =
        run(dir_, "headless", kProgram,
            {kProgram, "--no-window", "--frames", "240", "--save", dir_.file("headless.sav"),
             kGameToml},
            {"GBAOSTREL_FRAMEDUMP_DIR=" + dir_.file("headless"), "GBAOSTREL_FRAMEDUMP_START=90",
             "GBAOSTREL_FRAMEDUMP_COUNT=30"});
    ASSERT_EQ(headless.status, 0) << headless.err;

    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir_.file("window"))) {
        const std::string name = entry.path().filename().string();  // r_NNNNNN.png
        const std::string expected = dir_.file("headless/f_" + name.substr(2));
        ASSERT_TRUE(fs::exists(expected)) << expected;
        EXPECT_TRUE(same_picture(dir_, expected, entry.path().string())) << name;
        ++compared;
    }
    EXPECT_GE(compared, 8);

    const RunResult capture =
        run(dir_, "capture", kAvRunner,
            {kAvRunner, "--record", "240", "--out", dir_.file("capture.txt"), "--samples",
             dir_.file("capture.raw"), "--", "--save", dir_.file("capture.sav"), kGameToml},
            {});
    ASSERT_EQ(capture.status, 0) << capture.err;
    const std::vector<int16_t> reference_samples = read_samples(dir_.file("capture.raw"));
    const double reference_rate =
        static_cast<double>(reference_samples.size()) / 240.0 * kFramesPerSecond;
    const std::vector<double> reference = sounding_part(reference_samples);
    const std::vector<double> disk = sounding_part(read_samples(dir_.file("window.audio.raw")));
    ASSERT_GT(reference.size(), 1000u);
    ASSERT_GT(disk.size(), 1000u) << "the disk-audio file holds no sound";
    const double reference_rms = rms(reference);
    const double disk_rms = rms(disk);
    const double reference_hz = dominant_frequency(reference, reference_rate);
    const double disk_hz = dominant_frequency(disk, kDiskAudioRate);
    std::printf("reference: %zu samples at %.0f Hz, rms %.1f, dominant %.1f Hz\n", reference.size(),
                reference_rate, reference_rms, reference_hz);
    std::printf("disk audio: %zu samples at %d Hz, rms %.1f, dominant %.1f Hz\n", disk.size(),
                kDiskAudioRate, disk_rms, disk_hz);
    EXPECT_NEAR(disk_rms, reference_rms, 0.10 * reference_rms);
    EXPECT_NEAR(disk_hz, reference_hz, 0.02 * reference_hz);
}

// The picture cartridge's mode-1 scene (frame 100: the rotated, wrapping
// BG2 under a text band) in a window at --internal-resolution 2 --scale 2,
// run by the interpreter. Judged against the headless native dump of the
// same frame: sub-pixel (0, 0) of every 2 x 2 block samples where the native
// picture does, so it equals the native pixel everywhere; the other sub-
// pixels show the rotated tiles' edges at twice the resolution, so a part of
// the blocks (not all) differ from a plain enlargement.
TEST_F(WindowDemo, PictureCartridgeAtInternalResolutionTwo) {
    const std::string rom = kBuild + "/testroms/picture.gba";
    const std::string bios = kBuild + "/testroms/bios/ostrel_bios.bin";
    if (!fs::exists(rom) || !fs::exists(bios)) GTEST_SKIP() << "no picture cartridge";
    auto sha1_of = [](const std::string& path) {
        const std::string bytes = read_text(path);
        return sha1_hex(sha1_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    dir_.write("picture.toml", "[bios]\npath = \"" + bios + "\"\nsha1 = \"" + sha1_of(bios) +
                                   "\"\n\n[rom]\npath = \"" + rom + "\"\nsha1 = \"" + sha1_of(rom) +
                                   "\"\n");
    fs::create_directories(dir_.file("window"));
    fs::create_directories(dir_.file("headless"));
    const RunResult windowed = run(
        dir_, "window", g_self,
        {g_self, "--as-program", dir_.file("gbaostrel"), "--window", "--scale", "2",
         "--internal-resolution", "2", "--frames", "110", "--save", dir_.file("w.sav"),
         dir_.file("picture.toml")},
        {"WINDOW_DEMO_READBACK_DIR=" + dir_.file("window"), "WINDOW_DEMO_READBACK_FROM=100",
         "WINDOW_DEMO_READBACK_TO=100", "WINDOW_DEMO_READBACK_FULL=1", "GBAOSTREL_FORCE_INTERP=1"});
    ASSERT_EQ(windowed.status, 0) << windowed.err;
    EXPECT_TRUE(contains(windowed.out, "presentation scale=2 effective=480x320")) << windowed.out;
    EXPECT_FALSE(contains(windowed.out, "affine_lines=0 ")) << windowed.out;
    const RunResult headless =
        run(dir_, "headless", kProgram,
            {kProgram, "--no-window", "--frames", "110", "--save", dir_.file("h.sav"),
             dir_.file("picture.toml")},
            {"GBAOSTREL_FRAMEDUMP_DIR=" + dir_.file("headless"), "GBAOSTREL_FRAMEDUMP_START=100",
             "GBAOSTREL_FRAMEDUMP_COUNT=1", "GBAOSTREL_FORCE_INTERP=1"});
    ASSERT_EQ(headless.status, 0) << headless.err;

    cartridge_test::Picture hd, native;
    std::string error;
    ASSERT_TRUE(cartridge_test::read_picture(dir_.file("window/r_000100.png"), &hd, &error))
        << error;
    ASSERT_TRUE(cartridge_test::read_picture(dir_.file("headless/f_000100.png"), &native, &error))
        << error;
    ASSERT_EQ(native.width, 240u);
    ASSERT_EQ(hd.width, 480u);
    ASSERT_EQ(hd.height, 320u);
    uint32_t first_differs = 0, finer = 0;
    for (uint32_t y = 0; y < 160; ++y) {
        for (uint32_t x = 0; x < 240; ++x) {
            const uint8_t* n = &native.rgb[(y * 240 + x) * 3];
            bool all = true;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t* p = &hd.rgb[((2 * y + (k >> 1)) * 480 + 2 * x + (k & 1)) * 3];
                const bool same = std::equal(p, p + 3, n);
                if (k == 0 && !same) ++first_differs;
                all = all && same;
            }
            if (!all) ++finer;
        }
    }
    std::printf("blocks finer than the native picture: %u of 38400\n", finer);
    EXPECT_EQ(first_differs, 0u);
    EXPECT_GT(finer, 100u);
    EXPECT_LT(finer, 38400u);
}

// The game-hooks cartridge (our stand-in for the game's race screen) in a
// 284-wide window, natively and at --internal-resolution 2 --scale 2: the
// race screen of frame 10 fills the margins, the screen of frame 30, with
// window 0 on, is not the race and is pillarboxed (both margins black).
// Each read-back picture equals the headless dump of its frame, enlarged
// 2 x 2 at internal resolution 2 (background 2's matrix is the identity, so
// its sub-pixels sample the same texels).
TEST_F(WindowDemo, GameHooksWindowScreenIsPillarboxed) {
    const std::string rom = kBuild + "/testroms/game_hooks.gba";
    const std::string bios = kBuild + "/testroms/bios/ostrel_bios.bin";
    if (!fs::exists(rom) || !fs::exists(bios)) GTEST_SKIP() << "no game-hooks cartridge";
    auto sha1_of = [](const std::string& path) {
        const std::string bytes = read_text(path);
        return sha1_hex(sha1_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    dir_.write("hooks.toml", "[bios]\npath = \"" + bios + "\"\nsha1 = \"" + sha1_of(bios) +
                                 "\"\n\n[rom]\npath = \"" + rom + "\"\nsha1 = \"" + sha1_of(rom) +
                                 "\"\n");
    const std::vector<std::string> view = {"--no-resize-view", "--view-width", "284", "--frames",
                                           "31"};
    fs::create_directories(dir_.file("headless"));
    std::vector<std::string> args = {kProgram, "--no-window", "--save", dir_.file("h.sav")};
    args.insert(args.end(), view.begin(), view.end());
    args.push_back(dir_.file("hooks.toml"));
    const RunResult headless =
        run(dir_, "headless", kProgram, args,
            {"GBAOSTREL_FRAMEDUMP_DIR=" + dir_.file("headless"), "GBAOSTREL_FRAMEDUMP_START=10",
             "GBAOSTREL_FRAMEDUMP_COUNT=21", "GBAOSTREL_FORCE_INTERP=1", "GBAOSTREL_BIOS_HLE=1"});
    ASSERT_EQ(headless.status, 0) << headless.err;

    for (const uint32_t scale : {1u, 2u}) {
        SCOPED_TRACE(scale);
        const std::string tag = "window" + std::to_string(scale);
        fs::create_directories(dir_.file(tag));
        args = {g_self,       "--as-program", dir_.file("gbaostrel"),
                "--window",   "--scale",      std::to_string(scale),
                "--uncapped", "--save",       dir_.file("w.sav")};
        if (scale == 2) args.insert(args.end(), {"--internal-resolution", "2"});
        args.insert(args.end(), view.begin(), view.end());
        args.push_back(dir_.file("hooks.toml"));
        const RunResult windowed =
            run(dir_, tag, g_self, args,
                {"WINDOW_DEMO_READBACK_DIR=" + dir_.file(tag), "WINDOW_DEMO_READBACK_FROM=10",
                 "WINDOW_DEMO_READBACK_TO=30", "WINDOW_DEMO_READBACK_FULL=1",
                 "GBAOSTREL_FORCE_INTERP=1", "GBAOSTREL_BIOS_HLE=1"});
        ASSERT_EQ(windowed.status, 0) << windowed.err;
        if (scale == 2) {
            EXPECT_TRUE(contains(windowed.out, "presentation scale=2 effective=568x320"))
                << windowed.out;
        }

        for (const char* frame : {"000010", "000030"}) {
            SCOPED_TRACE(frame);
            cartridge_test::Picture window, native;
            std::string error;
            ASSERT_TRUE(cartridge_test::read_picture(
                dir_.file(tag + "/r_" + std::string(frame) + ".png"), &window, &error))
                << error;
            ASSERT_TRUE(cartridge_test::read_picture(
                dir_.file("headless/f_" + std::string(frame) + ".png"), &native, &error))
                << error;
            ASSERT_EQ(native.width, 284u);
            ASSERT_EQ(window.width, 284u * scale);
            ASSERT_EQ(window.height, 160u * scale);
            cartridge_test::Picture enlarged{window.width, window.height, {}};
            for (uint32_t y = 0; y < enlarged.height; ++y)
                for (uint32_t x = 0; x < enlarged.width; ++x) {
                    const uint8_t* p = &native.rgb[((y / scale) * 284 + x / scale) * 3];
                    enlarged.rgb.insert(enlarged.rgb.end(), p, p + 3);
                }
            EXPECT_EQ(cartridge_test::picture_difference(enlarged, window), "");
            uint32_t lit_margin_pixels = 0;
            for (uint32_t y = 0; y < 160; ++y)
                for (uint32_t x : {0u, 10u, 21u, 262u, 273u, 283u}) {
                    const uint8_t* p = &native.rgb[(y * 284 + x) * 3];
                    if (p[0] != 0 || p[1] != 0 || p[2] != 0) ++lit_margin_pixels;
                }
            if (std::string(frame) == "000030") {
                EXPECT_EQ(lit_margin_pixels, 0u);
            } else {
                EXPECT_EQ(lit_margin_pixels, 6u * 160u);
            }
        }
    }
}

// Right held from frame 60, by the D key that keybinds.ini binds to Right
// and by a virtual joystick's d-pad, gives the same pictures, which differ
// from those of a run without input.
TEST_F(WindowDemo, BoundKeyAndVirtualJoystickSteerTheDiscAlike) {
    dir_.write("keybinds.ini", "[player1]\nright = D\n");
    std::vector<std::string> pictures;
    for (const char* hold : {"none", "key", "pad"}) {
        const std::string out = dir_.file(std::string("pictures_") + hold);
        fs::create_directories(out);
        const RunResult r = run_windowed(
            dir_, hold,
            {"--uncapped", "--frames", "200", "--save", dir_.file(std::string(hold) + ".sav")},
            {"WINDOW_DEMO_READBACK_DIR=" + out, "WINDOW_DEMO_READBACK_FROM=180",
             "WINDOW_DEMO_READBACK_TO=180",
             std::string("WINDOW_DEMO_HOLD=") + (std::strcmp(hold, "none") == 0 ? "" : hold),
             "WINDOW_DEMO_HOLD_FROM=60"});
        ASSERT_EQ(r.status, 0) << hold << "\n" << r.err;
        if (std::strcmp(hold, "none") != 0) {
            EXPECT_TRUE(contains(r.out, "window_demo: holding right")) << r.out;
        }
        pictures.push_back(out + "/r_000180.png");
        ASSERT_TRUE(fs::exists(pictures.back())) << hold;
    }
    EXPECT_FALSE(same_picture(dir_, pictures[0], pictures[1])) << "the held key changed nothing";
    EXPECT_TRUE(same_picture(dir_, pictures[1], pictures[2]))
        << "the joystick steers unlike the key";
}

// Going to the background at frame 100 writes the save, the suspend state
// and its marker; the next start resumes from that state (and drops the
// marker) and presents the frames of the uninterrupted run from there on,
// and a start after that boots normally.
TEST_F(WindowDemo, BackgroundWritesTheSuspendStateAndTheNextStartResumes) {
    const std::vector<std::string> args = {"--uncapped", "--save", dir_.file("game.sav"),
                                           "--state-dir", dir_.file("states")};
    fs::create_directories(dir_.file("states"));
    std::vector<std::string> first_args = args;
    first_args.insert(first_args.end(), {"--frames", "1000"});
    const RunResult first =
        run_windowed(dir_, "first", first_args, {"WINDOW_DEMO_BACKGROUND_AT=100"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(contains(first.out, "window_demo: background at frame 100")) << first.out;
    EXPECT_TRUE(contains(first.err, "entering background: save=")) << first.err;
    EXPECT_TRUE(fs::exists(dir_.file("game.sav")));
    EXPECT_GT(fs::file_size(dir_.file("game.sav")), 0u);
    EXPECT_TRUE(fs::exists(dir_.file("states/suspend.state")));
    ASSERT_TRUE(fs::exists(dir_.file("states/suspend.pending"))) << first.err;

    std::vector<std::string> next_args = args;
    next_args.insert(next_args.end(), {"--frames", "10"});
    fs::create_directories(dir_.file("resumed"));
    const RunResult next =
        run_windowed(dir_, "next", next_args,
                     {"WINDOW_DEMO_READBACK_DIR=" + dir_.file("resumed"),
                      "WINDOW_DEMO_READBACK_FROM=0", "WINDOW_DEMO_READBACK_TO=1000"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(contains(
        next.out, "suspend_resumed path=\"" + dir_.file("states/suspend.state") + "\" frame=10"))
        << next.out;
    EXPECT_FALSE(fs::exists(dir_.file("states/suspend.pending")));

    // The resumed run goes on with the pictures of the uninterrupted run.
    fs::create_directories(dir_.file("headless"));
    const RunResult headless =
        run(dir_, "headless", kProgram,
            {kProgram, "--no-window", "--frames", "200", "--save", dir_.file("headless.sav"),
             kGameToml},
            {"GBAOSTREL_FRAMEDUMP_DIR=" + dir_.file("headless"), "GBAOSTREL_FRAMEDUMP_START=90",
             "GBAOSTREL_FRAMEDUMP_COUNT=60"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir_.file("resumed"))) {
        const std::string name = entry.path().filename().string();
        const uint64_t frame = std::strtoull(name.substr(2).c_str(), nullptr, 10);
        EXPECT_GE(frame, 100u) << name << ": the resumed run started over";
        const std::string expected = dir_.file("headless/f_" + name.substr(2));
        ASSERT_TRUE(fs::exists(expected)) << expected;
        EXPECT_TRUE(same_picture(dir_, expected, entry.path().string())) << name;
        ++compared;
    }
    EXPECT_GE(compared, 5);

    const RunResult after = run_windowed(dir_, "after", next_args, {});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_FALSE(contains(after.out, "suspend_resumed")) << after.out;
}

// The in-game menu driven by keys: Escape opens it; 16:9 in Display's view
// mode gives a 284-wide view from the next frame; System's Save state and
// Load state are carried out at the next frame pump.
TEST_F(WindowDemo, MenuChangesTheViewAndSavesAndLoadsState) {
    const RunResult r = run_windowed(
        dir_, "menu", {"--uncapped", "--frames", "180", "--save", dir_.file("menu.sav")},
        {"WINDOW_DEMO_KEYS=60:esc,ret,down,down,right,esc,esc;"
         "100:esc,down,down,down,ret,down,ret;"
         "140:esc,ret,down,down,ret"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "window_demo: 7 keys at frame 60")) << r.out;
    EXPECT_TRUE(contains(r.out, " view_width=284 ")) << r.out;
    // The menu took the keys at the pump after frame 60; the next frame is wide.
    EXPECT_TRUE(contains(r.out, "window_demo: view width 284 at frame 61\n")) << r.out;
    const size_t saved = r.out.find("savestate_saved slot=1 ");
    const size_t loaded = r.out.find("savestate_loaded slot=1 ");
    ASSERT_NE(saved, std::string::npos) << r.out << r.err;
    ASSERT_NE(loaded, std::string::npos) << r.out << r.err;
    EXPECT_LT(saved, loaded);
    // The state saved at the pump after frame 100 is the one loaded.
    const size_t frame_at = r.out.find(" frame=", loaded);
    ASSERT_NE(frame_at, std::string::npos);
    const unsigned long long frame = std::strtoull(r.out.c_str() + frame_at + 7, nullptr, 10);
    EXPECT_GE(frame, 100u);
    EXPECT_LE(frame, 102u);
}

// A game binding with a touch handler: the keys it returns reach KEYINPUT
// and the key-synth log, except while the in-game menu is open (all released).
TEST_F(WindowDemo, TouchHandlerKeysReachTheGameExceptUnderTheMenu) {
    const RunResult r = run_windowed(
        dir_, "touch", {"--uncapped", "--frames", "120", "--save", dir_.file("touch.sav")},
        {"WINDOW_DEMO_TOUCH=1", "WINDOW_DEMO_KEYS=60:esc;90:esc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t pressed = r.out.find("window_demo: keyinput 3fe at frame ");
    const size_t released = r.out.find("window_demo: keyinput 3ff at frame 6");
    const size_t again = r.out.find("window_demo: keyinput 3fe at frame 9");
    ASSERT_NE(pressed, std::string::npos) << r.out;
    ASSERT_NE(released, std::string::npos) << r.out;
    ASSERT_NE(again, std::string::npos) << r.out;
    EXPECT_LT(pressed, released);
    EXPECT_LT(released, again);

    const size_t log_at = r.out.find("window_demo: key_synth ");
    ASSERT_NE(log_at, std::string::npos);
    const std::string log = r.out.substr(log_at + 23, r.out.find('\n', log_at) - log_at - 23);
    JsonReader reader(log.data(), log.size());
    JsonValue value;
    ASSERT_TRUE(reader.parse_value(value, 0)) << reader.error;
    const JsonValue* samples = value.find("samples");
    ASSERT_NE(samples, nullptr);
    int open_frames = 0;
    int held_frames = 0;
    for (const JsonValue& sample : samples->array) {
        const int64_t frame = sample.get_int("frame", -1);
        const int64_t synth = sample.get_int("synth", -1);
        EXPECT_EQ(sample.get_int("composed", -1), sample.get_int("host", -1) & synth) << frame;
        if (frame >= 65 && frame <= 85) {
            EXPECT_EQ(synth, 0x3FF) << frame;
            ++open_frames;
        } else if (frame >= 20 && frame <= 55) {
            EXPECT_EQ(synth, 0x3FE) << frame;
            ++held_frames;
        }
    }
    EXPECT_GT(open_frames, 10);
    EXPECT_GT(held_frames, 10);
}

// With GBAOSTREL_TOUCH_CONTROLS=1 a finger on the on-screen pad's A presses
// A in the game until it lifts. (This game's pad default leaves the pad
// hidden until the player shows it; config.ini remembers that choice.)
TEST_F(WindowDemo, FingerOnThePadPressesAInTheGame) {
    dir_.write("config.ini", "[Touch]\npad_visible = 1\n");
    const RunResult r =
        run_windowed(dir_, "pad", {"--uncapped", "--frames", "120", "--save", dir_.file("pad.sav")},
                     {"GBAOSTREL_TOUCH_CONTROLS=1", "WINDOW_DEMO_FINGER_A=60"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(contains(r.out, "window_demo: finger down on A at frame 60")) << r.out;
    const size_t pressed = r.out.find("window_demo: keyinput 3fe at frame 6");
    const size_t released = r.out.find("window_demo: keyinput 3ff at frame 9");
    ASSERT_NE(pressed, std::string::npos) << r.out;
    ASSERT_NE(released, std::string::npos) << r.out;
    EXPECT_LT(pressed, released);
}

}  // namespace window_demo
