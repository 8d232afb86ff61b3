#pragma once

#include "bridge/emitter.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Decoding of one named argument from a call's argument object. Each decoder
// answers the value or the {detail} of the refusal; the dispatcher wraps the
// detail into the full "invalid args" text. A missing key is found by the
// caller of these, so a present key is passed in as its JSON value.
namespace zorv::bridge {

// A JSON string, taken as it is.
std::expected<std::string, std::string> decode_string(Json const& value);

// A JSON string, or null for no value.
std::expected<std::optional<std::string>, std::string> decode_optional_string(Json const& value);

// A JSON integer from 0 to 18446744073709551615 written without a decimal
// point or an exponent.
std::expected<std::uint64_t, std::string> decode_unsigned(Json const& value);

// The refusal texts, in one place so that tests and callers agree on them.
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);

// How a JSON value is named in a refusal, for example "integer `-1`".
std::string describe_json_value(Json const& value);

}
