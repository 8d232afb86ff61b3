#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <optional>

namespace zorv::media {

// A number that JSON cannot hold (infinite or NaN) is written as null.
inline nlohmann::ordered_json float_json(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return nullptr;
    return *value;
}

// A 32-bit float written as its own shortest decimal text, so that 42.1f reads
// 42.1 in the answer instead of the digits of its widened double value.
inline nlohmann::ordered_json float_json(float value)
{
    if (!std::isfinite(value))
        return nullptr;
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    double widened = 0;
    std::from_chars(text, written.ptr, widened);
    return widened;
}

template<typename T>
nlohmann::ordered_json optional_json(std::optional<T> const& value)
{
    if (!value)
        return nullptr;
    return *value;
}

}
