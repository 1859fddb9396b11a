// A replay segment's record file: the input is the record file of segment 1
// beside a valid checkpoint file, replayed on a small machine.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "replay_fuzz_machine.h"
#include "runtime/diagnostics/fingerprint_hash.h"

namespace {

std::vector<uint8_t> checkpoint_blob() {
    fuzz::ReplayFuzzMachine machine;
    std::vector<uint8_t> blob;
    std::string error;
    machine.hooks().save_checkpoint(blob, error);
    return blob;
}

// Runs a real machine beside the text so that the hashes match what a replay of the same inputs
// computes. Zero frames give only the header lines and "E 0".
std::string record_text(int frames) {
    const std::vector<uint8_t> blob = checkpoint_blob();
    char s[96];
    // Names the whole checkpoint, offset 0 and 72 bytes, so the .state file must hold exactly this
    // blob.
    std::snprintf(s, sizeof s, "S 0 %zu %016llx C\n", blob.size(),
                  static_cast<unsigned long long>(
                      gbaostrel::debug::fingerprint_hash(blob.data(), blob.size())));
    std::string text =
        "GBAOSTREL-REPLAY 1\nBUILD r i t\nROM 0123456789abcdef0123456789abcdef01234567\n"
        "SEGMENT 1 0\n";
    text += s;
    text += "T 0 0 0 0 0\nN \n";
    fuzz::ReplayFuzzMachine machine;
    for (int f = 0; f < frames; ++f) {
        text += "I " + std::to_string(f) + " 03fe 0 -1 -9223372036854775808 240 160 0 0 0 0 h\n";
        machine.keys = 0x3FE;
        machine.step();
        char h[64];
        // The number is f + 1 because step has already counted the frame. The second hash covers
        // the machine's empty save.
        std::snprintf(
            h, sizeof h, "H %d %016llx %016llx\n", f + 1,
            static_cast<unsigned long long>(gbaostrel::debug::fingerprint_hash(machine.memory, 64)),
            static_cast<unsigned long long>(gbaostrel::debug::fingerprint_hash("", 0)));
        text += h;
        // Written after the third frame, so among the seeds only the five-frame one has it.
        if (f == 2) text += "O 1a 2b\n";
    }
    return text + "E " + std::to_string(frames) + "\n";
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() {
    return {fuzz::bytes_of(record_text(0)), fuzz::bytes_of(record_text(5)),
            fuzz::bytes_of(record_text(1) + "G\n")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string stem = fuzz::replay_fuzz_directory() + "/r";
    const std::string path = stem + "-000001.replay";
    // Every run gets the same valid checkpoint, so only the record file varies.
    static const std::vector<uint8_t> blob = checkpoint_blob();
    fuzz::replay_fuzz_write(path, data, size);
    fuzz::replay_fuzz_write(path + ".state", blob.data(), blob.size());
    fuzz::replay_fuzz_run(path);
    return 0;
}
