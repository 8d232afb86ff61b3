/*
 * Trims Unicode white space from both ends of a UTF-8 text by decoding one character at a time,
 * forward from the front and backward from the back. The result is a view into the same text, so
 * the caller's string must outlive it.
 */
#include "commands/media/text.h"

#include <cstdint>

namespace zorv::media {

namespace {

bool is_unicode_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

size_t sequence_length(std::uint8_t lead)
{
    // The length comes from the lead byte alone; a continuation byte met in the lead position is
    // taken as the start of two bytes.
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return 2;
}

char32_t decode_at(std::string_view text, size_t position, size_t length)
{
    auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[position + i]); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    // From the front: decode forward while characters are white space.
    size_t start = 0;
    while (start < text.size()) {
        size_t length = sequence_length(static_cast<std::uint8_t>(text[start]));
        // A sequence that would run past the end stops the trim, so a cut-off character is kept
        // and nothing beyond the text is read.
        if (start + length > text.size() || !is_unicode_whitespace(decode_at(text, start, length)))
            break;
        start += length;
    }
    // From the back: step over continuation bytes to the lead byte.
    size_t end = text.size();
    while (end > start) {
        size_t lead = end - 1;
        while (lead > start && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80)
            --lead;
        size_t length = end - lead;
        // The trim also stops when the bytes walked over do not match the length the lead byte
        // promises; for example, a lone continuation byte after "a" gives a length of 2 against 1.
        if (length != sequence_length(static_cast<std::uint8_t>(text[lead])) || !is_unicode_whitespace(decode_at(text, lead, length)))
            break;
        end = lead;
    }
    return text.substr(start, end - start);
}

}
