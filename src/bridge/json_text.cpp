/*
 * Writes JSON text by hand into a caller's string, from nlohmann ordered_json values or from raw
 * text. append_json_text walks a value recursively. It hands strings to append_json_string, which
 * escapes control characters and checks UTF-8 one sequence at a time, and binary payloads to
 * json_byte_array_text, which turns bytes into a decimal array from a precomputed table. Integers
 * and doubles go through std::to_chars. Large byte-array buffers get a huge-page hint before they
 * are written.
 */
#include "bridge/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <sys/mman.h>

namespace zorv::bridge {

namespace {

void append_number(std::string& out, double value)
{
    // NaN and the infinities have no JSON form, so they become null rather than the "nan" or "inf"
    // that to_chars would write.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // With no format argument, to_chars writes the shortest text that reads back to the same
    // double; result.ptr marks where that text ends.
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template<typename Integer>
void append_integer(std::string& out, Integer value)
{
    // The longest 64-bit integer text, "-9223372036854775808", is 20 characters, so 24 bytes
    // always suffice.
    char buffer[24];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The length of the well-formed UTF-8 sequence at the start of text, or 0
// when it is malformed (overlong, a surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence_length(std::string_view text)
{
    // byte() does no bounds check; it is only used at index 0 or after continuation() has
    // confirmed that the index lies inside text.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    auto const lead = byte(0);
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only encode code points below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if (lead == 0xE0 && byte(1) < 0xA0)
            return 0; // overlong
        if (lead == 0xED && byte(1) >= 0xA0)
            return 0; // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if (lead == 0xF0 && byte(1) < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && byte(1) >= 0x90)
            return 0; // beyond U+10FFFF
        return 4;
    }
    // Lone continuation bytes 0x80 to 0xBF, and leads 0xF5 to 0xFF, start no valid sequence.
    return 0;
}

struct ByteText {
    // At most three digits plus the comma, so four bytes hold any entry; unused bytes stay zero
    // from the table's value-initialisation.
    std::array<char, 4> text; // the digits and a comma
    std::uint8_t length;
};

// Worked entries: 7 gives "7," with length 2, 42 gives "42," with length 3, and 255 gives "255,"
// with length 4.
constexpr std::array<ByteText, 256> make_byte_table()
{
    std::array<ByteText, 256> table {};
    for (int value = 0; value < 256; ++value) {
        auto& entry = table[value];
        int length = 0;
        if (value >= 100)
            entry.text[length++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            entry.text[length++] = static_cast<char>('0' + value / 10 % 10);
        entry.text[length++] = static_cast<char>('0' + value % 10);
        entry.text[length++] = ',';
        entry.length = static_cast<std::uint8_t>(length);
    }
    return table;
}

constexpr auto byte_table = make_byte_table();

// The text of a 64 MiB range is some 230 MiB of fresh memory; touching it
// page by page costs more than writing the digits. Asking for huge pages on
// the aligned inside of the buffer only changes how the system backs it.
void advise_huge_pages(char* data, std::size_t size)
{
    constexpr std::uintptr_t huge_page_size = 2 * 1024 * 1024;
    // Below 8 MiB the hint is skipped.
    if (size < 4 * huge_page_size)
        return;
    // Start rounds up and end rounds down to 2 MiB boundaries; for example, a 10 MiB buffer
    // starting at 3 MiB yields begin 4 MiB and end 12 MiB, so 8 MiB is advised.
    auto const begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page_size - 1) & ~(huge_page_size - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge_page_size - 1);
    // The madvise result is discarded, so a refusal changes nothing here.
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}

// ASCII bytes are handled one at a time; a byte of 0x80 or more must begin a complete, valid UTF-8
// sequence, which is then copied unchanged.
void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        auto const c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            auto const length = utf8_sequence_length(text);
            if (length == 0) {
                // U+FFFD replaces only the single bad byte, so the next byte gets its own check;
                // "a\xC3" becomes "a" followed by U+FFFD.
                out += "\xEF\xBF\xBD";
                text.remove_prefix(1);
            } else {
                out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        text.remove_prefix(1);
    }
    out += '"';
}

std::string json_string_text(std::string_view text)
{
    std::string out;
    // The two extra bytes cover the quotes; escapes and replacements may still grow the string.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

// Recursion goes as deep as the value is nested. Object members come out in stored order, because
// ordered_json keeps insertion order.
void append_json_text(std::string& out, Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        append_integer(out, value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        append_integer(out, value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        append_number(out, value.get<double>());
        return;
    case Json::value_t::string:
        append_json_string(out, value.get_ref<std::string const&>());
        return;
    case Json::value_t::binary: {
        auto const& bytes = value.get_binary();
        // Binary data is written as an array of decimal numbers; it is built in its own string and
        // then appended.
        out += json_byte_array_text(bytes);
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (auto const& element : value) {
            if (!first)
                out += ',';
            first = false;
            append_json_text(out, element);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto const& [key, element] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            append_json_string(out, key);
            out += ':';
            append_json_text(out, element);
        }
        out += '}';
        return;
    }
    }
}

std::string json_text(Json const& value)
{
    std::string out;
    append_json_text(out, value);
    return out;
}

// Works in two passes: it first adds up the exact text length from the table, then writes every
// entry into a buffer sized once.
std::string json_byte_array_text(std::span<std::uint8_t const> bytes)
{
    if (bytes.empty())
        return "[]";
    // For bytes {7, 255}: 1 + 2 + 4 = 7, matching "[7,255]".
    std::size_t length = 1; // '[' ; the last comma becomes ']'
    for (auto const byte : bytes)
        length += byte_table[byte].length;
    std::string out;
    // Every entry is copied as four bytes and the cursor moves by its real
    // length, so the buffer has three bytes of slack at the end.
    out.resize_and_overwrite(length + 3, [&](char* data, std::size_t) {
        advise_huge_pages(data, length + 3);
        char* cursor = data;
        *cursor++ = '[';
        for (auto const byte : bytes) {
            auto const& entry = byte_table[byte];
            // A fixed four-byte copy per entry; its extra bytes are overwritten by the next entry,
            // and those of the final entry land in the slack.
            std::memcpy(cursor, entry.text.data(), 4);
            cursor += entry.length;
        }
        // The final entry's comma becomes the closing bracket.
        cursor[-1] = ']';
        // Returning length cuts the three slack bytes, leaving the exact text.
        return length;
    });
    return out;
}

}
