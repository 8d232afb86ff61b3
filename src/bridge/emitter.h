#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zorv::bridge {

using Json = nlohmann::ordered_json;

// Sends an event to every listener in the page. Commands call it from any
// thread while they run; a failure to deliver is the emitter's own business
// and must never reach or stop the command that emitted.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(std::string_view event, Json const& payload) noexcept = 0;
};

}
