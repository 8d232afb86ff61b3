/*
 * Reads an HTTP Range header into a RangeAnswer for a file of known size, accepting a single range
 * only. Anything it cannot read falls back to the whole file rather than an error; only a start at
 * or past the file's end, a zero suffix, or a suffix on an empty file gives Unsatisfiable.
 */
#include "byte_range.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace zorv::host {

namespace {

std::string_view trim(std::string_view text)
{
    // Only spaces and tabs are trimmed.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only: no sign, no blanks, and nothing that overflows.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    // from_chars for an unsigned type rejects a sign or leading blank and reports overflow as an
    // error; the end check also rejects trailing text, so "12x" fails.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

RangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t file_size)
{
    RangeAnswer const whole;
    if (!header)
        return whole;
    auto value = trim(*header);
    constexpr std::string_view unit = "bytes=";
    if (value.size() < unit.size())
        return whole;
    // The unit is compared without regard to case, so "Bytes=" is accepted.
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != unit[i])
            return whole;
    }
    value = trim(value.substr(unit.size()));
    if (value.find(',') != std::string_view::npos)
        return whole;
    auto const dash = value.find('-');
    if (dash == std::string_view::npos)
        return whole;
    auto const first_text = trim(value.substr(0, dash));
    auto const last_text = trim(value.substr(dash + 1));

    if (first_text.empty()) {
        auto const suffix = parse_number(last_text);
        if (!suffix)
            return whole;
        // A zero suffix or an empty file leaves no bytes to send.
        if (*suffix == 0 || file_size == 0)
            return { RangeAnswer::Kind::Unsatisfiable };
        // A suffix longer than the file covers all of it: for 100 bytes, "-500" gives 0..99 and
        // "-10" gives 90..99.
        std::uint64_t const length = std::min(*suffix, file_size);
        return { RangeAnswer::Kind::Partial, file_size - length, file_size - 1 };
    }

    auto const first = parse_number(first_text);
    if (!first)
        return whole;
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
        last = parse_number(last_text);
        // A reversed range such as "5-3" is ignored, not refused.
        if (!last || *last < *first)
            return whole;
    }
    if (*first >= file_size)
        return { RangeAnswer::Kind::Unsatisfiable };
    // An end past the file is clamped: for 100 bytes, "90-200" and "90-" both give 90..99.
    std::uint64_t const end = last ? std::min(*last, file_size - 1) : file_size - 1;
    return { RangeAnswer::Kind::Partial, *first, end };
}

}
