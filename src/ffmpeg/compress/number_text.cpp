/*
 * Parses number text in strict decimal forms. The unsigned parser folds digits into 64 bits,
 * checking for overflow before each digit. The float parser checks the whole text with
 * is_decimal_literal before std::from_chars sees it. When from_chars reports out of range, the
 * decimal order of magnitude decides between infinity and zero.
 */
#include "ffmpeg/compress/number_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace zorv::compress {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Only text is folded to lower case, so word must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word)
{
    if (text.size() != word.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    return true;
}

// Checks digits [. digits] [e [sign] digits], with at least one digit in the
// mantissa. std::from_chars alone would also take "nan(...)" and hex forms.
bool is_decimal_literal(std::string_view text)
{
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++mantissa_digits;
    }
    // Rejects "." and ".e5", but accepts ".5" and "5." because either side of the point may hold
    // the digits.
    if (mantissa_digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return false;
    }
    return i == text.size();
}

}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // This checks before multiplying, so the value never wraps. With value
        // 1844674407370955161: digit 5 gives (max-5)/10 = 1844674407370955161, which is not
        // greater, so the result is exactly the 64-bit maximum. Digit 6 gives 1844674407370955160,
        // which is smaller than value, so the text is rejected.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> parse_decimal_float(std::string_view text)
{
    bool negative = false;
    // The sign is taken off before the words are checked, so "-inf" gives negative infinity. A
    // "-0" gives negative zero, because the sign is applied last.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value;
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(text, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (!is_decimal_literal(text))
            return std::nullopt;
        // The general format takes both fixed and scientific forms, which is what
        // is_decimal_literal has let through.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
        if (error == std::errc::result_out_of_range) {
            // Too large becomes infinity and too small zero, as a correctly
            // rounding parser would give. The decimal exponent tells which.
            std::string_view digits = text;
            long exponent = 0;
            if (auto e = digits.find_first_of("eE"); e != std::string_view::npos) {
                auto exponent_text = digits.substr(e + 1);
                bool exponent_negative = !exponent_text.empty() && exponent_text.front() == '-';
                if (!exponent_text.empty() && (exponent_text.front() == '+' || exponent_text.front() == '-'))
                    exponent_text.remove_prefix(1);
                long magnitude = 0;
                for (char c : exponent_text)
                    magnitude = std::min<long>(magnitude * 10 + (c - '0'), 1'000'000'000);
                exponent = exponent_negative ? -magnitude : magnitude;
                digits = digits.substr(0, e);
            }
            // Position of the first significant digit relative to the point.
            auto point = digits.find('.');
            std::string_view whole = digits.substr(0, point);
            auto first_nonzero_whole = whole.find_first_not_of('0');
            long scale;
            if (first_nonzero_whole != std::string_view::npos) {
                // Scale is the number of whole digits from the first nonzero one. For "123.4e400"
                // the scale is 3 and 3+400 > 0, so the result is infinity. For "0.001e-400" the
                // fraction has two leading zeros, so the scale is -2 and the result is zero.
                scale = static_cast<long>(whole.size() - first_nonzero_whole);
            } else {
                std::string_view fraction = point == std::string_view::npos ? std::string_view {} : digits.substr(point + 1);
                auto first_nonzero = fraction.find_first_not_of('0');
                scale = first_nonzero == std::string_view::npos ? 0 : -static_cast<long>(first_nonzero);
            }
            value = scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

}
