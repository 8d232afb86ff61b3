// zorv-bridge-cli: the command core on standard input and output, for the
// browser devhost and for tests. Each input line is one call,
//   {"id": <number or string>, "cmd": "<name>", "args": {...}}
// and each output line is an answer, {"id": ..., "ok": <answer>} or
// {"id": ..., "err": "<failure>"}, or an event,
//   {"event": "<name>", "payload": {...}}.
// Calls run exactly as the desktop host runs them: main-thread commands one
// after another in input order, task commands concurrently on the pool. The
// tool ends once its input has ended and every call has been answered.

#include "bridge/call_text.h"
#include "bridge/dispatcher.h"
#include "bridge/json_text.h"
#include "line_output.h"

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using zorv::bridge::Json;

class LineEmitter final : public zorv::bridge::EventEmitter {
public:
    explicit LineEmitter(zorv::cli::LineOutput& output)
        : m_output(output)
    {
    }

    void emit(std::string_view event, Json const& payload) noexcept override
    {
        try {
            auto const name = zorv::bridge::json_string_text(event);
            auto const body = zorv::bridge::json_text(payload);
            m_output.write_line({ "{\"event\":", name, ",\"payload\":", body, "}" });
        } catch (...) {
            // An event that cannot be delivered is dropped; the command goes on.
        }
    }

private:
    zorv::cli::LineOutput& m_output;
};

// Counts the calls not yet answered, so the tool can wait for the last one.
class Outstanding {
public:
    void add()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void done()
    {
        std::lock_guard lock(m_mutex);
        if (--m_count == 0)
            m_all_done.notify_all();
    }
    void wait_for_all()
    {
        std::unique_lock lock(m_mutex);
        m_all_done.wait(lock, [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all_done;
    std::size_t m_count = 0;
};

void write_answer(zorv::cli::LineOutput& output, std::string_view id_text, zorv::bridge::Answer const& answer)
{
    if (answer)
        output.write_line({ "{\"id\":", id_text, ",\"ok\":", *answer, "}" });
    else
        output.write_line({ "{\"id\":", id_text, ",\"err\":", zorv::bridge::json_string_text(answer.error()), "}" });
}

// Answers one input line; a line that is not a well-formed call is answered
// with a failure (and the id when it could be read) and the tool goes on.
void handle_line(std::string const& line, zorv::bridge::Dispatcher& dispatcher, zorv::cli::LineOutput& output,
    Outstanding& outstanding)
{
    if (!zorv::bridge::call_nesting_within(line)) {
        write_answer(output, "null", std::unexpected(std::string("invalid input line: nested too deeply")));
        return;
    }
    Json call;
    try {
        call = Json::parse(line);
    } catch (std::exception const& error) {
        write_answer(output, "null", std::unexpected(std::string("invalid input line: ") + error.what()));
        return;
    }
    if (!call.is_object()) {
        write_answer(output, "null", std::unexpected("invalid input line: a call is a JSON object"));
        return;
    }

    auto const id = call.find("id");
    if (id == call.end() || !(id->is_number() || id->is_string())) {
        write_answer(output, "null", std::unexpected("invalid input line: \"id\" must be a number or a string"));
        return;
    }
    auto id_text = zorv::bridge::json_text(*id);

    auto const command = call.find("cmd");
    if (command == call.end() || !command->is_string()) {
        write_answer(output, id_text, std::unexpected("invalid input line: \"cmd\" must be a string"));
        return;
    }

    static Json const no_arguments = Json::object();
    auto const arguments = call.find("args");
    Json const* args = &no_arguments;
    if (arguments != call.end() && !arguments->is_null()) {
        if (!arguments->is_object()) {
            write_answer(output, id_text, std::unexpected("invalid input line: \"args\" must be an object"));
            return;
        }
        args = &*arguments;
    }

    outstanding.add();
    dispatcher.dispatch(command->get_ref<std::string const&>(), *args,
        [&output, &outstanding, id_text = std::move(id_text)](zorv::bridge::Answer answer) {
            write_answer(output, id_text, answer);
            outstanding.done();
        });
}

}

int main()
{
    // A reader that goes away must not kill the tool in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);

    zorv::cli::LineOutput output;
    LineEmitter emitter(output);
    Outstanding outstanding;
    {
        zorv::bridge::Dispatcher dispatcher(emitter);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            handle_line(line, dispatcher, output, outstanding);
        }
        outstanding.wait_for_all();
    }
    return 0;
}
