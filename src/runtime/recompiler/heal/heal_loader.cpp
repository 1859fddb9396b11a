// Loads one compiled overlay: a regular file of this user, opened without
// following links; checks its ABI (a stale one is deleted so the next build
// compiles anew), hands it the callback table and finds func_%08X.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/recompiler/heal/heal_build.h"

namespace {

bool fail(std::string* error_out, const std::string& message) {
    if (error_out != nullptr) *error_out = message;
    return false;
}

std::string dl_text() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown";
}

}  // namespace

bool self_heal_load_overlay(const std::string& path, uint32_t pc,
                            const GbaOverlayCallbacks* callbacks, void** library_out,
                            SelfHealFunction* function_out, std::string* error_out) {
    const std::string prefix = "dlopen(" + path + ") failed: ";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(error_out, prefix + "cannot open the file without following links");
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(error_out, prefix + "not a regular file of this user");
    }
    ::close(fd);
    // By its path, not its descriptor: the loader tells objects apart by
    // name, and descriptor numbers come again. The directory is private
    // (checked at start-up), so nobody else can swap the file meanwhile.
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) return fail(error_out, prefix + dl_text());

    using AbiFn = uint32_t (*)(void);
    const auto abi = reinterpret_cast<AbiFn>(dlsym(library, "overlay_abi"));
    const uint32_t version = abi != nullptr ? abi() : 0;
    if (version != GBA_OVERLAY_ABI_VERSION) {
        dlclose(library);
        std::remove(path.c_str());
        return fail(error_out, "ABI mismatch in " + path + " (so=" + std::to_string(version) +
                                   " runtime=" + std::to_string(GBA_OVERLAY_ABI_VERSION) +
                                   ") \u2014 rejecting + deleting stale cache entry");
    }
    using InitFn = void (*)(const GbaOverlayCallbacks*);
    const auto init = reinterpret_cast<InitFn>(dlsym(library, "overlay_init"));
    if (init == nullptr) {
        dlclose(library);
        return fail(error_out, "no overlay_init in " + path);
    }
    init(callbacks);
    char name[24];
    std::snprintf(name, sizeof name, "func_%08X", pc);
    const auto function = reinterpret_cast<SelfHealFunction>(dlsym(library, name));
    if (function == nullptr) {
        dlclose(library);
        return fail(error_out, std::string("no ") + name + " export in " + path);
    }
    *library_out = library;
    *function_out = function;
    return true;
}
