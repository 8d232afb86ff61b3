#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The number texts that ffmpeg and ffprobe write: progress output times,
// durations, bit rates and frame rates.
namespace zorv::compress {

// Decimal digits with an optional leading "+" and nothing else; blanks, a
// minus sign or a value beyond 64 bits give no value.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// An optional sign, digits with an optional fraction and exponent, or the
// words for infinity and NaN (in any case). Nothing else, no blanks.
std::optional<double> parse_decimal_float(std::string_view text);

}
