/*
 * Turns the values of a bridge call's arguments into typed values, or into refusal texts the
 * dispatcher can send back. Each decoder checks the JSON type first and, on refusal, names the
 * offending value through describe_json_value. A wrong id therefore reads "invalid type: integer
 * `5`, expected a string". missing_key_detail and invalid_args_text wrap such details into the
 * full text sent back for a call.
 */
#include "bridge/arguments.h"

#include "bridge/json_text.h"

namespace zorv::bridge {

std::string describe_json_value(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + json_text(value) + "`";
    case Json::value_t::number_float: {
        // "5.0" and "1e3" arrive as floating-point numbers; show them as such.
        auto text = json_text(value);
        // Text with no point, exponent or letter n (as in inf or nan) gets ".0" appended, so a
        // whole-valued float is never shown as if it were an integer.
        if (text.find_first_of(".en") == std::string::npos)
            text += ".0";
        return "floating point `" + text + "`";
    }
    case Json::value_t::string:
        return "string " + json_text(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    // Binary and discarded values leave the switch without a return and are named by this text.
    return "unexpected value";
}

std::expected<std::string, std::string> decode_string(Json const& value)
{
    if (!value.is_string())
        return std::unexpected("invalid type: " + describe_json_value(value) + ", expected a string");
    return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> decode_optional_string(Json const& value)
{
    // Null is accepted as no value; an optional key absent from the arguments also reaches here as
    // null, through decode_into.
    if (value.is_null())
        return std::optional<std::string>();
    if (!value.is_string())
        return std::unexpected("invalid type: " + describe_json_value(value) + ", expected a string or null");
    return std::optional<std::string>(value.get<std::string>());
}

std::expected<std::uint64_t, std::string> decode_unsigned(Json const& value)
{
    // The JSON reader keeps integers written without a point or an exponent
    // as integers; anything it had to store as floating point is refused,
    // even 5.0, and so are integers beyond the unsigned 64-bit range.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto const signed_value = value.get<std::int64_t>();
        // A negative integer is a wrong value rather than a wrong type: -1 is answered with
        // "invalid value: integer `-1`, expected an unsigned 64-bit integer".
        if (signed_value >= 0)
            return static_cast<std::uint64_t>(signed_value);
        return std::unexpected("invalid value: " + describe_json_value(value) + ", expected an unsigned 64-bit integer");
    }
    return std::unexpected("invalid type: " + describe_json_value(value) + ", expected an unsigned 64-bit integer");
}

std::string missing_key_detail(std::string_view command, std::string_view key)
{
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

}
