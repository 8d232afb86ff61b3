/*
 * Routes named bridge calls to the media commands and answers each one through its Reply. dispatch
 * looks the name up in a fixed table, whose entry decodes the call's arguments into a
 * PreparedCall. That call then runs at once in the caller or is queued on a BlockingPool. An
 * unknown name, a refused argument, an exception while decoding or a pool that cannot take the job
 * are all answered with error text instead. Results become JSON text through the answer_text
 * overloads, and compression progress leaves separately as events through the EventEmitter.
 */
#include "bridge/dispatcher.h"

#include "bridge/arguments.h"
#include "bridge/blocking_pool.h"
#include "bridge/json_text.h"
#include "bridge/task_answer.h"
#include "commands/media/commands.h"
#include "commands/media/paths.h"

#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace zorv::bridge {

namespace {

using media::Outcome;

// ----- answers -----

std::string answer_text(std::string const& text) { return json_string_text(text); }
// An unsigned count is answered as its decimal digits, which are a JSON number.
std::string answer_text(std::uint64_t number) { return std::to_string(number); }
// A byte buffer is answered as the array text json_byte_array_text builds from its bytes.
std::string answer_text(media::ByteBuffer const& bytes) { return json_byte_array_text(bytes.bytes()); }

// Any record that media::to_json accepts is answered as that JSON's text; the constraint keeps
// this template from matching types to_json cannot take.
template<typename Record>
    requires requires(Record const& record) { media::to_json(record); }
std::string answer_text(Record const& record)
{
    return json_text(media::to_json(record));
}

template<typename T>
Answer to_answer(Outcome<T> outcome)
{
    // An error text is passed on unchanged; a void outcome answers the text null, and any other
    // value goes through the answer_text overload for its type.
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    if constexpr (std::is_void_v<T>)
        return std::string("null");
    else
        return answer_text(*outcome);
}

// ----- arguments -----

// Decodes one argument into its slot. Answers false, with the full refusal
// text, when the key is absent or its value is refused.
template<typename T, typename Decoder>
bool decode_into(std::optional<T>& slot, std::string_view command, Json const& args, std::string_view key,
    bool required, Decoder decode, std::string& refusal)
{
    // Arguments that are not a JSON object are treated as having no keys, so every required key is
    // then reported missing.
    Json const* value = nullptr;
    if (args.is_object()) {
        if (auto const found = args.find(key); found != args.end())
            value = &*found;
    }
    if (!value) {
        if (required) {
            refusal = invalid_args_text(command, key, missing_key_detail(command, key));
            return false;
        }
        // An absent optional key is decoded as JSON null; the static lives for the whole program,
        // so the pointer to it stays valid.
        static Json const null_value;
        value = &null_value;
    }
    auto decoded = decode(*value);
    if (!decoded) {
        // For jobId sent as 5 this gives "invalid args `jobId` for command
        // `media_encode_output_path`: invalid type: integer `5`, expected a string".
        refusal = invalid_args_text(command, key, decoded.error());
        return false;
    }
    slot = std::move(*decoded);
    return true;
}

// The overload picked by the slot's type fixes both the decoder and whether the key is required;
// of these overloads only the optional string may be absent.
bool decode_argument(std::optional<std::string>& slot, std::string_view command, Json const& args,
    std::string_view key, std::string& refusal)
{
    return decode_into(slot, command, args, key, true, decode_string, refusal);
}

bool decode_argument(std::optional<std::optional<std::string>>& slot, std::string_view command, Json const& args,
    std::string_view key, std::string& refusal)
{
    return decode_into(slot, command, args, key, false, decode_optional_string, refusal);
}

bool decode_argument(std::optional<std::uint64_t>& slot, std::string_view command, Json const& args,
    std::string_view key, std::string& refusal)
{
    return decode_into(slot, command, args, key, true, decode_unsigned, refusal);
}

bool decode_argument(std::optional<media::CompressVideoRequest>& slot, std::string_view command, Json const& args,
    std::string_view key, std::string& refusal)
{
    return decode_into(slot, command, args, key, true, media::decode_compress_request, refusal);
}

// A string argument that names a local file: as a string, but without a NUL.
struct LocalPath {
    std::string value;
    // Lets a decoded LocalPath be moved into a body parameter declared as std::string.
    operator std::string() && { return std::move(value); }
};

std::expected<LocalPath, std::string> decode_local_path(Json const& value)
{
    auto text = decode_string(value);
    if (!text)
        return std::unexpected(std::move(text.error()));
    // A string holding a NUL is refused with the media code's own detail text, so no body sees
    // such a path.
    if (media::path_has_nul(*text))
        return std::unexpected(std::string(media::path_has_nul_detail));
    return LocalPath { std::move(*text) };
}

bool decode_argument(std::optional<LocalPath>& slot, std::string_view command, Json const& args,
    std::string_view key, std::string& refusal)
{
    return decode_into(slot, command, args, key, true, decode_local_path, refusal);
}

template<typename T>
struct Arg {
    std::string_view key;
};

// A call whose arguments have been decoded, ready to run its body.
using PreparedCall = std::function<Answer()>;
using Preparation = std::expected<PreparedCall, std::string>;

// Decodes the arguments in the order given; the first refusal ends the call
// before the body is even bound to its values.
template<typename Body, typename... Values>
Preparation prepare(std::string_view command, Json const& args, Body body, Arg<Values>... declared)
{
    // Each argument decodes into its own optional; the && fold runs in declaration order and stops
    // at the first refusal, leaving later slots empty and the refusal text naming that key.
    std::tuple<std::optional<Values>...> decoded;
    std::array<std::string_view, sizeof...(Values)> const keys { declared.key... };
    std::string refusal;
    bool const all_decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (decode_argument(std::get<I>(decoded), command, args, keys[I], refusal) && ...);
    }(std::index_sequence_for<Values...> {});
    if (!all_decoded)
        return std::unexpected(std::move(refusal));
    // The body and the decoded values are moved into the call so it can run later on a pool
    // thread; when it runs, each value is moved out into the body.
    return PreparedCall([body = std::move(body), decoded = std::move(decoded)]() mutable -> Answer {
        return std::apply([&](auto&... values) { return to_answer(body(std::move(*values)...)); }, decoded);
    });
}

