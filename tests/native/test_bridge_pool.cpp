#include "bridge/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using zorv::bridge::BlockingPool;

namespace {

// Jobs wait here until the test opens the gate; the gate also tells how many
// jobs were waiting at the same time.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_peak = std::max(m_peak, m_waiting);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        --m_waiting;
    }

    // Answers whether that many jobs were waiting at once within the limit.
    bool wait_for_waiting(int count, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_waiting >= count; });
    }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    int peak()
    {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    int m_peak = 0;
    bool m_open = false;
};

}

TEST(BridgePool, GrowsSoThatBlockedJobsNeverHoldUpNewOnes)
{
    Gate gate;
    std::atomic<int> done = 0;
    {
        BlockingPool pool;
        for (int i = 0; i < 12; ++i)
            pool.submit([&] { gate.pass(); ++done; });
        // Every job is blocked at once: none waited for another to finish.
        EXPECT_TRUE(gate.wait_for_waiting(12));
        EXPECT_EQ(pool.thread_count(), 12u);
        gate.open();
    }
    EXPECT_EQ(done, 12);
}

TEST(BridgePool, JobsBeyondTheBoundWaitForAFreeThread)
{
    Gate gate;
    std::atomic<int> done = 0;
    {
        BlockingPool pool(2);
        for (int i = 0; i < 5; ++i)
            pool.submit([&] { gate.pass(); ++done; });
        EXPECT_TRUE(gate.wait_for_waiting(2));
        EXPECT_EQ(pool.thread_count(), 2u);
        gate.open();
    }
    EXPECT_EQ(done, 5);
    EXPECT_EQ(gate.peak(), 2);
}

TEST(BridgePool, IdleThreadsRetireAndNewOnesStartWhenNeeded)
{
    BlockingPool pool(64, std::chrono::milliseconds(20));
    std::atomic<int> done = 0;
    for (int round = 0; round < 2; ++round) {
        pool.submit([&] { ++done; });
        // Waits (without a time assertion) until the idle thread has ended.
        while (pool.thread_count() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(done, 2);
}

TEST(BridgePool, ThrowingJobDoesNotStopThePool)
{
    std::atomic<int> done = 0;
    {
        BlockingPool pool(1);
        pool.submit([] { throw std::runtime_error("escaped"); });
        pool.submit([&] { ++done; });
        pool.submit([&] { ++done; });
    }
    // The destructor ran every job that had been submitted.
    EXPECT_EQ(done, 2);
}
