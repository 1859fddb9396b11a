// The paired checkpoint file: the state both peers of a match agreed at a
// boundary tick, with the match's identity, kept so that the same players
// can resume from exactly that state. One "GBCA" archive, protected by the
// SHA-1 of its state and the SHA-1 of the whole archive, replaced atomically
// and durably. The digests prove only that the file is whole: the state it
// carries is still outside input and its loader checks every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gbaostrel {

// What an archive is made of: the checkpoint agreement's outcome.
struct GbaAgreedCheckpoint {
    bool agreed = false;  // both peers agreed this exact state
    std::string identity;
    uint32_t tick = 0;
    std::vector<uint8_t> state;
};

struct GbaPairedCheckpoint {
    uint32_t tick = 0;
    std::vector<uint8_t> state;
};

inline constexpr size_t kPairedIdentityBound = 1024;
inline constexpr size_t kPairedStateBound = 8388608;
inline constexpr size_t kPairedBodyBound = 8389688;
inline constexpr size_t kPairedFileBound = 8389708;

// The archive bytes; throws std::logic_error "checkpoint is not agreed by
// both peers" for an agreement not yet reached, and the stream's texts for
// an identity or state beyond its bound.
std::vector<uint8_t> encode_paired_checkpoint_archive(const GbaAgreedCheckpoint& agreement);

// Replaces the file at `target` with the archive and makes it durable. On
// failure false with the reason in *error (when given); the previous file
// is left whole and no staging file remains. Never throws.
bool store_paired_checkpoint(const GbaAgreedCheckpoint& agreement,
                             const std::filesystem::path& target, std::string* error);

// Reads and checks the archive at `path` against the expected identity; the
// result is written only on success. Never throws.
bool load_paired_checkpoint(const std::filesystem::path& path, const std::string& identity,
                            GbaPairedCheckpoint& result, std::string* error);

// The checks and parsing of a whole archive held in memory. Never throws.
bool decode_paired_checkpoint_archive(const uint8_t* data, size_t size, const std::string& identity,
                                      GbaPairedCheckpoint& result, std::string* error);

// Throws std::system_error from the current errno with `what` as its text.
[[noreturn]] void throw_checkpoint_errno(const char* what);

}  // namespace gbaostrel
