/*
 * Checks that a checkpoint agreed by both peers goes to disk and comes back whole or is refused.
 * The encoder's output is compared with a fixed byte layout, and the loader and decoder get
 * damaged archives whose refusal texts show which check stopped them. The store writes a staging
 * file beside the target and then renames it over the target, so its tests also look at the
 * directory: a failed store must leave earlier content alone and no staging file behind.
 */
#include "netplay/match/paired_checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "digest/digest.h"

namespace {

namespace fs = std::filesystem;
using gbaostrel::GbaAgreedCheckpoint;
using gbaostrel::GbaPairedCheckpoint;

constexpr const char* kIdentity = "gba-cable/1:tvlo-usa:test";

class PairedCheckpoint : public ::testing::Test {
protected:
    // Each test gets a new directory, so whatever others() finds in it was put there by that test.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gbaostrel-paired-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static GbaAgreedCheckpoint agreement(uint32_t tick = 600, size_t state_size = 3000) {
        GbaAgreedCheckpoint a;
        a.agreed = true;
        a.identity = kIdentity;
        a.tick = tick;
        // Byte i is i * 13 + 1 cut to 8 bits: 1, 14, 27 and so on, with i = 20 giving 261 - 256 =
        // 5. Neighbouring bytes differ, so data shifted by one place does not compare equal.
        for (size_t i = 0; i < state_size; ++i) a.state.push_back(static_cast<uint8_t>(i * 13 + 1));
        return a;
    }
    static void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Everything in the directory but `keep`.
    std::vector<std::string> others(const std::string& keep) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
        return names;
    }
    std::string load_error(const fs::path& path, const std::string& identity = kIdentity) {
        GbaPairedCheckpoint result;
        result.tick = 77;
        std::string error;
        EXPECT_FALSE(gbaostrel::load_paired_checkpoint(path, identity, result, &error));
        EXPECT_EQ(result.tick, 77u) << "a refused file writes no result";
        return error;
    }

    fs::path dir_;
};

TEST_F(PairedCheckpoint, StoreAndLoadRoundTrip) {
    const fs::path target = dir_ / "session-42.paired";
    // Starts out non-empty to show that a successful store clears it.
    std::string error = "stale";
    ASSERT_TRUE(gbaostrel::store_paired_checkpoint(agreement(), target, &error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(read_file(target), gbaostrel::encode_paired_checkpoint_archive(agreement()));
    // The mask takes in the group and other bits, so any permission beyond owner read and write
    // fails too.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(others("session-42.paired").empty());

    GbaPairedCheckpoint loaded;
    ASSERT_TRUE(gbaostrel::load_paired_checkpoint(target, kIdentity, loaded, &error)) << error;
    EXPECT_EQ(loaded.tick, 600u);
    EXPECT_EQ(loaded.state, agreement().state);

    // A second store replaces the first whole.
    ASSERT_TRUE(gbaostrel::store_paired_checkpoint(agreement(900, 10), target, &error)) << error;
    // The second state has 10 bytes against 3000, so a tail left over from the first file or from
    // the reused `loaded` would show.
    ASSERT_TRUE(gbaostrel::load_paired_checkpoint(target, kIdentity, loaded, &error)) << error;
    EXPECT_EQ(loaded.tick, 900u);
    EXPECT_EQ(loaded.state.size(), 10u);
}

TEST_F(PairedCheckpoint, ArchiveLayout) {
    const std::vector<uint8_t> a = gbaostrel::encode_paired_checkpoint_archive(agreement(7, 5));
    const size_t id = std::string(kIdentity).size();
    // The identity has 25 bytes, which makes 4 + 4 + 4 + 25 + 4 + 20 + 4 + 5 + 20 = 90. The
    // identity length is at 8, the tick at 37, the state digest at 41, the state length at 61, the
    // state at 65 and the trailer at 70.
    ASSERT_EQ(a.size(), 4 + 4 + 4 + id + 4 + 20 + 4 + 5 + 20);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "GBCA");
    EXPECT_EQ(a[4], 1);
    // Numbers are stored low byte first, so for values below 256 this one byte holds the whole
    // value.
    EXPECT_EQ(a[8], id);
    EXPECT_EQ(a[12 + id], 7);
    const Sha1Digest state = sha1_digest(agreement(7, 5).state.data(), 5);
    EXPECT_TRUE(std::equal(state.begin(), state.end(), a.begin() + 16 + id));
    const Sha1Digest trailer = sha1_digest(a.data(), a.size() - 20);
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), a.end() - 20));
}

