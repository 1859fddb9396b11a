/*
 * Ends a run in a fixed order: the end time and frame are taken, the window is closed, the save is
 * written, and then come the reports, the replay verdict, the final dumps and the trace rings. The
 * exit status is built along the way, and a later failure replaces it only while it is still 0.
 * The helpers write optional files whose paths come from the environment.
 */
#include "runtime/session/shutdown.h"

#include <cstdio>

#include "gba/io/mmio_capture.h"
#include "gba/ppu/view_settings.h"
#include "runtime/core/guest_cpu.h"
#include "runtime/core/pending_services.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/debug_server/ws_probes.h"
#include "runtime/session/environment.h"
#include "runtime/session/internal_resolution.h"
#include "runtime/session/save_file.h"
#include "runtime/session/session_diagnostics.h"

namespace gbaostrel {

namespace {

// The widened-view instruments' reports, each where its path knob says.
void write_widened_view_reports() {
    // Each report below needs both its instrument armed and a path that is not empty; start-up
    // arms the sidecar only in the widened-view work mode.
    const auto extra_px = static_cast<int32_t>(gba::ppu_view_settings().margin_max);
    if (ws_probe_is_armed() && env_not_empty("GBAOSTREL_WS_PROBE_DUMP"))
        ws_probe_write_report(env_text("GBAOSTREL_WS_PROBE_DUMP"), extra_px);
    if (ws_sidecar_is_armed() && env_not_empty("GBAOSTREL_WS_SC_DUMP"))
        ws_sidecar_write_verify_report(env_text("GBAOSTREL_WS_SC_DUMP"), extra_px);
}

size_t count_nonzero(const uint8_t* bytes, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) n += bytes[i] != 0;
    return n;
}

void write_mmio_dump(const char* path) {
    std::FILE* out = std::fopen(path, "w");
    if (!out) return;
    std::fprintf(out, "idx,cycle,pc,addr,value,size\n");
    const uint64_t first = mmio_capture_oldest();
    const uint64_t end = mmio_capture_total();
    MmioCaptureEntry batch[1024];
    uint64_t next = first;
    while (next < end) {
        uint64_t copied_first = next;
        // The read reports in copied_first where its batch really begins, so the row numbers and
        // the next position follow that value and not the one asked for. With copied_first = 5000
        // and n = 1024 the next read asks for 6024. An empty read must end the loop, as next would
        // no longer advance.
        const size_t n = mmio_capture_read(next, 1024, batch, &copied_first);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i)
            std::fprintf(out, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n",
                         static_cast<unsigned long long>(copied_first + i),
                         static_cast<unsigned long long>(batch[i].cycle), batch[i].pc,
                         batch[i].address, batch[i].value, batch[i].size);
        next = copied_first + n;
    }
    std::fclose(out);
    std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n",
                 static_cast<unsigned long long>(first), static_cast<unsigned long long>(next),
                 path);
}

}  // namespace

int shut_down(Session& s, const RunEnding& ending) {
    const RunConfig& config = s.config;
    // Taken before any dump or save, so their time does not lower the frame rates reported below.
    s.loop_end = std::chrono::steady_clock::now();
    s.end_frame = s.frame_counter();
    // Dropped before close_window runs, so neither hook can be called once the window is gone.
    runtime_set_present_hook({});
    runtime_set_host_pump_hook({});
    if (s.frame_phase) dump_frame_phase(*s.frame_phase);

    if (env_not_empty("GBAOSTREL_MMIO_DUMP")) write_mmio_dump(env_text("GBAOSTREL_MMIO_DUMP"));
    if (ending.close_window) ending.close_window();

    std::string save_error;
    const int save_result =
        write_save_file({&s.bus->save, &s.config, &save_error, &s.save_refusal_reported});
    s.bus->apu.report_mp2k_shadow("exit");
    write_widened_view_reports();
    if (!s.keep_suspend_marker) clear_suspend_marker(config);

    if (config.frames >= 0) {
        const double seconds = std::chrono::duration<double>(s.loop_end - s.loop_start).count();
        // A run resumed from a savestate does not start at frame 0, so only the difference counts:
        // frames 1000 to 1600 in 2 seconds give a guest_fps of 300. A zero duration prints 0
        // instead of dividing.
        const uint64_t frames = s.end_frame - s.run.start_frame;
        std::printf(
            "%s start_frame=%llu end_frame=%llu presented=%llu view_width=%u uncapped=%u "
            "seconds=%.6f guest_fps=%.3f present_fps=%.3f\n",
            ending.bounded_line, static_cast<unsigned long long>(s.run.start_frame),
            static_cast<unsigned long long>(s.end_frame),
            static_cast<unsigned long long>(s.run.presented), s.view_width(),
            config.uncapped ? 1u : 0u, seconds,
            seconds > 0 ? static_cast<double>(frames) / seconds : 0.0,
            seconds > 0 ? s.run.presented / seconds : 0.0);
    }

    write_session_diagnostics(s.options, "exit", s.frame_counter());
    // A replay verification's verdict: diverged, stopped early, or matched.
    const bool replayed = s.replay.replaying();
    // Whether this was a replay is read before finish(), so the verdict does not depend on what
    // finish() does to that flag.
    s.replay.finish();
    int status = 0;
    if (replayed) {
        if (s.replay.failed()) {
            status = 3;
        } else if (!s.replay.ended()) {
            std::fprintf(stderr,
                         "[gbaostrel:diagnostics] replay stopped early after %llu matched frames\n",
                         static_cast<unsigned long long>(s.replay.matched_frames()));
            status = 4;
        }
    }
    // The call stands first in the condition so that the dumps are written even when the replay
    // has already set a status; swapping the operands would skip them. A replay status of 3 or 4
    // is kept when the dumps fail.
    if (!write_final_dumps(s) && status == 0) status = 1;

    print_presentation_summary(s);
    const gba::GbaBus& bus = *s.bus;
    // The steps field prints the slice count and the cycles field the halted cycles. Savestates
    // carry both counters, so a resumed run goes on from the loaded values.
    std::printf(
        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u "
        "ppu_frames=%llu frames_presented=%d\n",
        g_cpu.R[15], static_cast<size_t>(bus.unmapped_count),
        static_cast<size_t>(bus.io.unhandled_count),
        static_cast<unsigned long long>(s.slices.slices),
        static_cast<unsigned long long>(s.slices.halted_cycles), s.ppu->vcount,
        static_cast<unsigned long long>(s.ppu->frame_count), s.run.presented);
    // The scans cover whole regions through sizeof, which holds only while these members are
    // arrays in the bus. The totals in the text are literals and must be changed along with the
    // array sizes.
    std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                count_nonzero(bus.palette, sizeof bus.palette),
                count_nonzero(bus.vram, sizeof bus.vram), count_nonzero(bus.oam, sizeof bus.oam));
    if (bus.matrix.enabled)
        std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus.matrix.maps,
                    bus.matrix.highest_physical_end);
    std::fflush(stdout);

    dump_trace_rings(s);
    runtime_reset_stacks();
    // With these two gone as well, none of the four hooks cleared here stays set after the
    // session, which lives on the caller's stack.
    runtime_set_frame_start_hook({});
    runtime_set_vblank_hook({});
    // The save result from earlier is judged last: a 2 turns an otherwise clean exit into 1 but
    // never hides a replay or dump status.
    if (status == 0 && save_result == 2) status = 1;
    return status;
}

}  // namespace gbaostrel
