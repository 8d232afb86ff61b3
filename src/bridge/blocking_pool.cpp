#include "bridge/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zorv::bridge {

// The state lives on the heap and each thread holds a share of it: threads
// are detached when they start, so one that is just returning may still touch
// the mutex after the pool's destructor has seen the thread count reach zero.
struct BlockingPool::State {
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;
    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_state(std::make_shared<State>())
{
    m_state->max_threads = max_threads == 0 ? 1 : max_threads;
    m_state->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work_ready.notify_all();
    m_state->all_ended.wait(lock, [&] { return m_state->threads == 0; });
}

void BlockingPool::submit(std::function<void()> job)
{
    std::unique_lock lock(m_state->mutex);
    m_state->jobs.push_back(std::move(job));
    // Idle threads each take one job; when the queue holds more jobs than
    // there are idle threads to take them, another thread is started.
    if (m_state->jobs.size() <= m_state->idle) {
        m_state->work_ready.notify_one();
        return;
    }
    if (m_state->threads >= m_state->max_threads)
        return;
    ++m_state->threads;
    try {
        std::thread(run_worker, m_state).detach();
    } catch (...) {
        --m_state->threads;
        if (m_state->threads == 0) {
            m_state->jobs.pop_back();
            throw;
        }
        // A running thread will take the job when it is done with its own.
    }
}

std::size_t BlockingPool::thread_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->threads;
}

void BlockingPool::run_worker(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->jobs.empty()) {
            if (state->stopping)
                break;
            ++state->idle;
            auto const deadline = std::chrono::steady_clock::now() + state->idle_timeout;
            bool const woken = state->work_ready.wait_until(lock, deadline, [&] { return !state->jobs.empty() || state->stopping; });
            --state->idle;
            if (!woken)
                break; // idle for too long: retire
            continue;
        }
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr; // release what the job captured before taking the lock
        lock.lock();
    }
    --state->threads;
    if (state->threads == 0)
        state->all_ended.notify_all();
}

}