// ----- the table -----

enum class RunsOn {
    MainThread, // runs in the caller of dispatch()
    Task,       // runs on the blocking pool; dispatch() returns at once
};

struct Command {
    std::string_view name;
    RunsOn runs_on;
    // What an exception escaping the body is answered with, before ": ".
    std::string_view failure_prefix;
    // The table's captureless lambdas convert to this plain function pointer; only the compression
    // entry makes use of the emitter.
    Preparation (*prepare)(std::string_view name, Json const& args, EventEmitter& emitter);
};

// The progress of a compression goes to every listener in the page; a payload
// that cannot even be built is dropped rather than failing the run.
void emit_progress(EventEmitter& emitter, media::CompressProgressPayload const& payload) noexcept
{
    try {
        emitter.emit(media::media_compress_progress_event_name(), media::to_json(payload));
    } catch (...) {
    }
}

// Searched by find_command from the front, so the first entry with a matching name wins; runs_on
// decides whether dispatch returns only after the body has run.
constexpr std::array commands {
    Command { "media_probe", RunsOn::MainThread, "Probe failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_probe, Arg<LocalPath> { "path" });
             } },
    Command { "media_compress", RunsOn::Task, "Compress task failed", [](std::string_view name, Json const& args, EventEmitter& emitter) {
                 // The body holds the emitter by reference; the dispatcher's pool is destroyed
                 // with the dispatcher and runs every job already submitted first, per its own
                 // declaration.
                 auto body = [&emitter](media::CompressVideoRequest request) {
                     return media::media_compress(request, [&emitter](media::CompressProgressPayload const& payload) { emit_progress(emitter, payload); });
                 };
                 return prepare(name, args, body, Arg<media::CompressVideoRequest> { "request" });
             } },
    Command { "media_encode_output_path", RunsOn::MainThread, "Output path failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_encode_output_path, Arg<std::string> { "jobId" });
             } },
    Command { "media_poster_output_path", RunsOn::MainThread, "Output path failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_poster_output_path, Arg<std::string> { "jobId" });
             } },
    Command { "media_extract_poster", RunsOn::MainThread, "Poster failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_extract_poster, Arg<LocalPath> { "inputPath" }, Arg<LocalPath> { "outputPath" });
             } },
    Command { "media_file_size_bytes", RunsOn::MainThread, "Stat failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_file_size_bytes, Arg<LocalPath> { "path" });
             } },
    Command { "media_put_file_range_to_presigned_url", RunsOn::Task, "Read task failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_put_file_range_to_presigned_url, Arg<LocalPath> { "path" },
                     Arg<std::uint64_t> { "offset" }, Arg<std::uint64_t> { "length" }, Arg<std::string> { "uploadUrl" },
                     Arg<std::optional<std::string>> { "contentType" });
             } },
    Command { "media_read_file_as_data_url", RunsOn::MainThread, "Read failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_read_file_as_data_url, Arg<LocalPath> { "path" },
                     Arg<std::optional<std::string>> { "mimeType" });
             } },
    // Copying runs on the pool: a copy of a master of many gigabytes would
    // otherwise hold up the window for minutes.
    Command { "media_copy_file", RunsOn::Task, "Copy failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_copy_file, Arg<LocalPath> { "sourcePath" }, Arg<LocalPath> { "destPath" });
             } },
    Command { "media_download_url_to_path", RunsOn::Task, "Download task failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 auto body = [](std::string url, std::string dest_path) { return media::media_download_url_to_path(url, dest_path); };
                 return prepare(name, args, body, Arg<std::string> { "url" }, Arg<LocalPath> { "destPath" });
             } },
    Command { "media_read_file_range", RunsOn::Task, "Read task failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 return prepare(name, args, media::media_read_file_range, Arg<LocalPath> { "path" },
                     Arg<std::uint64_t> { "offset" }, Arg<std::uint64_t> { "length" });
             } },
    Command { "media_ffmpeg_version", RunsOn::MainThread, "ffmpeg version failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 // No Arg is declared, so nothing is decoded and whatever arguments arrive are
                 // accepted and ignored.
                 return prepare(name, args, media::media_ffmpeg_version);
             } },
    Command { "media_compress_progress_event_name", RunsOn::MainThread, "Event name failed", [](std::string_view name, Json const& args, EventEmitter&) {
                 // The event name is wrapped in an Outcome so it passes through to_answer like
                 // every other body.
                 auto body = [] { return Outcome<std::string>(media::media_compress_progress_event_name()); };
                 return prepare(name, args, body);
             } },
};

