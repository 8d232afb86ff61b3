#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Takes typed values off the front of a fuzz input. An exhausted input keeps
// answering zeros and empty strings, so every input, however short, still
// makes one complete call.
namespace zorv::fuzz {

class FuzzInput {
public:
    FuzzInput(std::uint8_t const* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool empty() const { return m_position >= m_size; }

    std::uint8_t byte()
    {
        return empty() ? 0 : m_data[m_position++];
    }

    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

    std::uint64_t u64()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return value;
    }

    double f64()
    {
        auto bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Up to max_length raw bytes, NULs and malformed UTF-8 included; the
    // length comes from the input itself.
    std::string text(std::size_t max_length)
    {
        std::size_t length = byte();
        if (length == 255)
            length += u16();
        if (length > max_length)
            length = max_length;
        return bytes(length);
    }

    std::string bytes(std::size_t length)
    {
        if (length > m_size - std::min(m_position, m_size))
            length = m_size - std::min(m_position, m_size);
        std::string out(reinterpret_cast<char const*>(m_data + m_position), length);
        m_position += length;
        return out;
    }

    std::string_view rest()
    {
        if (empty())
            return {};
        std::string_view out(reinterpret_cast<char const*>(m_data + m_position), m_size - m_position);
        m_position = m_size;
        return out;
    }

private:
    std::uint8_t const* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// Stops the run with a message; libFuzzer records the input as a crash and
// the replay test fails on it.
[[noreturn]] void fail(char const* format, ...) __attribute__((format(printf, 1, 2)));

}
