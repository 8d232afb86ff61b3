/*
 * Test helpers for the bridge: an emitter that records every event under a mutex, a call() that
 * dispatches one command and blocks until its answer callback fires, and byte helpers for files.
 * The short call() overload builds a throwaway emitter and dispatcher, runs the long one and keeps
 * only the answer.
 */
#include "support/bridge_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <optional>

namespace zorv::test {

void RecordingEmitter::emit(std::string_view event, bridge::Json const& payload) noexcept
{
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, bridge::Json>> RecordingEmitter::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

CallResult call(bridge::Dispatcher& dispatcher, std::string_view name, bridge::Json const& args)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<bridge::Answer> answer;
        int replies = 0;
    };
    // The callback holds its own copy of this shared_ptr, so a reply that comes after call() has
    // returned still writes to live state.
    auto shared = std::make_shared<Shared>();
    dispatcher.dispatch(name, args, [shared](bridge::Answer answer) {
        std::lock_guard lock(shared->mutex);
        ++shared->replies;
        shared->answer = std::move(answer);
        shared->answered.notify_all();
    });
    // Checked right after dispatch() returns: an answer already present counts as given in the
    // caller.
    bool const in_caller = [&] {
        std::lock_guard lock(shared->mutex);
        return shared->answer.has_value();
    }();
    std::unique_lock lock(shared->mutex);
    shared->answered.wait(lock, [&] { return shared->answer.has_value(); });
    // Counts only the replies seen by the time the wait ended.
    EXPECT_EQ(shared->replies, 1) << name << " must answer exactly once";
    return { std::move(*shared->answer), in_caller };
}

bridge::Answer call(std::string_view name, bridge::Json const& args)
{
    RecordingEmitter emitter;
    bridge::Dispatcher dispatcher(emitter);
    return call(dispatcher, name, args).answer;
}

void write_bytes(std::filesystem::path const& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::string pattern_bytes(std::size_t length)
{
    std::string bytes(length, '\0');
    // Adjacent bytes differ by 7 or 8 modulo 256, never 0; for example i=250 gives 1750&0xFF = 214
    // and i=251 gives (1757+1)&0xFF = 222.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

}