Command const* find_command(std::string_view name)
{
    for (auto const& command : commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// A reply that throws must not take the dispatcher or a pool thread with it.
void send(Reply const& reply, Answer answer) noexcept
{
    try {
        reply(std::move(answer));
    } catch (...) {
    }
}

}

Dispatcher::Dispatcher(EventEmitter& emitter)
    : m_emitter(emitter)
    , m_pool(std::make_unique<BlockingPool>())
{
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::dispatch(std::string_view name, Json const& args, Reply reply)
{
    auto const* command = find_command(name);
    if (!command) {
        // For an unknown name such as foo the answer is "Command foo not found".
        send(reply, std::unexpected("Command " + std::string(name) + " not found"));
        return;
    }

    Preparation prepared;
    try {
        // Decoding that throws a std::exception is answered with text task_failure_text builds
        // from the command's failure prefix; other exceptions are not caught here.
        prepared = command->prepare(command->name, args, m_emitter);
    } catch (std::exception const& error) {
        send(reply, std::unexpected(task_failure_text(command->failure_prefix, error)));
        return;
    }
    if (!prepared) {
        send(reply, std::unexpected(std::move(prepared.error())));
        return;
    }

    if (command->runs_on == RunsOn::MainThread) {
        // The body runs right here through run_guarded with the command's failure prefix, and its
        // answer is sent before dispatch returns.
        send(reply, run_guarded(command->failure_prefix, *prepared));
        return;
    }

    // The reply is shared between the job and this frame so that, should the
    // pool be unable to take the job at all, it is still answered here.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The prepared call is moved into the job; the prefix is a view into the constant table, which
    // outlives every pool thread.
    auto job = [prefix = command->failure_prefix, call = std::move(*prepared), shared_reply]() mutable {
        send(*shared_reply, run_guarded(prefix, call));
    };
    try {
        m_pool->submit(std::move(job));
    } catch (std::exception const& error) {
        // submit throws only when it could not queue the job, so this is then the call's only
        // answer.
        send(*shared_reply, std::unexpected(task_failure_text(command->failure_prefix, error)));
    }
}

}