TEST_F(PairedCheckpoint, LoadRefusals) {
    const std::vector<uint8_t> good = gbaostrel::encode_paired_checkpoint_archive(agreement());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "invalid paired checkpoint file size"});
    cases.push_back({"ten", std::vector<uint8_t>(10, 0), "invalid paired checkpoint archive size"});
    // The SHA-1 of no bytes is a correct trailer for an empty body, so this file passes the
    // checksum and fails only when its fields are parsed.
    const Sha1Digest nothing = sha1_digest(nullptr, 0);
    cases.push_back({"twenty", std::vector<uint8_t>(nothing.begin(), nothing.end()),
                     "truncated simulation state"});
    // The flips hit the magic, the identity length, the middle of the state, its last byte (3085 -
    // 21 = 3064) and the last trailer byte. Even a broken magic reports the checksum, so the
    // checksum is tested before the fields.
    for (size_t at : {size_t{0}, size_t{9}, good.size() / 2, good.size() - 21, good.size() - 1}) {
        std::vector<uint8_t> flipped = good;
        flipped[at] ^= 0x40;
        cases.push_back({"flipped", flipped, "paired checkpoint archive checksum mismatch"});
    }
    for (const Case& c : cases) {
        const fs::path path = dir_ / c.name;
        write_file(path, c.bytes);
        EXPECT_EQ(load_error(path), c.text) << c.name;
    }
    const fs::path path = dir_ / "good";
    write_file(path, good);
    EXPECT_EQ(load_error(path, "gba-cable/1:other"), "program identity mismatch");
    EXPECT_EQ(load_error(dir_ / "missing"), "cannot open paired checkpoint");
}

// Archives whose trailer is right but whose body is not: each built by hand
// from the same fields the encoder writes.
TEST_F(PairedCheckpoint, BodyRefusals) {
    auto archive = [](uint32_t state_length, bool honest_digest, size_t trailing) {
        std::vector<uint8_t> state(state_length, 0x5A);
        std::vector<uint8_t> a = {'G', 'B', 'C', 'A', 1, 0, 0, 0};
        const std::string id = kIdentity;
        a.insert(a.end(), {static_cast<uint8_t>(id.size()), 0, 0, 0});
        a.insert(a.end(), id.begin(), id.end());
        a.insert(a.end(), {5, 0, 0, 0});
        Sha1Digest digest = sha1_digest(state.data(), state.size());
        // One flipped bit spoils the state digest, while the trailer is computed later over the
        // spoiled bytes and still matches.
        if (!honest_digest) digest[3] ^= 1;
        a.insert(a.end(), digest.begin(), digest.end());
        for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(state_length >> (8 * i)));
        a.insert(a.end(), state.begin(), state.end());
        // The extra zeros sit between state and trailer, so the declared state length ends before
        // the body does.
        a.insert(a.end(), trailing, 0);
        const Sha1Digest trailer = sha1_digest(a.data(), a.size());
        a.insert(a.end(), trailer.begin(), trailer.end());
        return a;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {archive(16, true, 0), ""},
        {archive(0, true, 0), "invalid paired checkpoint archive"},
        {archive(16, false, 0), "invalid paired checkpoint archive"},
        {archive(16, true, 1), "invalid paired checkpoint archive"},
    };
    for (const Case& c : cases) {
        GbaPairedCheckpoint result;
        std::string error;
        const bool ok = gbaostrel::decode_paired_checkpoint_archive(c.bytes.data(), c.bytes.size(),
                                                                    kIdentity, result, &error);
        // An empty text marks the one row that must be accepted.
        EXPECT_EQ(ok, *c.text == 0);
        EXPECT_EQ(error, c.text);
    }
    // A state vector longer than its bound is refused before it is read.
    std::vector<uint8_t> huge = archive(16, true, 0);
    // The state length starts at 4 + 4 + 4 + 25 + 4 + 20 = 61. Its fourth byte is the highest, so
    // 16 becomes 0x01000010 = 16777232, though only 16 state bytes follow.
    const size_t length_at = 4 + 4 + 4 + std::string(kIdentity).size() + 4 + 20;
    huge[length_at + 3] = 0x01;  // 16 MiB + 16
    // The old trailer must be replaced by one over the changed bytes, or the checksum would refuse
    // the archive before the length is looked at.
    huge.resize(huge.size() - 20);
    const Sha1Digest trailer = sha1_digest(huge.data(), huge.size());
    huge.insert(huge.end(), trailer.begin(), trailer.end());
    GbaPairedCheckpoint result;
    std::string error;
    EXPECT_FALSE(gbaostrel::decode_paired_checkpoint_archive(huge.data(), huge.size(), kIdentity,
                                                             result, &error));
    EXPECT_EQ(error, "state vector exceeds bound");
    EXPECT_FALSE(
        gbaostrel::decode_paired_checkpoint_archive(nullptr, 0, kIdentity, result, &error));
}

