// keybinds.ini and config.ini as the host window reads them, and the quoted
// path of an ini-style section as the launcher adapter reads it. The input
// is keybinds.ini, a NUL byte, then config.ini.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_target.h"
#include "runtime/host/key_bindings.h"
#include "runtime/session/config_path_reader.h"

namespace {

// The two files live in a directory of this process, removed at exit.
struct Directory {
    Directory() {
        char pattern[] = "/tmp/gbaostrel-fuzz-ini-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~Directory() {
        if (path.empty()) return;
        ::unlink((path + "/keybinds.ini").c_str());
        ::unlink((path + "/config.ini").c_str());
        ::rmdir(path.c_str());
    }
    std::string path;
};

void write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seed_inputs() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Directory dir;
    if (dir.path.empty()) return 0;
    const auto* nul = size == 0 ? nullptr : static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t first = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    write(dir.path + "/keybinds.ini", data, first);
    const size_t rest = nul != nullptr ? size - first - 1 : 0;
    write(dir.path + "/config.ini", nul != nullptr ? nul + 1 : data, rest);

    gbaostrel::host::InputBindings bindings = gbaostrel::host::default_input_bindings();
    gbaostrel::host::load_input_bindings(dir.path.c_str(), size & 1, 1, &bindings);
    read_config_path(dir.path + "/config.ini", "rom", "path");
    return 0;
}
