// Random ffprobe output through the reader and condenser that turn it into
// the probe record, then through the bridge's JSON writer. Whatever the report holds,
// the answer must be a JSON object with the record's eleven keys in order and
// values of the record's types; an unreadable report must give a failure text
// that itself travels as valid JSON.

#include "fuzz_input.h"

#include "bridge/json_text.h"
#include "commands/media/probe.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

using zorv::fuzz::fail;

constexpr char const* probed_path = "/films/clip one.mov";
constexpr std::uint64_t probed_size = 987654321012;

enum class Kind { String, Float, Unsigned, Dimension };

struct Key {
    char const* name;
    Kind kind;
    bool nullable;
};

constexpr std::array<Key, 11> record_keys { {
    { "path", Kind::String, false },
    { "formatName", Kind::String, true },
    { "durationSeconds", Kind::Float, true },
    { "sizeBytes", Kind::Unsigned, false },
    { "width", Kind::Dimension, true },
    { "height", Kind::Dimension, true },
    { "frameRate", Kind::Float, true },
    { "videoCodec", Kind::String, true },
    { "audioCodec", Kind::String, true },
    { "videoBitrateBps", Kind::Unsigned, true },
    { "audioBitrateBps", Kind::Unsigned, true },
} };

bool has_kind(nlohmann::json const& value, Kind kind)
{
    switch (kind) {
    case Kind::String:
        return value.is_string();
    case Kind::Float:
        return value.is_number() && std::isfinite(value.get<double>());
    case Kind::Unsigned:
        return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    case Kind::Dimension:
        return (value.is_number_unsigned() || value.is_number_integer()) && value.get<std::int64_t>() >= 0
            && value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    }
    return false;
}

// The first stream whose "codec_type" is exactly the given text.
nlohmann::json const* first_stream(nlohmann::json const& report, std::string_view type)
{
    if (!report.is_object())
        return nullptr;
    auto streams = report.find("streams");
    if (streams == report.end() || !streams->is_array())
        return nullptr;
    for (auto const& stream : *streams) {
        if (!stream.is_object())
            continue;
        auto codec_type = stream.find("codec_type");
        if (codec_type != stream.end() && codec_type->is_string() && codec_type->get_ref<std::string const&>() == type)
            return &stream;
    }
    return nullptr;
}

nlohmann::json expected_string(nlohmann::json const* object, char const* key)
{
    if (!object || !object->is_object())
        return nullptr;
    auto found = object->find(key);
    if (found == object->end() || !found->is_string())
        return nullptr;
    return *found;
}

void check_record(nlohmann::json const& report, std::string const& text)
{
    auto const record = nlohmann::json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        fail("the probe record is not a JSON object: %s", text.c_str());
    if (record.size() != record_keys.size())
        fail("the probe record has %zu keys: %s", record.size(), text.c_str());

    // nlohmann::json sorts keys, so the order is checked on the text itself.
    std::size_t position = 0;
    for (auto const& key : record_keys) {
        auto const quoted = std::string("\"") + key.name + "\":";
        auto const found = text.find(quoted, position);
        if (found == std::string::npos)
            fail("the key %s is missing or out of order: %s", key.name, text.c_str());
        position = found + quoted.size();

        auto const& value = record.at(key.name);
        if (value.is_null() ? !key.nullable : !has_kind(value, key.kind))
            fail("the key %s has a value of the wrong type: %s", key.name, text.c_str());
    }

    if (record["path"] != probed_path || record["sizeBytes"] != probed_size)
        fail("path or size was not passed through: %s", text.c_str());

    // Codecs and the format name come from the first stream of the exact
    // type and from the format object, as ffprobe wrote them.
    nlohmann::json const* format = nullptr;
    if (report.is_object()) {
        if (auto found = report.find("format"); found != report.end())
            format = &*found;
    }
    if (record["formatName"] != expected_string(format, "format_name"))
        fail("formatName does not match the report: %s", text.c_str());
    auto const* video = first_stream(report, "video");
    if (record["videoCodec"] != expected_string(video, "codec_name"))
        fail("videoCodec does not match the report: %s", text.c_str());
    if (record["audioCodec"] != expected_string(first_stream(report, "audio"), "codec_name"))
        fail("audioCodec does not match the report: %s", text.c_str());
    if (!video && !(record["width"].is_null() && record["height"].is_null() && record["frameRate"].is_null()))
        fail("picture facts without a video stream: %s", text.c_str());
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const output(reinterpret_cast<char const*>(data), size);

    auto const record = zorv::media::read_probe_report(probed_path, probed_size, output);
    if (!record) {
        if (!record.error().starts_with("Invalid ffprobe JSON: "))
            fail("unreadable output failed with \"%s\"", record.error().c_str());
        if (!nlohmann::json::accept(zorv::bridge::json_string_text(record.error())))
            fail("the failure text does not travel as a JSON string");
        if (nlohmann::json::accept(output))
            fail("readable JSON was refused: %s", record.error().c_str());
        return 0;
    }
    // The condenser's input, read again here for the cross-checks.
    check_record(nlohmann::json::parse(output), zorv::bridge::json_text(zorv::media::to_json(*record)));
    return 0;
}
