/*
 * Table-driven test of bridge::call_nesting_within: each case pairs a text and a depth limit with
 * the expected verdict, covering exact limits, very deep input, brackets inside strings and stray
 * closing brackets.
 */
#include "bridge/call_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// nested(2) gives [[]]; nested(2, "{\"b\":", "}") gives {"b":{"b":}}.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]")
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

}

TEST(BridgeCallText, RefusesOnlyTextNestedBeyondTheLimit)
{
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    Case const cases[] = {
        { R"({"id":1,"cmd":"media_probe","args":{"path":"/tmp/a"}})", 2, true },
        { R"({"id":1,"cmd":"media_probe","args":{"path":"/tmp/a"}})", 1, false },
        { nested(512), 512, true },
        { nested(513), 512, false },
        { "{\"a\":" + nested(50000, "{\"b\":", "}") + "}", 512, false },
        // Brackets inside strings, escaped quotes included, are text.
        { R"({"path":"[[[[[[\"[[[["})", 1, true },
        { R"({"path":"\\"}[[)", 1, false },
        // Unbalanced closers never make the count go below zero.
        { "]]]]" + nested(3), 3, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(zorv::bridge::call_nesting_within(c.text, c.limit), c.within) << c.text.substr(0, 80);
}
