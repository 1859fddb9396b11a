// One missed function into a loaded overlay: the finder's extent gives the
// cache key; a cached overlay is loaded, otherwise the unit is written, the
// chosen compiler runs on it and the result is renamed into the cache.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "digest/digest.h"
#include "runtime/recompiler/heal/heal_build.h"
#include "runtime/recompiler/heal/heal_state.h"

namespace {

// Builds or reuses the shared object for one function and hands back its loaded entry point.
// self_heal_build_overlay checks the request's address against its image, has the source emitted,
// and names the cache files after the address, mode and checksum of the function's bytes. Only
// when no such object exists does compile run, on the program and include root from the global
// settings. Loading comes last for cached and new objects alike. Each refusal returns false, and
// overlay_out is filled only after the load succeeded.
bool fail(std::string* error_out, const std::string& message) {
    if (error_out != nullptr) *error_out = message;
    return false;
}

// Links are not followed, so a dangling link counts as present. A lookup that fails for another
// reason counts as absent.
bool entry_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found &&
           !ec;
}

// The compile of `source` into a fresh temporary; its output streams land
// in `log`. The raw wait status; the temporary's name in *output.
int compile(int backend, const std::string& source, const std::string& log, std::string* output) {
    // `log` must end in a four-character suffix, which is cut off to form the output name: "K.log"
    // gives "K.dll.tmp" plus the temporary ending, in the same directory.
    const SelfHealSettings& settings = self_heal_state().settings;
    std::string program = backend == kSelfHealBackendTcc ? settings.tcc : settings.cxx;
    if (program.empty()) program = backend == kSelfHealBackendTcc ? "tcc" : "c++";
    const std::string include_root =
        settings.include_root.empty() ? self_heal_default_include_root() : settings.include_root;
    *output = self_heal_temporary_name(log.substr(0, log.size() - 4) + ".dll.tmp");
    const std::string log_temp = self_heal_temporary_name(log);
    const int fd =
        ::open(log_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Same form as a compiler that could not be started, so the caller needs just one test for
    // nonzero.
    if (fd < 0) return 127 << 8;
    const int status = self_heal_run_compiler(
        self_heal_compile_words(backend, program, include_root, *output, source), fd);
    ::close(fd);
    // The log is moved into place even when the compile failed, since the caller's error text
    // points to it.
    if (std::rename(log_temp.c_str(), log.c_str()) != 0) std::remove(log_temp.c_str());
    return status;
}

}  // namespace

// The checksum in the name gives changed bytes at the same address a file of their own, for
// example "08000100_1A2B3C4D_t". That is 19 characters and a null, within the buffer's 24.
std::string self_heal_cache_key(uint32_t pc, uint32_t crc, bool thumb) {
    char key[24];
    std::snprintf(key, sizeof key, "%08X_%08X_%c", pc, crc, thumb ? 't' : 'a');
    return key;
}

bool self_heal_build_overlay(const SelfHealRequest& request, const std::string& cache_dir,
                             const GbaOverlayCallbacks* callbacks, bool allow_compile, int backend,
                             SelfHealOverlay* overlay_out, std::string* error_out) {
    // A copy takes precedence over the pointer: RAM requests leave `image` null and own their
    // bytes, so later writes to RAM cannot alter what is built.
    const bool copy = !request.image_copy.empty();
    const uint8_t* image = copy ? request.image_copy.data() : request.image;
    const uint64_t size = copy ? request.image_copy.size() : request.image_size;
    if (image == nullptr || size == 0)
        return fail(error_out, "no code image for the overlay function");
    const uint32_t pc = request.pc;
    // The first comparison keeps the unsigned subtraction from wrapping. With base 0x08000000 and
    // size 0x100, address 0x08000100 has offset 0x100 and is refused.
    if (pc < request.image_base || pc - request.image_base >= size)
        return fail(error_out, "overlay PC is outside the supplied code image");

    uint32_t end = 0;
    std::string unit;
    try {
        unit = emit_overlay_source(pc, request.thumb != 0, image, size, request.image_base, &end);
    } catch (const std::exception& e) {
        // Nothing may leave a build by an exception: it runs on the worker.
        return fail(error_out, std::string("cannot write the overlay function: ") + e.what());
    }
    // The unit is empty when the finder has no function at this exact address and mode. The test
    // on `end` keeps end - pc below from being zero or wrapping.
    if (unit.empty() || end <= pc)
        return fail(error_out, "function finder found no entry at the miss PC");
    // `end` is exclusive and may equal the image's end: base 0x03000000, size 0x8000 and end
    // 0x03008000 pass. This must come before the checksum, which reads up to `end`.
    if (static_cast<uint32_t>(end - request.image_base) > size)
        return fail(error_out, "overlay function extends past the supplied code image");

    const uint32_t crc = crc32_update(image + (pc - request.image_base), end - pc);
    const std::string key = self_heal_cache_key(pc, crc, request.thumb != 0);
    const std::string base = cache_dir + "/" + key;
    const std::string dll = base + ".dll";
    // A hit skips writing the source as well as compiling, and so also works when compiling is not
    // allowed.
    if (!entry_exists(dll)) {
        if (!allow_compile) return fail(error_out, "no cached DLL (load-only)");
        // An error here shows as the failed write below.
        self_heal_make_private_dir(cache_dir, cache_dir, nullptr);
        const std::string source = base + ".c";
        if (!self_heal_write_file(source, unit)) return fail(error_out, "cannot write " + source);
        const std::string log = base + ".log";
        std::string output;
        const int status = compile(backend, source, log, &output);
        // The raw wait status goes into the message, so a compiler that exits with 1 is shown as
        // 256.
        if (status != 0) {
            std::remove(output.c_str());
            return fail(error_out, std::string(self_heal_backend_name(backend)) + " exit " +
                                       std::to_string(status) + " compiling " + source +
                                       " \u2014 see " + log);
        }
        // Source and target share a directory, so the rename puts the finished object in place in
        // one step, and no half-written one appears under the cached name.
        if (std::rename(output.c_str(), dll.c_str()) != 0) {
            // Saved before entry_exists, whose own system call may overwrite errno. If the object
            // is there after all, it has the same key, so it is used and this one is discarded.
            const int err = errno;
            if (!entry_exists(dll))
                return fail(error_out,
                            "rename " + output + " -> " + dll + " failed: " + std::strerror(err));
            std::remove(output.c_str());
        }
    }

    void* library = nullptr;
    SelfHealFunction function = nullptr;
    // The loader fills the error text itself. It deletes an object with another ABI version, so
    // this call fails but a later build of the key compiles again.
    if (!self_heal_load_overlay(dll, pc, callbacks, &library, &function, error_out)) return false;
    overlay_out->pc = pc;
    overlay_out->thumb = request.thumb != 0 ? 1 : 0;
    overlay_out->crc = crc;
    overlay_out->end = end;
    overlay_out->library = library;
    overlay_out->function = function;
    return true;
}
