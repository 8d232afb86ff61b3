// Random calls into the command dispatcher: any command name, any argument
// object (deep nesting, huge and non-finite numbers, malformed UTF-8, NUL
// bytes). Each call must be answered exactly once, a refused argument must be
// reported for the right key, and a success must be valid JSON text.
//
// The command bodies run for real but cannot reach anything outside a
// private folder: path arguments are moved under that folder, addresses go
// to a closed loopback port, and ffmpeg and ffprobe point to a program that
// does not exist, so a probe, poster or compression fails at its start.

#include "fuzz_input.h"

#include "bridge/dispatcher.h"
#include "platform/unicode_text.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>


namespace {

using zorv::bridge::Answer;
using zorv::bridge::Json;
using zorv::fuzz::fail;
using zorv::fuzz::FuzzInput;
namespace fs = std::filesystem;

enum class ArgType { String, OptionalString, Unsigned, CompressRequest };

// What a path or address argument may touch.
enum class Reach { None, ReadPath, WritePath, Address };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    Reach reach;
};

struct CommandSpec {
    std::string_view name;
    std::array<ArgSpec, 5> args;
    std::size_t arg_count;
    // Answered before dispatch() returns, whatever happens.
    bool answers_at_once;
};

constexpr auto S = ArgType::String;
constexpr auto O = ArgType::OptionalString;
constexpr auto U = ArgType::Unsigned;

// The bridge's command table as the UI sees it. media_copy_file is left free
// to answer later: the dispatcher runs copies on its pool so that a large
// copy does not hold up the window.
constexpr std::array<CommandSpec, 13> commands { {
    { "media_probe", { { { "path", S, Reach::ReadPath } } }, 1, true },
    { "media_compress", { { { "request", ArgType::CompressRequest, Reach::None } } }, 1, false },
    { "media_encode_output_path", { { { "jobId", S, Reach::None } } }, 1, true },
    { "media_poster_output_path", { { { "jobId", S, Reach::None } } }, 1, true },
    { "media_extract_poster", { { { "inputPath", S, Reach::ReadPath }, { "outputPath", S, Reach::WritePath } } }, 2, true },
    { "media_file_size_bytes", { { { "path", S, Reach::ReadPath } } }, 1, true },
    { "media_put_file_range_to_presigned_url",
        { { { "path", S, Reach::ReadPath }, { "offset", U, Reach::None }, { "length", U, Reach::None },
            { "uploadUrl", S, Reach::Address }, { "contentType", O, Reach::None } } },
        5, false },
    { "media_read_file_as_data_url", { { { "path", S, Reach::ReadPath }, { "mimeType", O, Reach::None } } }, 2, true },
    { "media_copy_file", { { { "sourcePath", S, Reach::ReadPath }, { "destPath", S, Reach::WritePath } } }, 2, false },
    { "media_download_url_to_path", { { { "url", S, Reach::Address }, { "destPath", S, Reach::WritePath } } }, 2, false },
    { "media_read_file_range", { { { "path", S, Reach::ReadPath }, { "offset", U, Reach::None }, { "length", U, Reach::None } } }, 3, false },
    { "media_ffmpeg_version", {}, 0, true },
    { "media_compress_progress_event_name", {}, 0, true },
} };

// Names that are not commands but look like them, or like the host's own.
constexpr std::array<std::string_view, 6> other_names { "", "media_", "MEDIA_PROBE", "media_probe ", "host_app_version", "media-compress-progress" };

// Files the read commands may find; short names so that mutations hit them.
constexpr std::array<std::string_view, 6> fixture_names { "a", "e", "d", "i.png", "missing", "a/" };

struct Sandbox {
    fs::path root;
    fs::path in;
    fs::path out;
};

Sandbox* sandbox = nullptr;

void remove_sandbox()
{
    if (sandbox) {
        std::error_code error;
        fs::remove_all(sandbox->root, error);
    }
}