TEST_F(PairedCheckpoint, StoreRefusalsTouchNothing) {
    GbaAgreedCheckpoint pending = agreement();
    pending.agreed = false;
    std::string error;
    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(pending, dir_ / "a.paired", &error));
    EXPECT_EQ(error, "checkpoint is not agreed by both peers");
    // The store reports this case through its return value and text, but the encoder throws, so a
    // direct caller has to look at `agreed` first.
    EXPECT_THROW(gbaostrel::encode_paired_checkpoint_archive(pending), std::logic_error);

    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(agreement(), dir_.string() + "/", &error));
    EXPECT_EQ(error, "checkpoint path has no filename");
    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(agreement(), fs::path(), &error));
    EXPECT_EQ(error, "checkpoint path has no filename");

    GbaAgreedCheckpoint oversized = agreement();
    // An oversized identity gives the same text as an oversized state, so the message does not
    // tell which field was too long.
    oversized.identity.assign(1025, 'x');
    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(oversized, dir_ / "a.paired", &error));
    EXPECT_EQ(error, "state vector exceeds bound");

    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(agreement(), dir_ / "no" / "a.paired", &error));
    EXPECT_EQ(error.rfind("create checkpoint staging file: ", 0), 0u) << error;
    // The empty name excludes nothing, so this also shows that the missing directory "no" was not
    // created.
    EXPECT_TRUE(others("").empty());
}

// The staging counter is process-wide and its value unknown here, but this
// process has used only a few dozen names: foreign files at the first 400
// names of this process cover wherever it stands.
TEST_F(PairedCheckpoint, TakenStagingNames) {
    const fs::path target = dir_ / "s.paired";
    // Rebuilds the store's staging name: target, ".tmp-", process id, "-" and counter. If that
    // format changes, these files block nothing and the first store below succeeds unexpectedly.
    const std::string base = target.string() + ".tmp-" + std::to_string(::getpid()) + "-";
    const std::vector<uint8_t> foreign = {'f', 'o', 'e'};
    for (int i = 0; i < 400; ++i) write_file(base + std::to_string(i), foreign);
    std::string error;
    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(agreement(), target, &error));
    EXPECT_EQ(error, "checkpoint staging names are occupied");
    EXPECT_FALSE(fs::exists(target));

    // Only every sixteenth name free: of two stores in a row at least one
    // passes over taken names, and both succeed.
    for (int i = 15; i < 400; i += 16) fs::remove(base + std::to_string(i));
    for (uint32_t tick : {1u, 2u}) {
        ASSERT_TRUE(gbaostrel::store_paired_checkpoint(agreement(tick), target, &error)) << error;
        GbaPairedCheckpoint loaded;
        ASSERT_TRUE(gbaostrel::load_paired_checkpoint(target, kIdentity, loaded, &error));
        EXPECT_EQ(loaded.tick, tick);
    }
    for (int i = 0; i < 400; ++i) {
        const fs::path name = base + std::to_string(i);
        // The names still taken must hold their foreign bytes: a store that opened a staging name
        // without insisting on a new file could have overwritten one.
        if (i % 16 != 15) {
            EXPECT_EQ(read_file(name), foreign) << name;
        }
    }
}

TEST_F(PairedCheckpoint, FailedRenameLeavesTargetAndNoStagingFile) {
    // A directory with something in it cannot be replaced by a file.
    const fs::path target = dir_ / "taken";
    fs::create_directory(target);
    write_file(target / "inside", {1, 2, 3});
    std::string error;
    EXPECT_FALSE(gbaostrel::store_paired_checkpoint(agreement(), target, &error));
    EXPECT_EQ(error.rfind("replace paired checkpoint: ", 0), 0u) << error;
    // The rename fails after the staging file has been written, so unlike the earlier refusals
    // this one leaves the store something to clean up.
    EXPECT_EQ(others("taken"), std::vector<std::string>{});
    EXPECT_EQ(read_file(target / "inside"), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
