// Sidecar files of mod state: one file per slot key in a directory of the
// caller's choice, bound to an identity text, CRC-checked, written through a
// synced temporary with the previous copy kept as K.bak.
//
// File, little-endian: "GBAMODS1", version u32 (1), identity length u32
// (<= 256), payload length u32 (<= 16 MiB), CRC-32 u32 of the whole file
// with these four bytes zero, identity, payload. Nothing may follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gbaostrel {

enum class SidecarRead : int { Read = 0, Missing = 1, Damaged = 2, OtherIdentity = 3 };

bool mod_state_normalize_slot_key(const std::string& key, std::string* out, std::string* error);
bool path_is_drive_relative(const std::string& path);
// Checks a whole sidecar image; `payload` is replaced only on Read.
SidecarRead parse_sidecar_image(const uint8_t* bytes, size_t size, const std::string& identity,
                                std::vector<uint8_t>* payload);
SidecarRead read_sidecar_file(const std::string& path, const std::string& identity,
                              std::vector<uint8_t>* payload);
bool mod_state_load_sidecar(const std::string& directory, const std::string& key,
                            const std::string& identity, std::vector<uint8_t>* payload,
                            std::string* error);
bool mod_state_save_sidecar(const std::string& directory, const std::string& key,
                            const std::string& identity, const std::vector<uint8_t>& payload,
                            std::string* error);

}  // namespace gbaostrel