void set_up_sandbox()
{
    // A run that stops on a finding ends without its exit handlers, so the
    // fuzz script gives its runs a parent folder of their own to clear.
    char const* parent = std::getenv("ZORV_FUZZ_TMP");
    auto pattern = std::string(parent && *parent ? parent : "/tmp") + "/zorv-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("cannot create the sandbox folder in %s", pattern.c_str());
    sandbox = new Sandbox { pattern, fs::path(pattern) / "in", fs::path(pattern) / "out" };
    fs::create_directories(sandbox->in / "d");
    fs::create_directories(sandbox->out);
    {
        std::ofstream a(sandbox->in / "a", std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            a.put(static_cast<char>(i * 7));
    }
    std::ofstream(sandbox->in / "e", std::ios::binary).flush();
    {
        // The PNG signature and a few more bytes: enough for a data URL.
        std::ofstream image(sandbox->in / "i.png", std::ios::binary);
        image.write("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    }
    std::atexit(remove_sandbox);

    // The encode folder lives in the sandbox, no media tool can start and no
    // proxy is asked for loopback. The working folder stays: libFuzzer's
    // corpus paths are relative to it, and only blank paths, which name
    // nothing, are left relative.
    auto const missing_tool = (sandbox->root / "no-such-tool").string();
    setenv("TMPDIR", sandbox->root.c_str(), 1);
    setenv("ZORV_FFMPEG_PATH", missing_tool.c_str(), 1);
    setenv("ZORV_FFPROBE_PATH", missing_tool.c_str(), 1);
    for (char const* name : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv(name);
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
}

// Moves a path or address argument into the sandbox. Text that is blank
// after trimming stays as it is: every command refuses it before any I/O.
void confine(Json& value, Reach reach)
{
    if (reach == Reach::None || !value.is_string())
        return;
    auto const& text = value.get_ref<std::string const&>();
    if (zorv::platform::trim_unicode_whitespace(text).empty())
        return;
    if (reach == Reach::Address) {
        // Port 1 on loopback is closed: the connection is refused at once.
        value = "http://127.0.0.1:1/part";
        return;
    }
    // Without separators the name stays one entry of the sandbox folder;
    // "." and ".." only lead to the sandbox's own folders.
    std::string name = text.substr(0, 300);
    for (auto& c : name) {
        if (c == '/')
            c = '_';
    }
    auto const& folder = reach == Reach::ReadPath ? sandbox->in : sandbox->out;
    value = folder.string() + "/" + name;
}

void confine_arguments(CommandSpec const& command, Json& args)
{
    if (!args.is_object())
        return;
    for (std::size_t i = 0; i < command.arg_count; ++i) {
        auto const& declared = command.args[i];
        auto found = args.find(declared.key);
        if (found == args.end())
            continue;
        if (declared.type == ArgType::CompressRequest && found->is_object()) {
            if (auto input = found->find("inputPath"); input != found->end())
                confine(*input, Reach::ReadPath);
            if (auto output = found->find("outputPath"); output != found->end())
                confine(*output, Reach::WritePath);
        } else {
            confine(*found, declared.reach);
        }
    }
}

// ----- the argument oracle -----

bool is_unsigned_integer(Json const& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// A path with a NUL would be cut short by the system and name another file,
// so decoding refuses it.
bool has_nul(Json const& value)
{
    return value.is_string() && value.get_ref<std::string const&>().find('\0') != std::string::npos;
}

bool accepts(ArgType type, Json const& value)
{
    switch (type) {
    case ArgType::String:
        return value.is_string();
    case ArgType::OptionalString:
        return value.is_null() || value.is_string();
    case ArgType::Unsigned:
        return is_unsigned_integer(value);
    case ArgType::CompressRequest: {
        if (!value.is_object())
            return false;
        for (auto key : { "jobId", "inputPath", "outputPath" }) {
            auto found = value.find(key);
            if (found == value.end() || !found->is_string())
                return false;
        }
        for (auto key : { "inputPath", "outputPath" }) {
            if (has_nul(value[key]))
                return false;
        }
        if (auto crf = value.find("crf"); crf != value.end() && !crf->is_null()) {
            if (!is_unsigned_integer(*crf))
                return false;
            if (crf->is_number_unsigned() ? crf->get<std::uint64_t>() > 255 : crf->get<std::int64_t>() > 255)
                return false;
        }
        if (auto preset = value.find("preset"); preset != value.end() && !(preset->is_null() || preset->is_string()))
            return false;
        if (auto allow = value.find("allowStreamCopy"); allow != value.end() && !(allow->is_null() || allow->is_boolean()))
            return false;
        return true;
    }
    }
    return false;
}

struct Refusal {
    std::string_view key;
    bool missing;
};

// The first argument, in table order, that decoding must refuse.
std::optional<Refusal> expected_refusal(CommandSpec const& command, Json const& args)
{
    static Json const null_value;
    for (std::size_t i = 0; i < command.arg_count; ++i) {
        auto const& declared = command.args[i];
        Json const* value = nullptr;
        if (args.is_object()) {
            if (auto found = args.find(declared.key); found != args.end())
                value = &*found;
        }
        if (!value) {
            if (declared.type != ArgType::OptionalString)
                return Refusal { declared.key, true };
            value = &null_value;
        }
        bool const is_path = declared.reach == Reach::ReadPath || declared.reach == Reach::WritePath;
        if (!accepts(declared.type, *value) || (is_path && has_nul(*value)))
            return Refusal { declared.key, false };
    }
    return std::nullopt;
}

// ----- generated arguments -----

constexpr std::array<std::string_view, 16> known_keys { "path", "request", "jobId", "inputPath", "outputPath",
    "offset", "length", "uploadUrl", "contentType", "mimeType", "sourcePath", "destPath", "url", "crf", "preset",
    "allowStreamCopy" };

Json special_number(std::uint8_t which)
{
    switch (which % 14) {
    case 0: return 0;
    case 1: return -1;
    case 2: return 5.0;
    case 3: return 1e3;
    case 4: return 1.5;
    case 5: return std::numeric_limits<std::uint64_t>::max();
    case 6: return std::numeric_limits<std::int64_t>::min();
    case 7: return 18446744073709551616.0;
    case 8: return std::numeric_limits<double>::quiet_NaN();
    case 9: return std::numeric_limits<double>::infinity();
    case 10: return -std::numeric_limits<double>::infinity();
    case 11: return 255;
    case 12: return 256;
    default: return -0.0;
    }
}

Json generate(FuzzInput& in, int depth);

// Nesting far deeper than a recursive reader or writer could survive,
// built without recursion.
Json deep_value(FuzzInput& in)
{
    // One shape in sixteen goes tens of thousands of levels deep; building
    // and freeing those costs milliseconds, so the rest stay shallower.
    auto const shape = in.byte();
    bool const objects = shape & 1;
    std::size_t const levels = (shape & 0xF0) == 0xF0 ? 10000 + in.u16() % 40000 : in.u16() % 1000;
    Json root = objects ? Json::object() : Json::array();
    Json* current = &root;
    for (std::size_t i = 0; i < levels; ++i) {
        if (objects) {
            current = &(*current)["request"];
            *current = Json::object();
        } else {
            current->push_back(Json::array());
            current = &current->back();
        }
    }
    return root;
}

Json generate_object(FuzzInput& in, int depth, CommandSpec const* command)
{
    Json object = Json::object();
    std::size_t const count = in.byte() % 8;
    // The object's members sit in one vector whose pairs have a const key, so
    // growing it copies them, and a copy of a deeply nested value recurses
    // once per level. Room for every member up front keeps that copy out.
    object.get_ref<Json::object_t&>().reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto const choice = in.byte();
        std::string key;
        if (command && command->arg_count > 0 && choice < 160)
            key = command->args[choice % command->arg_count].key;
        else if (choice < 240)
            key = known_keys[choice % known_keys.size()];
        else
            key = in.text(40);
        object[key] = generate(in, depth + 1);
    }
    return object;
}

Json generate(FuzzInput& in, int depth)
{
    auto const kind = in.byte() % 13;
    switch (kind) {
    case 0: return nullptr;
    case 1: return static_cast<bool>(in.byte() & 1);
    case 2: return static_cast<std::int64_t>(in.u64());
    case 3: return in.u64();
    case 4: return in.f64();
    case 5: return special_number(in.byte());
    case 6: return in.text(400);
    case 7: return std::string(fixture_names[in.byte() % fixture_names.size()]);
    case 8: {
        if (depth > 6)
            return Json::array();
        Json array = Json::array();
        std::size_t const count = in.byte() % 6;
        for (std::size_t i = 0; i < count; ++i)
            array.push_back(generate(in, depth + 1));
        return array;
    }
    case 9: return depth > 6 ? Json::object() : generate_object(in, depth, nullptr);
    case 10: return deep_value(in);
    case 11: {
        // A compression request that is well-formed more often than not.
        Json request = Json::object();
        request.get_ref<Json::object_t&>().reserve(6);
        request["jobId"] = in.text(60);
        request["inputPath"] = std::string(fixture_names[in.byte() % fixture_names.size()]);
        request["outputPath"] = in.text(60);
        if (in.byte() & 1)
            request["crf"] = depth > 6 ? Json(in.byte()) : generate(in, depth + 1);
        if (in.byte() & 1)
            request["preset"] = in.text(20);
        if (in.byte() & 1)
            request["allowStreamCopy"] = static_cast<bool>(in.byte() & 1);
        return request;
    }
    default: return static_cast<std::uint64_t>(in.byte()) * 100;
    }
}

// ----- answers -----

struct CallState {
    std::mutex mutex;
    std::condition_variable answered;
    int answers = 0;
    std::optional<Answer> answer;
};

class CountingEmitter final : public zorv::bridge::EventEmitter {
public:
    void emit(std::string_view, Json const&) noexcept override { ++events; }
    std::atomic<int> events { 0 };
};

zorv::bridge::Dispatcher* dispatcher = nullptr;
CountingEmitter* emitter = nullptr;

bool starts_with(std::string const& text, std::string const& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What a successful answer must look like, where that is known without
// knowing the files: a byte range of exactly the asked length, a data URL,
// and job paths that stay one file inside the encode folder.
void check_answer(std::string const& name, Json const& args, Json const& answer)
{
    if (name == "media_read_file_range") {
        auto const length = args["length"].get<std::uint64_t>();
        if (!answer.is_array() || answer.size() != length)
            fail("a range of %llu bytes was answered with %zu values", static_cast<unsigned long long>(length), answer.size());
        for (auto const& byte : answer) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
                fail("a range answer holds something other than a byte");
        }
    } else if (name == "media_read_file_as_data_url") {
        if (!answer.is_string() || !answer.get_ref<std::string const&>().starts_with("data:"))
            fail("the data URL answer does not begin with \"data:\"");
    } else if (name == "media_encode_output_path" || name == "media_poster_output_path") {
        auto const folder = (sandbox->root / "zorvupload-encode").string() + "/";
        if (!answer.is_string())
            fail("a job path answer is not a string");
        auto const& path = answer.get_ref<std::string const&>();
        if (!path.starts_with(folder) || path.find('/', folder.size()) != std::string::npos)
            fail("the job path %s leaves the encode folder", path.c_str());
        if (path.size() == folder.size() + (name == "media_encode_output_path" ? 4 : 11))
            fail("the job path %s has no name before its suffix", path.c_str());
    } else if (name == "media_file_size_bytes" && !answer.is_number_unsigned()) {
        fail("a file size answer is not an unsigned number");
    }
}

void clear_written_files()
{
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(sandbox->out, error))
        fs::remove_all(entry.path(), error);
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    set_up_sandbox();
    emitter = new CountingEmitter;
    dispatcher = new zorv::bridge::Dispatcher(*emitter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzInput in(data, size);

    auto const selector = in.byte();
    CommandSpec const* command = nullptr;
    std::string name;
    switch (selector % 16) {
    case 13:
        name = other_names[in.byte() % other_names.size()];
        break;
    case 14:
    case 15:
        name = in.text(200);
        break;
    default:
        command = &commands[selector % 16];
        name = command->name;
    }
    for (auto const& known : commands) {
        if (known.name == name)
            command = &known;
    }

    // Half the inputs are JSON text as a host would parse it; the rest are
    // built directly, which also gives strings no parser would let through.
    Json args;
    if (selector & 0x40) {
        args = Json::parse(in.rest(), nullptr, false);
        if (args.is_discarded())
            return 0;
    } else if (selector & 0x20) {
        args = generate(in, 0);
    } else {
        args = generate_object(in, 0, command);
    }
    if (command)
        confine_arguments(*command, args);

    auto const refusal = command ? expected_refusal(*command, args) : std::nullopt;
    auto state = std::make_shared<CallState>();
    auto const events_before = emitter->events.load();

    dispatcher->dispatch(name, args, [state](Answer answer) {
        std::lock_guard lock(state->mutex);
        if (++state->answers > 1)
            fail("a call was answered twice");
        state->answer = std::move(answer);
        state->answered.notify_all();
    });

    bool const answered_at_once = [&] {
        std::lock_guard lock(state->mutex);
        return state->answers == 1;
    }();
    if (!command || refusal || command->answers_at_once) {
        if (!answered_at_once)
            fail("call of `%s` was not answered before dispatch returned", name.c_str());
    }

    {
        std::unique_lock lock(state->mutex);
        if (!state->answered.wait_for(lock, std::chrono::seconds(60), [&] { return state->answers == 1; }))
            fail("call of `%s` was never answered", name.c_str());
    }
    auto const& answer = *state->answer;

    if (!command) {
        auto const expected = "Command " + name + " not found";
        if (answer || answer.error() != expected)
            fail("an unknown name was not refused with \"Command {name} not found\"");
        return 0;
    }

    auto const invalid_prefix = "invalid args `";
    if (refusal) {
        auto const prefix = std::string(invalid_prefix) + std::string(refusal->key) + "` for command `" + name + "`: ";
        if (answer)
            fail("`%s` ran although `%s` must be refused", name.c_str(), std::string(refusal->key).c_str());
        if (!starts_with(answer.error(), prefix))
            fail("`%s` refused with \"%s\", expected the key `%s`", name.c_str(), answer.error().c_str(), std::string(refusal->key).c_str());
        if (refusal->missing && answer.error() != prefix + "command " + name + " missing required key " + std::string(refusal->key))
            fail("missing key refused with \"%s\"", answer.error().c_str());
    } else if (answer) {
        if (!Json::accept(*answer))
            fail("`%s` answered text that is not JSON", name.c_str());
        if (name == "media_compress_progress_event_name" && *answer != "\"media-compress-progress\"")
            fail("the event name answer is %s", answer->c_str());
        check_answer(name, args, Json::parse(*answer));
    } else {
        if (starts_with(answer.error(), invalid_prefix))
            fail("`%s` refused arguments that decode: \"%s\"", name.c_str(), answer.error().c_str());
        if (answer.error().empty())
            fail("`%s` failed with an empty text", name.c_str());
    }

    // Without ffprobe every compression fails at its probe, and a run that
    // fails sends no event.
    if (emitter->events.load() != events_before)
        fail("`%s` sent an event although it could not run", name.c_str());

    if (name == "media_copy_file" || name == "media_download_url_to_path")
        clear_written_files();
    return 0;
}
