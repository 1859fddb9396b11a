#include "runtime/core/frame_pacer.h"

#include <sched.h>
#include <time.h>

#include <chrono>

namespace {

constexpr int64_t kDefaultPeriodNs = 16742706;
constexpr int64_t kSpinWindowNs = 1200000;
constexpr int64_t kLateWakeNs = 1500000;
constexpr uint64_t kMaxCatchUpPeriods = 15;

void sleep_ns(int64_t ns) {
    timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&left, &left) != 0) {
    }
}

}  // namespace

int64_t FramePacer::now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FramePacer::init(double fps) {
    period_ns = fps <= 0 ? kDefaultPeriodNs : static_cast<int64_t>(1e9 / fps + 0.5);
    unthrottled = 0;
    reset_deadline();
}

void FramePacer::reset_deadline() { deadline_ns = now_ns() + period_ns; }

void FramePacer::pace(uint64_t frames) {
    int64_t now = now_ns();
    if (unthrottled) {
        deadline_ns = now;
        return;
    }
    if (frames > 1) {
        const uint64_t extra = frames - 1 < kMaxCatchUpPeriods ? frames - 1 : kMaxCatchUpPeriods;
        deadline_ns += static_cast<int64_t>(extra) * period_ns;
    }
    if (deadline_ns + period_ns < now) {
        deadline_ns = now + period_ns;
        return;
    }
    if (deadline_ns - now > kSpinWindowNs) sleep_ns(deadline_ns - kSpinWindowNs - now);
    now = now_ns();
    while (now < deadline_ns) {
        sched_yield();
        now = now_ns();
    }
    deadline_ns = now > deadline_ns + kLateWakeNs ? now + period_ns : deadline_ns + period_ns;
}
