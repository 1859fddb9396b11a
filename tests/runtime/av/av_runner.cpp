// Acceptance runner for picture, sound and savestates: assembles the
// console exactly as the gbaostrel program does (its start-up and machine
// assembly, from the program's own command line), then runs the guest slice
// by slice and, once per completed frame, records a digest of the presented
// picture and of the sound samples the frame produced.
//
//   gbaostrel_av_runner [runner options] -- <gbaostrel arguments>
//     --skip <n>          run n frames first, recording nothing
//     --save-state <f>    after the skipped frames, write a savestate to f
//     --load-state <f>    before running, load the savestate f
//     --record <n>        then record n frames
//     --out <f>           the record: one line a frame (see write_record)
//     --samples <f>       also the recorded samples, raw 16-bit little-endian
//     --png <frame>:<f>   write the picture presented at that recorded frame
//   gbaostrel_av_runner --compare <expected.png> <got.png>
//   gbaostrel_av_runner --compress <in.png> <out.png>   (for references)
//
// Exit status 0 on success, 1 on any failure (with a message on stderr).
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictures.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory_entry.h"
#include "runtime/core/output_readers.h"
#include "runtime/core/yield_hooks.h"
#include "runtime/session/png_writer.h"
#include "runtime/session/run_options.h"
#include "runtime/session/savestate_io.h"
#include "runtime/session/session_state.h"

namespace {

struct FrameRecord {
    uint64_t picture_digest = 0;
    uint64_t sound_digest = 0;
    size_t sample_count = 0;
    double sound_rms = 0.0;
};

struct PngRequest {
    uint64_t frame = 0;
    std::string path;
};

struct Plan {
    uint64_t skip = 0;
    uint64_t record = 0;
    std::string save_state;
    std::string load_state;
    std::string out;
    std::string samples;
    std::vector<PngRequest> pngs;
    std::vector<std::string> program_args;
};

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;

int fail(const std::string& text) {
    std::fprintf(stderr, "gbaostrel_av_runner: %s\n", text.c_str());
    return 1;
}

int compare_pictures(const char* expected_path, const char* got_path) {
    cartridge_test::Picture expected, got;
    std::string error;
    if (!cartridge_test::read_picture(expected_path, &expected, &error)) return fail(error);
    if (!cartridge_test::read_picture(got_path, &got, &error)) return fail(error);
    const std::string difference = cartridge_test::picture_difference(expected, got);
    if (!difference.empty())
        return fail(std::string(got_path) + " differs from " + expected_path + ": " + difference);
    return 0;
}

// Rewrites a picture as a compressed PNG (the frame dumps are stored
// uncompressed), so that references stay small.
int compress_picture(const char* in_path, const char* out_path) {
    cartridge_test::Picture picture;
    std::string error;
    if (!cartridge_test::read_picture(in_path, &picture, &error)) return fail(error);
    if (!cartridge_test::write_picture(out_path, picture, &error)) return fail(error);
    return 0;
}

bool parse_plan(int argc, char** argv, Plan* plan, std::string* error) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            *error = "missing value for " + flag;
            return false;
        }
        const std::string value = argv[++i];
        if (flag == "--skip") {
            plan->skip = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--record") {
            plan->record = std::strtoull(value.c_str(), nullptr, 10);
        } else if (flag == "--save-state") {
            plan->save_state = value;
        } else if (flag == "--load-state") {
            plan->load_state = value;
        } else if (flag == "--out") {
            plan->out = value;
        } else if (flag == "--samples") {
            plan->samples = value;
        } else if (flag == "--png") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos) {
                *error = "--png wants <frame>:<file>";
                return false;
            }
            plan->pngs.push_back({std::strtoull(value.substr(0, colon).c_str(), nullptr, 10),
                                  value.substr(colon + 1)});
        } else {
            *error = "unknown option " + flag;
            return false;
        }
    }
    if (i >= argc) {
        *error = "missing -- before the gbaostrel arguments";
        return false;
    }
    plan->program_args.push_back("gbaostrel");
    for (++i; i < argc; ++i) plan->program_args.push_back(argv[i]);
    return true;
}

