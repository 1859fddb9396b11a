// The MODS savestate section with test providers, and sidecar files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/mods/mod_state_sidecar.h"
#include "runtime/savestate/mod_state_registry.h"

namespace gbaostrel {
namespace {

// A provider holding a few bytes; `check_short` makes its check read one byte less.
struct Blob {
    // bytes is what save writes; committed is what commit received, kept apart so that a restore
    // can be compared with the source.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> committed;
    bool check_short = false;
};

ModStateProvider provider(const char* id, Blob* blob, uint32_t schema = 1) {
    ModStateProvider p;
    p.id = id;
    p.schema_version = schema;
    // The callbacks are captureless and reach the blob through this pointer, so the blob must live
    // as long as the registry uses the provider.
    p.user_data = blob;
    p.save = [](void* u, SnapshotWriter& w, std::string*) {
        const Blob& b = *static_cast<Blob*>(u);
        // Appends the raw bytes without a length. Both check and commit rely on the registry
        // handing them a reader limited to this provider's own payload.
        w.insert(w.end(), b.bytes.begin(), b.bytes.end());
        return true;
    };
    p.check = [](void* u, SnapshotReader& r, std::string*) {
        const Blob& b = *static_cast<Blob*>(u);
        // The inner test for remaining() keeps an empty payload from wrapping to a huge size_t.
        // The callback still returns true after a short read, so noticing the leftover byte is
        // left to the registry.
        const size_t n = r.remaining() - (b.check_short && r.remaining() ? 1 : 0);
        std::vector<uint8_t> skip(n);
        r.read_bytes(skip.data(), n);
        return true;
    };
    p.commit = [](void* u, SnapshotReader& r) {
        Blob& b = *static_cast<Blob*>(u);
        b.committed.resize(r.remaining());
        r.read_bytes(b.committed.data(), b.committed.size());
    };
    return p;
}

std::string check(ModStateRegistry& reg, const std::vector<uint8_t>& section) {
    std::string error;
    return reg.check_section(SnapshotReader(section), &error) ? "ok" : error;
}

TEST(ModStateSection, RoundTripAndRefusals) {
    Blob a;
    a.bytes = {1, 2, 3};
    Blob b;
    b.bytes = {9};
    ModStateRegistry reg;
    std::string error;
    ASSERT_TRUE(reg.register_provider(provider("save-1", &a), &error)) << error;
    ASSERT_TRUE(reg.register_provider(provider("b", &b), &error)) << error;
    EXPECT_FALSE(reg.register_provider(provider("b", &b), &error));
    EXPECT_EQ(error, "mod state: duplicate provider id");
    // An upper-case letter, a leading hyphen, an empty id and a space. The hyphen and digit inside
    // "save-1" were accepted above.
    for (const char* bad : {"Save-1", "-x", "", "a b"}) {
        EXPECT_FALSE(reg.register_provider(provider(bad, &b), &error)) << bad;
        EXPECT_EQ(error, "mod state: invalid provider registration");
    }
    SnapshotWriter section;
    ASSERT_TRUE(reg.write_section(section, &error)) << error;
    EXPECT_TRUE(reg.closed());
    EXPECT_FALSE(reg.register_provider(provider("late", &b), &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");

    EXPECT_EQ(check(reg, section), "ok");
    ASSERT_TRUE(reg.commit_section(SnapshotReader(section), &error));
    // Equal sizes matter as much as equal bytes: if commit saw the whole section, a would also
    // receive what belongs to b.
    EXPECT_EQ(a.committed, a.bytes);
    EXPECT_EQ(b.committed, b.bytes);

    std::vector<uint8_t> trailing = section;
    trailing.push_back(0);
    EXPECT_EQ(check(reg, trailing), "mod state: trailing data in MODS section");
    // With the final byte gone, the last provider's recorded length is larger than what is left.
    std::vector<uint8_t> cut(section.begin(), section.end() - 1);
    EXPECT_EQ(check(reg, cut), "mod state: invalid provider payload length");

    // Another order of the same providers.
    ModStateRegistry swapped;
    // Registration order is part of the catalog, so the same ids and schemas in another order do
    // not match.
    ASSERT_TRUE(swapped.register_provider(provider("b", &b), &error));
    ASSERT_TRUE(swapped.register_provider(provider("save-1", &a), &error));
    EXPECT_EQ(check(swapped, section), "mod state: provider catalog/schema mismatch");
    ModStateRegistry schema;
    ASSERT_TRUE(schema.register_provider(provider("save-1", &a, 2), &error));
    ASSERT_TRUE(schema.register_provider(provider("b", &b), &error));
    EXPECT_EQ(check(schema, section), "mod state: provider catalog/schema mismatch");

    // The check now reads two of the three bytes and reports success; the unread one is what gets
    // the payload rejected.
    a.check_short = true;
    EXPECT_EQ(check(reg, section), "mod state: provider payload rejected");
    ModStateRegistry empty;
    EXPECT_EQ(check(empty, section), "mod state: catalog format or provider count mismatch");
}

TEST(ModStateSection, ProviderLimitAndCheckClosesRegistration) {
    ModStateRegistry reg;
    Blob blob;
    std::vector<std::string> ids;
    // All ids are built before any c_str() is taken, because growing the vector could move the
    // strings and leave earlier pointers dangling. p0 to p31 fill the 32 places and p32 is
    // refused.
    for (int i = 0; i < 33; ++i) ids.push_back("p" + std::to_string(i));
    std::string error;
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(reg.register_provider(provider(ids[i].c_str(), &blob), &error));
    EXPECT_FALSE(reg.register_provider(provider(ids[32].c_str(), &blob), &error));
    EXPECT_EQ(error, "mod state: provider limit reached");
    // No section is written through this registry, so its closing can come from the check alone.
    ModStateRegistry other;
    EXPECT_EQ(check(other, {1, 0, 0, 0, 7, 0, 0, 0}),
              "mod state: catalog format or provider count mismatch");
    EXPECT_FALSE(other.register_provider(provider("late", &blob), &error))
        << "even a failed check closes";
}

class Sidecar : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. The directory is
        // cleared but not created, so the first save has to create it.
        dir_ = (std::filesystem::temp_directory_path() /
                ("gbaostrel-sidecar-" + std::to_string(getpid())))
                   .string();
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(Sidecar, SaveTwiceKeepsABackupAndAFlippedBitFallsBackToIt) {
    std::string error;
    // The key is lowered before it becomes a file name, so "Slot_1", "slot_1" and "SLOT_1" all
    // name one slot.
    ASSERT_TRUE(mod_state_save_sidecar(dir_, "Slot_1", "game+mod", {1, 2, 3}, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/slot_1.bak"));
    ASSERT_TRUE(mod_state_save_sidecar(dir_, "slot_1", "game+mod", {4, 5}, &error)) << error;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(mod_state_load_sidecar(dir_, "SLOT_1", "game+mod", &payload, &error)) << error;
    EXPECT_EQ(payload, (std::vector<uint8_t>{4, 5}));
    {
        // Opening for both reading and writing keeps the rest of the file, where writing alone
        // would truncate it. The byte put is 0x15, which matches neither payload byte, and the
        // block's end closes the file before the load.
        std::fstream f(dir_ + "/slot_1.mods", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24 + 8);
        f.put(static_cast<char>(5 ^ 0x10));
    }
    ASSERT_TRUE(mod_state_load_sidecar(dir_, "slot_1", "game+mod", &payload, &error)) << error;
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2, 3}));
    // The main file is still damaged here, so the identity is compared against the backup and the
    // error names the backup.
    EXPECT_FALSE(mod_state_load_sidecar(dir_, "slot_1", "other", &payload, &error));
    EXPECT_EQ(error, "mod state: backup identity mismatch");
    // A fresh save gives an intact main file again. Its wrong identity is then final: the load
    // reports it instead of trying the backup.
    ASSERT_TRUE(mod_state_save_sidecar(dir_, "slot_1", "game+mod", {6}, &error));
    EXPECT_FALSE(mod_state_load_sidecar(dir_, "slot_1", "other", &payload, &error));
    EXPECT_EQ(error, "mod state: sidecar identity mismatch");
    EXPECT_FALSE(mod_state_load_sidecar(dir_, "slot_2", "game+mod", &payload, &error));
    EXPECT_EQ(error, "mod state: no valid sidecar slot");
}

TEST_F(Sidecar, KeysAndDirectories) {
    const struct {
        std::string key;
        const char* error;
    } cases[] = {
        {std::string(49, 'a'), "mod state: invalid slot key"},
        {"", "mod state: invalid slot key"},
        {"a.b", "mod state: slot key contains unsafe characters"},
        {"a b", "mod state: slot key contains unsafe characters"},
        {"-a", "mod state: slot key must start alphanumeric"},
        {"_a", "mod state: slot key must start alphanumeric"},
    };
    std::string out;
    std::string error;
    for (const auto& c : cases) {
        EXPECT_FALSE(mod_state_normalize_slot_key(c.key, &out, &error)) << c.key;
        EXPECT_EQ(error, c.error) << c.key;
    }
    // 48 characters is the longest key accepted, against the 49 refused above, and the result
    // comes back in lower case.
    EXPECT_TRUE(mod_state_normalize_slot_key(std::string(48, 'A'), &out, &error));
    EXPECT_EQ(out, std::string(48, 'a'));
    // On Windows "C:saves" is resolved against the current directory of drive C, so where it
    // points can change; a slash after the colon makes it absolute. The path is judged by its
    // text, so the result does not depend on the platform running the test.
    EXPECT_TRUE(path_is_drive_relative("C:"));
    EXPECT_TRUE(path_is_drive_relative("C:saves"));
    EXPECT_FALSE(path_is_drive_relative("C:/saves"));
    EXPECT_FALSE(mod_state_save_sidecar("C:saves", "a", "", {}, &error));
    EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
}

}  // namespace
}  // namespace gbaostrel
