// The run-time recompiler on the demo, with the program that has no
// translated code: per backend, synchronously and through the worker, the
// healed run shows forced interpretation's frames with functions running
// natively, and a second run loads them from the cache without compiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "demo_runs.h"

namespace {

// A number of the exit report or the status line ("name=N").
int64_t reported(const std::string& out, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(name + "=([0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

struct Backend {
    const char* name;      // GBAOSTREL_HEAL_BACKEND
    const char* variable;  // the compiler program's variable
    const char* program;   // the real program
};

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class HealDemo : public testing::TestWithParam<Backend> {
protected:
    static void SetUpTestSuite() {
        interpreted_ = new DemoRun(GBAOSTREL_UNTRANSLATED_PROGRAM, {"--frames", "600"},
                                   {kPinnedClock, "GBAOSTREL_FORCE_INTERP=1"});
    }
    static void TearDownTestSuite() {
        delete interpreted_;
        interpreted_ = nullptr;
    }
    void SetUp() override {
        if (!fs::exists(std::string(GBAOSTREL_BUILD_DIR) + "/game.toml"))
            GTEST_SKIP() << "no game.toml";
        ASSERT_EQ(interpreted_->outcome.status, 0) << interpreted_->outcome.err;
        // A wrapper that counts its runs and hands on to the real compiler.
        wrapper = work.file("counting-cc");
        count = work.file("count.txt");
        std::ofstream(wrapper) << "#!/bin/sh\necho run >> '" << count << "'\nexec "
                               << GetParam().program << " \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
    }
    std::vector<std::string> env(const std::string& cache, bool sync) const {
        std::vector<std::string> e = {kPinnedClock, "GBAOSTREL_HEAL_CACHE=" + cache,
                                      std::string("GBAOSTREL_HEAL_BACKEND=") + GetParam().name,
                                      std::string(GetParam().variable) + "=" + wrapper};
        if (sync) e.push_back("GBAOSTREL_SYNC_OVERLAY_HEAL=1");
        return e;
    }
    size_t compiler_runs() const {
        const std::string text = read_text_file(count);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // `ran`: healed functions must also have run (the worker's first ones
    // may come too late for that in a short run).
    void expect_interpreted_frames(const DemoRun& run, bool ran = true) const {
        ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
        EXPECT_EQ(run.frames.size(), 601u);
        EXPECT_EQ(differing_frames(interpreted_->frames, run.frames), std::vector<uint64_t>{});
        EXPECT_GT(reported(run.outcome.out, "healed_native"), 0) << run.outcome.out;
        if (ran) {
            EXPECT_GT(reported(run.outcome.out, "native_calls"), 0);
        }
    }

    TempDir work;
    std::string wrapper;
    std::string count;
    static DemoRun* interpreted_;
};

DemoRun* HealDemo::interpreted_ = nullptr;

TEST_P(HealDemo, SynchronousHealingShowsTheInterpretedFramesAndTheNextRunLoadsTheCache) {
    const std::string cache = work.file("cache");
    const DemoRun first(GBAOSTREL_UNTRANSLATED_PROGRAM, {"--frames", "600"}, env(cache, true));
    expect_interpreted_frames(first);
    EXPECT_TRUE(contains(first.outcome.out, std::string("self_heal_recompile=ENABLED backend=") +
                                                GetParam().name + " cache=\"" + cache + "/"))
        << first.outcome.out;
    EXPECT_EQ(reported(first.outcome.out, "warm_loaded"), 0);
    const size_t runs = compiler_runs();
    EXPECT_GT(runs, 0u);

    const DemoRun warm(GBAOSTREL_UNTRANSLATED_PROGRAM, {"--frames", "600"}, env(cache, true));
    expect_interpreted_frames(warm);
    EXPECT_EQ(reported(warm.outcome.out, "warm_loaded"),
              reported(first.outcome.out, "healed_native"));
    EXPECT_EQ(compiler_runs(), runs);
}

TEST_P(HealDemo, TheWorkerHealsWhileTheGameRuns) {
    const DemoRun run(GBAOSTREL_UNTRANSLATED_PROGRAM, {"--frames", "600"},
                      env(work.file("cache"), false));
    expect_interpreted_frames(run, false);
    EXPECT_GT(compiler_runs(), 0u);
}

// With the work-RAM switch the demo's code copied into RAM is compiled from
// copies of the RAM too, and nothing is left for the interpreter.
TEST_P(HealDemo, WorkRamCodeHealsFromCopiesOfTheRam) {
    std::vector<std::string> e = env(work.file("cache"), true);
    e.push_back("GBAOSTREL_RAM_OVERLAY_HEAL=1");
    const DemoRun run(GBAOSTREL_UNTRANSLATED_PROGRAM, {"--frames", "600"}, e);
    expect_interpreted_frames(run);
    EXPECT_EQ(reported(run.outcome.out, "interpreted_insns"), 0) << run.outcome.out;
    EXPECT_EQ(reported(run.outcome.out, "failed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, HealDemo,
                         testing::Values(Backend{"gcc", "GBAOSTREL_HEAL_CXX", "c++"},
                                         Backend{"tcc", "GBAOSTREL_HEAL_TCC", "tcc"}),
                         [](const testing::TestParamInfo<Backend>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
