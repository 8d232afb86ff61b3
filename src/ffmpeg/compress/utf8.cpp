#include "ffmpeg/compress/utf8.h"

#include <cstddef>
#include <cstdint>

namespace zorv::compress {

namespace {

// Length of the well-formed sequence at the start of bytes, or the number of
// bytes that form the longest invalid prefix to replace (at least 1) with a
// negative sign. This follows the "maximal subpart" practice of Unicode, which
// is also how other decoders count the replacement characters.
std::ptrdiff_t sequence_length(std::string_view bytes)
{
    auto byte = [&](size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (size_t i = 1; i < length; ++i) {
        if (i >= bytes.size())
            return -static_cast<std::ptrdiff_t>(i);
        std::uint8_t continuation = byte(i);
        std::uint8_t min = i == 1 ? low : 0x80;
        std::uint8_t max = i == 1 ? high : 0xBF;
        if (continuation < min || continuation > max)
            return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto length = sequence_length(bytes);
        if (length < 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(length));
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        auto length = sequence_length(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, static_cast<size_t>(length)));
            bytes.remove_prefix(static_cast<size_t>(length));
        } else {
            text.append("\xEF\xBF\xBD");
            bytes.remove_prefix(static_cast<size_t>(-length));
        }
    }
    return text;
}

}
