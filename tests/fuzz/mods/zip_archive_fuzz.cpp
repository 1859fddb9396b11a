// The archive reader and inflate over arbitrary bytes: the central
// directory, then every entry's data, all in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/mods/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<gbaostrel::ZipEntry> entries;
    std::string error;
    if (!gbaostrel::zip_read_central_directory(data, size, &entries, &error)) return 0;
    for (const gbaostrel::ZipEntry& e : entries) {
        std::vector<uint8_t> bytes;
        if (!e.is_directory && gbaostrel::zip_entry_data(data, size, e, &bytes, &error) &&
            bytes.size() != e.uncompressed_size)
            __builtin_trap();
    }
    return 0;
}