// Runs guest slices until the picture unit completes another frame. The
// samples a frame produced are those in the ring when its slice ends.
bool run_one_frame(gbaostrel::Session& s) {
    const uint64_t start = s.frame_counter();
    while (s.frame_counter() == start) {
        gbaostrel::run_guest_slice(s);
        if (s.run.quit) return false;
    }
    return true;
}

FrameRecord record_frame(gbaostrel::Session& s, std::vector<int16_t>& samples, std::FILE* raw) {
    FrameRecord r;
    const size_t bytes = size_t{s.view_width()} * s.view_height() * 3;
    r.picture_digest = fnv1a(kFnvBasis, s.ppu->presented_frame(), bytes);
    r.sound_digest = kFnvBasis;
    double sum = 0.0;
    runtime_catch_up_for_reader(s.bus->apu);
    for (;;) {
        const size_t n = s.bus->apu.drain_samples(samples.data(), samples.size());
        if (n == 0) break;
        r.sound_digest = fnv1a(r.sound_digest, samples.data(), n * sizeof(int16_t));
        for (size_t i = 0; i < n; ++i) sum += double(samples[i]) * samples[i];
        r.sample_count += n;
        if (raw) std::fwrite(samples.data(), sizeof(int16_t), n, raw);
    }
    if (r.sample_count) r.sound_rms = std::sqrt(sum / double(r.sample_count));
    return r;
}

int run(const Plan& plan) {
    gbaostrel::RunOptions options;
    gbaostrel::Session s(options);
    std::vector<std::string> args = plan.program_args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (const int status = gbaostrel::run_startup(s, int(args.size()), argv.data()); status >= 0)
        return fail("start-up refused (status " + std::to_string(status) + ")");
    if (const int status = gbaostrel::assemble_machine(s); status >= 0)
        return fail("machine assembly refused (status " + std::to_string(status) + ")");
    runtime_mark_host_stack_base();
    s.savestates = gbaostrel::make_savestate_io(s);  // the program's own savestate path

    std::string error;
    if (!plan.load_state.empty() && !s.savestates.load_file(plan.load_state, &error))
        return fail("loading " + plan.load_state + ": " + error);
    for (uint64_t f = 0; f < plan.skip; ++f)
        if (!run_one_frame(s)) return fail("the guest stopped in frame " + std::to_string(f));
    // Samples produced before the first recorded frame belong to no record;
    // they are dropped before a savestate is taken, so that the saved output
    // ring holds none of them either.
    std::vector<int16_t> samples(4096);
    if (plan.load_state.empty()) record_frame(s, samples, nullptr);
    if (!plan.save_state.empty() && !s.savestates.save_file(plan.save_state, &error))
        return fail("writing " + plan.save_state + ": " + error);

    std::FILE* out = plan.out.empty() ? nullptr : std::fopen(plan.out.c_str(), "w");
    if (!plan.out.empty() && !out) return fail("cannot write " + plan.out);
    std::FILE* raw = plan.samples.empty() ? nullptr : std::fopen(plan.samples.c_str(), "wb");
    if (!plan.samples.empty() && !raw) return fail("cannot write " + plan.samples);
    int status = 0;
    for (uint64_t f = 0; f < plan.record; ++f) {
        if (!run_one_frame(s)) {
            status = fail("the guest stopped in recorded frame " + std::to_string(f));
            break;
        }
        const FrameRecord r = record_frame(s, samples, raw);
        if (out)
            std::fprintf(out, "%" PRIu64 " %016" PRIx64 " %zu %016" PRIx64 " %.1f\n", f,
                         r.picture_digest, r.sample_count, r.sound_digest, r.sound_rms);
        for (const PngRequest& png : plan.pngs) {
            if (png.frame != f) continue;
            if (!write_png_rgb24(png.path, s.ppu->presented_frame(), s.view_width(),
                                 s.view_height()))
                status = fail("cannot write " + png.path);
        }
    }
    if (out && std::fclose(out) != 0) status = fail("cannot write " + plan.out);
    if (raw && std::fclose(raw) != 0) status = fail("cannot write " + plan.samples);
    runtime_set_active_ppu(nullptr);
    runtime_set_active_bus(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0)
        return compare_pictures(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--compress") == 0)
        return compress_picture(argv[2], argv[3]);
    Plan plan;
    std::string error;
    if (!parse_plan(argc, argv, &plan, &error)) return fail(error);
    return run(plan);
}
