// The observe mailbox between the server thread and the windowed main
// thread: work is done only at the pump, a second savestate request is
// refused while one waits, and shutdown releases a waiting request without
// running it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/session/tcp_debug_session.h"

namespace {

using gbaostrel::ObserveMailbox;
using namespace std::chrono_literals;

// Waits until `flag` is set (at most two seconds).
void wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 200 && !flag; ++i) std::this_thread::sleep_for(10ms);
}

TEST(ObserveMailbox, WorkRunsAtThePumpAndASecondRequestIsRefused) {
    ObserveMailbox mailbox;
    std::atomic<bool> posted{false};
    std::atomic<int> runs{0};
    ObserveMailbox::Result first = ObserveMailbox::Result::ShuttingDown;
    const std::function<void()> work = [&] { ++runs; };
    std::thread requester([&] {
        posted = true;
        first = mailbox.run(work, true);
    });
    wait_for(posted);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, 0);  // nothing happens until the main thread pumps
    EXPECT_EQ(mailbox.run([] {}, true), ObserveMailbox::Result::Pending);
    mailbox.serve();
    requester.join();
    EXPECT_EQ(first, ObserveMailbox::Result::Done);
    EXPECT_EQ(runs, 1);
    mailbox.serve();  // an empty slot: nothing to do
    EXPECT_EQ(runs, 1);
}

TEST(ObserveMailbox, ShutdownReleasesTheWaitingRequest) {
    ObserveMailbox mailbox;
    std::atomic<bool> posted{false};
    std::atomic<int> runs{0};
    ObserveMailbox::Result result = ObserveMailbox::Result::Done;
    const std::function<void()> work = [&] { ++runs; };
    std::thread requester([&] {
        posted = true;
        result = mailbox.run(work, true);
    });
    wait_for(posted);
    std::this_thread::sleep_for(50ms);
    mailbox.shut_down();
    requester.join();
    EXPECT_EQ(result, ObserveMailbox::Result::ShuttingDown);
    mailbox.serve();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(mailbox.run(work, false), ObserveMailbox::Result::ShuttingDown);
}

// Reads queue behind one another instead of being refused.
TEST(ObserveMailbox, PlainWorkWaitsForTheSlot) {
    ObserveMailbox mailbox;
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop) {
            mailbox.serve();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread a([&] {
        for (int i = 0; i < 20; ++i) mailbox.run([&] { ++done; }, false);
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i) mailbox.run([&] { ++done; }, false);
    });
    a.join();
    b.join();
    stop = true;
    pump.join();
    EXPECT_EQ(done, 40);
}

}  // namespace
