/*
 * Holds in place the exact text json_text writes for each kind of JSON value and the text
 * json_byte_array_text writes for byte buffers. Beyond ordinary output, doubles use the shortest
 * text that reads back as the same value, non-finite numbers become null, and bytes that are not
 * valid UTF-8 become U+FFFD instead of an error.
 */
#include "bridge/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using zorv::bridge::Json;
using zorv::bridge::json_byte_array_text;
using zorv::bridge::json_text;

TEST(BridgeJson, WritesEveryKindOfValue)
{
    struct Case {
        Json value;
        std::string text;
    };
    Case const cases[] = {
        { nullptr, "null" },
        { true, "true" },
        { -5, "-5" },
        { std::numeric_limits<std::uint64_t>::max(), "18446744073709551615" },
        { std::numeric_limits<std::int64_t>::min(), "-9223372036854775808" },
        // Shortest text that reads back as the same double.
        { 0.1, "0.1" },
        { 29.97002997002997, "29.97002997002997" },
        { 1e21, "1e+21" },
        { 5.0, "5" },
        { std::nan(""), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
        { "quote \" backslash \\ tab \t newline \n bell \x07", R"("quote \" backslash \\ tab \t newline \n bell \u0007")" },
        { "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac\"" },
        // Bytes that are not UTF-8 (a lone byte, a surrogate, an overlong
        // form, a cut-off sequence) become U+FFFD instead of failing the answer.
        { "a\xff" "b", "\"a\xef\xbf\xbd" "b\"" },
        { "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
        { "\xe2\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\"" },
        { Json::array({ 1, "two", nullptr, Json::array() }), R"([1,"two",null,[]])" },
    };
    // The failure message dumps with error_handler_t::replace so that an invalid-UTF-8 case can
    // still be printed instead of throwing inside the message.
    for (auto const& c : cases)
        EXPECT_EQ(json_text(c.value), c.text) << c.value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Objects keep insertion order, not sorted order. A NaN member becomes null just as a top-level
// NaN does, and 25.0 is written as 25.
TEST(BridgeJson, RecordsKeepTheirKeyOrderAndNullForNonFiniteMembers)
{
    Json record;
    record["path"] = "/films/a.mp4";
    record["durationSeconds"] = std::nan("");
    record["width"] = 1920;
    record["audioCodec"] = nullptr;
    record["frameRate"] = 25.0;
    EXPECT_EQ(json_text(record), R"({"path":"/films/a.mp4","durationSeconds":null,"width":1920,"audioCodec":null,"frameRate":25})");
}

TEST(BridgeJson, ByteArraysReadBackAsTheSameNumbers)
{
    EXPECT_EQ(json_byte_array_text({}), "[]");
    // Values on both sides of each change in digit count: one, two and three digits.
    std::uint8_t const edges[] = { 0, 9, 10, 99, 100, 255 };
    EXPECT_EQ(json_byte_array_text(edges), "[0,9,10,99,100,255]");

    std::vector<std::uint8_t> bytes(100'000);
    // The fixed seed 7 gives the same 100,000 bytes on every run; parsing the text back checks the
    // count and every value.
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    auto const parsed = Json::parse(json_byte_array_text(bytes));
    ASSERT_EQ(parsed.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(parsed[i].get<int>(), bytes[i]) << i;
}
