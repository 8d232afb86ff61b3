#pragma once

#include "bridge/emitter.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorv::bridge {

// A command's answer: the JSON text of the result, or the failure string.
// The answer is text rather than a JSON node so that a large byte range is
// rendered once, straight to text.
using Answer = std::expected<std::string, std::string>;
using Reply = std::function<void(Answer)>;

class BlockingPool;

// The single entry of the command core for the desktop host and the CLI.
// Every call is answered exactly once through its reply:
// - an unknown name or a refused argument: before dispatch() returns;
// - a main-thread command: runs in the caller, answered before dispatch() returns;
// - a task command: dispatch() returns at once and the reply is called later
//   from a pool thread (the host hands it back to its main loop itself).
class Dispatcher {
public:
    explicit Dispatcher(EventEmitter& emitter);
    // Waits for every task command still running to end and answer; a
    // compression may take an hour. A host that must quit at once ends the
    // process without destroying the dispatcher: calls still running then
    // end with the process and answer nothing.
    ~Dispatcher();
    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    void dispatch(std::string_view name, Json const& args, Reply reply);

private:
    EventEmitter& m_emitter;
    std::unique_ptr<BlockingPool> m_pool;
};

}
