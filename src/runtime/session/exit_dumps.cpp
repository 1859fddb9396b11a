// What a run leaves behind on request: the final savestate and frame, and
// the execution core's trace rings and the work RAM.
#include <cstdio>
#include <fstream>

#include "runtime/bridge/miss_reports.h"
#include "runtime/core/runtime_trace.h"
#include "runtime/session/bmp_writer.h"
#include "runtime/session/environment.h"
#include "runtime/session/png_writer.h"
#include "runtime/session/session_state.h"

namespace gbaostrel {

// Tries each requested dump even after one has failed and gathers the outcome in ok, so a bad
// savestate path does not cost the pictures.
bool write_final_dumps(Session& s) {
    const RunConfig& config = s.config;
    bool ok = true;
    if (!config.dump_state_path.empty()) {
        std::string error;
        if (!s.savestates.save_file(config.dump_state_path, &error)) {
            std::fprintf(stderr, "Final diagnostic snapshot failed: %s\n", error.c_str());
            ok = false;
        }
    }
    // Without a picture request the frame work is skipped, but a failed savestate still has to be
    // returned.
    if (config.dump_bmp_path.empty() && config.dump_png_path.empty()) return ok;
    const uint32_t width = s.view_width();
    const uint32_t height = s.view_height();
    // Widening width first makes the whole product size_t, so it is not computed in 32 bits.
    std::vector<uint8_t> frame(size_t{width} * height * 3);
    // Prefers the frame already presented. When there is none, one is drawn from the current
    // registers and video memory, so both picture files always have pixels to work from.
    if (s.ppu->frame_ready() && s.ppu->presented_frame()) {
        std::copy(s.ppu->presented_frame(), s.ppu->presented_frame() + frame.size(), frame.begin());
    } else {
        const gba::GbaBus& bus = *s.bus;
        s.ppu->render_frame(frame.data(), s.bus->io.read16(0), bus.io.regs, bus.vram, bus.oam,
                            bus.palette);
    }
    // A requested picture that cannot be written fails the run.
    std::string error;
    // The path test comes first, so the writer is not called for a picture nobody asked for.
    if (!config.dump_bmp_path.empty() &&
        !write_bmp_file(config.dump_bmp_path, frame.data(), width, height, &error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] failed to write %s: %s\n",
                     config.dump_bmp_path.c_str(), error.c_str());
        ok = false;
    }
    if (!config.dump_png_path.empty() &&
        !write_png_rgb24(config.dump_png_path, frame.data(), width, height, &error)) {
        std::fprintf(stderr, "[gbaostrel:runtime] failed to write %s: %s\n",
                     config.dump_png_path.c_str(), error.c_str());
        ok = false;
    }
    return ok;
}

// The two miss reports are called on every run; the dumps after them depend on their environment
// variable being set, whose value is the output path. An empty value still counts as set.
void dump_trace_rings(Session& s) {
    miss_log_print_summary(s.miss_proposal_path.c_str());
    miss_log_write_exit_coverage(s.coverage_path.c_str());
    if (const char* path = env_text("GBAOSTREL_FP_SAVE")) {
        const uint32_t n = runtime_insn_fp_dump(path);
        std::printf("fp_ring_saved path=\"%s\" records=%u\n", path, n);
    }
    if (const char* path = env_text("GBAOSTREL_IRQ_LOG")) {
        const uint32_t n = runtime_irq_log_dump(path);
        std::printf("irq_log_saved path=\"%s\" records=%u\n", path, n);
    }
    if (const char* path = env_text("GBAOSTREL_SWI_LOG")) {
        const uint32_t n = runtime_swi_log_dump(path);
        std::printf("swi_log_saved path=\"%s\" records=%u\n", path, n);
    }
    if (const char* path = env_text("GBAOSTREL_IWRAM_DUMP")) {
        std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
        // The size comes from the array itself, while the byte count in the success message below
        // is a literal that has to be kept in step with it.
        out.write(reinterpret_cast<const char*>(s.bus->iwram), sizeof s.bus->iwram);
        // Flushing before the test brings a late write error, such as a full disk, into the stream
        // state; otherwise it would show only when the stream closes, after success was printed.
        out.flush();
        if (out.is_open() && out)
            std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path);
        else
            std::fprintf(stderr, "[gbaostrel:runtime] could not write IWRAM dump \"%s\"\n", path);
    }
    // Redirected output may be held in a buffer, so the lines are pushed out here.
    std::fflush(stdout);
}

}  // namespace gbaostrel
