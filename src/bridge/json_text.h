#pragma once

#include "bridge/emitter.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The one JSON writer of the command core. It differs from a plain dump in
// three ways that answers rely on: floating-point numbers are written in
// their shortest round-trip form and non-finite ones as null, text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes instead
// of failing, and a byte sequence is rendered straight to text.
namespace zorv::bridge {

void append_json_text(std::string& out, Json const& value);
std::string json_text(Json const& value);

void append_json_string(std::string& out, std::string_view text);
std::string json_string_text(std::string_view text);

// A JSON array of the decimal numbers 0 to 255, written in one pass into a
// string of exactly the right size.
std::string json_byte_array_text(std::span<std::uint8_t const> bytes);

}
