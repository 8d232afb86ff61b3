#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zorv::bridge {

// Threads for blocking work (file reads, HTTP transfers, ffmpeg runs). The
// pool grows on demand: a job that finds no idle thread gets a new one, up to
// max_threads, so an hour-long compression never makes a PUT or a download
// wait behind it. Threads that stay idle for idle_timeout end.
class BlockingPool {
public:
    static constexpr std::size_t default_max_threads = 64;
    static constexpr std::chrono::milliseconds default_idle_timeout { 10'000 };

    explicit BlockingPool(std::size_t max_threads = default_max_threads,
        std::chrono::milliseconds idle_timeout = default_idle_timeout);
    // Runs every job already submitted, then waits for the threads to end.
    ~BlockingPool();
    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    // Queues the job. Jobs must not throw; anything that escapes one is
    // swallowed so that a thread of the pool never ends the process.
    // Throws std::system_error when no thread exists and none can be started,
    // in which case the job was not queued.
    void submit(std::function<void()> job);

    // Threads alive right now, busy or idle.
    std::size_t thread_count() const;

private:
    struct State;
    static void run_worker(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

}
