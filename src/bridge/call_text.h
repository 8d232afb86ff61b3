#pragma once

#include <cstddef>
#include <string_view>

namespace zorv::bridge {

// Calls arrive as JSON text from the page or from standard input. A value
// nested tens of thousands of levels deep parses, but copying or walking it
// recurses once per level and overflows the stack, so such text is refused
// before it is parsed. No real call comes anywhere near this depth.
inline constexpr std::size_t max_call_nesting = 512;

// True when no array or object in the text is nested deeper than the limit.
// Brackets inside strings do not count; the text need not be valid JSON.
bool call_nesting_within(std::string_view text, std::size_t limit = max_call_nesting);

}
