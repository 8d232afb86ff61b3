#include "bridge/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <list>
#include <thread>

namespace zorv::bridge {

// The state lives on the heap and each thread holds a share of it, so a
// thread that is just returning never touches freed memory.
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
    // Every thread is joined, never detached: a thread's own clean-up (the
    // TLS library's per-thread state, for one) runs after its function has
    // returned, and must be over before the pool is gone. A thread that
    // retires moves itself to the finished list for the next caller to join.
    // Lists, so that moving a thread between them never allocates.
    std::list<std::thread> running;
    std::list<std::thread> finished;
};

namespace {

void join_all(std::list<std::thread>& threads)
{
    for (auto& thread : threads)
        thread.join();
    threads.clear();
}

}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_state(std::make_shared<State>())
{
    m_state->max_threads = max_threads == 0 ? 1 : max_threads;
    m_state->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool()
{
    std::list<std::thread> finished;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->stopping = true;
        m_state->work_ready.notify_all();
        m_state->all_ended.wait(lock, [&] { return m_state->threads == 0; });
        finished.swap(m_state->finished);
    }
    join_all(finished);
}

void BlockingPool::submit(std::function<void()> job)
{
    std::list<std::thread> finished;
    {
        std::lock_guard lock(m_state->mutex);
        finished.swap(m_state->finished);
    }
    join_all(finished);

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
        // The slot exists before the thread does, so a thread once started is
        // always held; and the new thread takes the lock first thing, so it
        // is in the list before it could ever retire.
        m_state->running.emplace_back();
        try {
            m_state->running.back() = std::thread(run_worker, m_state);
        } catch (...) {
            m_state->running.pop_back();
            throw;
        }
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
    auto const self = std::ranges::find_if(state->running, [](std::thread const& thread) { return thread.get_id() == std::this_thread::get_id(); });
    if (self != state->running.end())
        state->finished.splice(state->finished.end(), state->running, self);
    --state->threads;
    if (state->threads == 0)
        state->all_ended.notify_all();
}

}
