#pragma once

#include "bridge/dispatcher.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Shared helpers of the bridge, file and transfer suites.
namespace zorv::test {

// Keeps every event it is given, in order, from any thread.
class RecordingEmitter final : public bridge::EventEmitter {
public:
    void emit(std::string_view event, bridge::Json const& payload) noexcept override;
    std::vector<std::pair<std::string, bridge::Json>> events() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, bridge::Json>> m_events;
};

// A call's answer and whether it arrived before dispatch() returned.
struct CallResult {
    bridge::Answer answer;
    bool answered_in_caller = false;
};

// Dispatches one call and waits for its one answer.
CallResult call(bridge::Dispatcher& dispatcher, std::string_view name, bridge::Json const& args);

// The same through a dispatcher of its own, for calls that emit nothing.
bridge::Answer call(std::string_view name, bridge::Json const& args);

// Writes the bytes into a new file (replacing one that is there).
void write_bytes(std::filesystem::path const& path, std::string_view bytes);

// A byte string of the given length whose bytes are all different from
// their neighbours, so that a shifted or misplaced range shows.
std::string pattern_bytes(std::size_t length);

}
