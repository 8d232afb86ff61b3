#include "platform/unicode_text.h"

#include <cstdint>

namespace zorv::platform {

bool is_unicode_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

namespace {

// Every white-space character is at most three bytes long in UTF-8, and each
// has exactly one encoding, so matching the encodings directly is enough.
std::size_t whitespace_prefix_length(std::string_view text)
{
    if (text.empty())
        return 0;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    auto const lead = byte(0);
    if (lead < 0x80)
        return is_unicode_whitespace(lead) ? 1 : 0;
    if ((lead & 0xE0) == 0xC0 && text.size() >= 2 && (byte(1) & 0xC0) == 0x80) {
        char32_t const c = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
        return c >= 0x80 && is_unicode_whitespace(c) ? 2 : 0;
    }
    if ((lead & 0xF0) == 0xE0 && text.size() >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
        char32_t const c = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        return c >= 0x800 && is_unicode_whitespace(c) ? 3 : 0;
    }
    return 0;
}

std::size_t whitespace_suffix_length(std::string_view text)
{
    // A white-space character ends the text when one of the last three
    // positions starts an encoding that reaches exactly to the end.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        auto const tail = text.substr(text.size() - length);
        if (whitespace_prefix_length(tail) == length)
            return length;
    }
    return 0;
}

}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    while (auto const length = whitespace_prefix_length(text))
        text.remove_prefix(length);
    while (auto const length = whitespace_suffix_length(text))
        text.remove_suffix(length);
    return text;
}

bool has_non_whitespace(std::string_view text)
{
    return !trim_unicode_whitespace(text).empty();
}

}
