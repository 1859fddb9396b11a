// A replay segment's checkpoint file: the first eight bytes choose the S
// record's offset and length (the record carries the hash of the bytes it
// names when they are there), the rest is the checkpoint file.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "replay_fuzz_machine.h"
#include "runtime/diagnostics/fingerprint_hash.h"

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    fuzz::ReplayFuzzMachine machine;
    std::vector<uint8_t> blob;
    std::string error;
    machine.hooks().save_checkpoint(blob, error);
    fuzz::Bytes seed = {0, 0, 0, 0, 72, 0, 0, 0};
    seed.insert(seed.end(), blob.begin(), blob.end());
    fuzz::Bytes offset_seed = {8, 0, 0, 0, 72, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    offset_seed.insert(offset_seed.end(), blob.begin(), blob.end());
    return {seed, offset_seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint32_t offset = 0, length = 0;
    std::memcpy(&offset, data, 4);
    std::memcpy(&length, data + 4, 4);
    const uint8_t* file = data + 8;
    const size_t file_size = size - 8;
    uint64_t hash = 0;
    if (offset <= file_size && length <= file_size - offset)
        hash = gbaostrel::debug::fingerprint_hash(file + offset, length);
    char s[128];
    std::snprintf(s, sizeof s, "S %u %u %016llx R\n", offset, length,
                  static_cast<unsigned long long>(hash));
    const std::string record =
        std::string(
            "GBAOSTREL-REPLAY 1\nBUILD r i t\nROM 0123456789abcdef0123456789abcdef01234567\n"
            "SEGMENT 1 0\n") +
        s + "T 0 0 0 0 0\nI 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h\nH 1 0 0\n";
    const std::string path = fuzz::replay_fuzz_directory() + "/c-000001.replay";
    fuzz::replay_fuzz_write(path, record.data(), record.size());
    fuzz::replay_fuzz_write(path + ".state", file, file_size);
    fuzz::replay_fuzz_run(path);
    return 0;
}
