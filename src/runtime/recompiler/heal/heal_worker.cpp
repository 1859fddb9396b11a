// The compile worker: one thread builds queued requests in arrival order and
// hands each outcome back through a result queue, which the guest thread
// drains at the start of every slice. The two mutexes are never held
// together, and neither during a build.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/recompiler/heal/heal_state.h"
#include "runtime/recompiler/heal/self_heal.h"

namespace {

struct SelfHealResult {
    uint64_t key = 0;
    uint8_t ok = 0;
    SelfHealOverlay overlay;
};

std::deque<SelfHealRequest> g_self_heal_requests;
std::mutex g_self_heal_request_mutex;
std::condition_variable g_self_heal_request_cv;
std::thread g_self_heal_worker;
std::atomic<bool> g_self_heal_stop{false};
std::deque<SelfHealResult> g_self_heal_results;
std::mutex g_self_heal_result_mutex;
std::atomic<uint32_t> g_self_heal_pending{0};

// A process that ends without self_heal_shutdown still stops the worker
// before the queues it uses are destroyed (declared after them).
struct WorkerExit {
    ~WorkerExit() { self_heal_stop_worker(); }
} g_self_heal_worker_exit;

void self_heal_worker() {
    const SelfHealState& s = self_heal_state();
    for (;;) {
        SelfHealRequest request;
        {
            std::unique_lock<std::mutex> lock(g_self_heal_request_mutex);
            g_self_heal_request_cv.wait(
                lock, [] { return g_self_heal_stop.load() || !g_self_heal_requests.empty(); });
            if (g_self_heal_stop.load()) return;
            request = std::move(g_self_heal_requests.front());
            g_self_heal_requests.pop_front();
        }
        const uint64_t key = self_heal_key(request.pc, request.thumb != 0);
        SelfHealResult result;
        result.key = key;
        std::string error;
        const bool ok = self_heal_run_build(request, true, &result.overlay, &error);
        const char* mode = request.thumb ? "thumb" : "arm";
        if (ok && s.settings.verbose) {
            std::fprintf(stderr,
                         "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, "
                         "[0x%08X,0x%08X)); the interpreter bridge stops for this PC.\n",
                         request.pc, mode, self_heal_backend_name(s.backend), result.overlay.crc,
                         request.pc, result.overlay.end);
        } else if (!ok) {
            std::fprintf(stderr,
                         "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the "
                         "interpreter bridge this session.\n",
                         request.pc, mode, error.c_str());
            result.overlay = SelfHealOverlay{};
        }
        result.ok = ok ? 1 : 0;
        std::lock_guard<std::mutex> lock(g_self_heal_result_mutex);
        g_self_heal_results.push_back(result);
        g_self_heal_pending.fetch_add(1);
    }
}

}  // namespace

void self_heal_enqueue(SelfHealRequest request) {
    {
        std::lock_guard<std::mutex> lock(g_self_heal_request_mutex);
        g_self_heal_requests.push_back(std::move(request));
    }
    g_self_heal_request_cv.notify_one();
}

void self_heal_start_worker() {
    g_self_heal_stop.store(false);
    g_self_heal_worker = std::thread(self_heal_worker);
}

bool self_heal_worker_started() { return g_self_heal_worker.joinable(); }

void self_heal_stop_worker() {
    if (!g_self_heal_worker.joinable()) return;
    {
        // Set under the mutex, so the worker cannot miss it between its
        // check and its wait.
        std::lock_guard<std::mutex> lock(g_self_heal_request_mutex);
        g_self_heal_stop.store(true);
        g_self_heal_requests.clear();  // dropped: their keys stay in flight
    }
    g_self_heal_request_cv.notify_all();
    g_self_heal_worker.join();
}

void self_heal_drain_results() {
    if (g_self_heal_pending.load(std::memory_order_acquire) == 0) return;
    std::deque<SelfHealResult> taken;
    {
        std::lock_guard<std::mutex> lock(g_self_heal_result_mutex);
        taken.swap(g_self_heal_results);
        g_self_heal_pending.store(0);
    }
    SelfHealState& s = self_heal_state();
    for (const SelfHealResult& r : taken) {
        s.inflight.erase(r.key);
        if (r.ok == 0) {
            s.failed.insert(r.key);
        } else if (s.install_mode == kSelfHealInstallStage) {
            s.staged[r.key] = r.overlay;
        } else {
            self_heal_install(r.key, r.overlay);
        }
    }
}
