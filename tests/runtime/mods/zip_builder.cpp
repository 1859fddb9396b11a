/*
 * Puts a whole ZIP archive together in memory and patches fields in it afterwards. Building fills
 * two buffers side by side: each source appends its header and payload to the archive and a
 * matching record to the central directory, which goes in behind the last payload, followed by the
 * end record. Patching works on the finished bytes: a lookup finds a directory entry, then a
 * little-endian write overwrites one field in place. Nothing recomputes sizes or checksums after a
 * patch, so the local header keeps its old values when the directory changes.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace gbaostrel::testing {

namespace {

// Keeps the low 16 bits of `v` and drops the rest without an error, so a size of 65536 would be
// written as 0.
void add16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void add32(std::vector<uint8_t>& b, uint32_t v) {
    add16(b, v & 0xFFFFu);
    add16(b, v >> 16);
}
void add_text(std::vector<uint8_t>& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

std::vector<uint8_t> zlib_deflate(const std::string& data, int level) {
    z_stream z{};
    // Negative window bits ask zlib for raw DEFLATE with a 32 KiB window and no zlib header or
    // trailer, which is the form a ZIP entry holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The whole input goes through in one call, so the output buffer must already be large enough;
    // anything short of the stream's end throws.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> build_zip(const std::vector<ZipSource>& files, const std::string& comment) {
    std::vector<uint8_t> zip;
    std::vector<uint8_t> central;
    for (const ZipSource& f : files) {
        const std::vector<uint8_t> payload =
            f.deflate ? zlib_deflate(f.data, f.level)
                      : std::vector<uint8_t>(f.data.begin(), f.data.end());
        // The checksum covers the uncompressed data, whichever way the payload is stored.
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
        // Taken before the local header is appended, because the directory entry must point at the
        // header's first byte.
        const uint32_t local = static_cast<uint32_t>(zip.size());
        add32(zip, 0x04034B50u);
        add16(zip, 20);
        add16(zip, f.flags);
        add16(zip, f.deflate ? 8 : 0);
        add32(zip, 0);
        add32(zip, crc);
        add32(zip, static_cast<uint32_t>(payload.size()));
        add32(zip, static_cast<uint32_t>(f.data.size()));
        add16(zip, static_cast<uint32_t>(f.name.size()));
        add16(zip, 0);
        add_text(zip, f.name);
        zip.insert(zip.end(), payload.begin(), payload.end());

        // The fixed part of this record is 46 bytes: method at 10, sizes at 20 and 24, name length
        // at 28, local header offset at 42. Tests patch by these offsets, so the field order must
        // hold.
        add32(central, 0x02014B50u);
        add16(central, 20);
        add16(central, 20);
        add16(central, f.flags);
        add16(central, f.deflate ? 8 : 0);
        add32(central, 0);
        add32(central, crc);
        add32(central, static_cast<uint32_t>(payload.size()));
        add32(central, static_cast<uint32_t>(f.data.size()));
        add16(central, static_cast<uint32_t>(f.name.size()));
        add16(central, 0);
        add16(central, 0);
        add16(central, 0);
        add16(central, 0);
        add32(central, 0);
        add32(central, local);
        add_text(central, f.name);
    }
    const uint32_t dir_offset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    add32(zip, 0x06054B50u);
    add16(zip, 0);
    add16(zip, 0);
    add16(zip, static_cast<uint32_t>(files.size()));
    add16(zip, static_cast<uint32_t>(files.size()));
    add32(zip, static_cast<uint32_t>(central.size()));
    add32(zip, dir_offset);
    add16(zip, static_cast<uint32_t>(comment.size()));
    add_text(zip, comment);
    return zip;
}

size_t central_entry_offset(const std::vector<uint8_t>& zip, size_t index) {
    // The end record is 22 bytes plus the archive comment, so the search starts at the last place
    // it could begin and steps back over a comment. The archive must contain an end record.
    size_t end = zip.size() - 22;
    while (!(zip[end] == 0x50 && zip[end + 1] == 0x4B && zip[end + 2] == 5 && zip[end + 3] == 6))
        --end;
    size_t at = zip[end + 16] | zip[end + 17] << 8 | zip[end + 18] << 16 |
                static_cast<size_t>(zip[end + 19]) << 24;
    // Entries vary in length, so each one before `index` is skipped by its own name, extra and
    // comment lengths. With one-letter names, entry 1 lies 47 bytes after entry 0. A patched
    // length therefore shifts the lookup of later entries.
    for (size_t i = 0; i < index; ++i)
        at += 46 + (zip[at + 28] | zip[at + 29] << 8) + (zip[at + 30] | zip[at + 31] << 8) +
              (zip[at + 32] | zip[at + 33] << 8);
    return at;
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace gbaostrel::testing
