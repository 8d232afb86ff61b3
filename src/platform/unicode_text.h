#pragma once

#include <string_view>

namespace zorv::platform {

// True for the characters that Unicode marks as white space (tab, line feed,
// the no-break and typographic spaces, the ideographic space and so on).
bool is_unicode_whitespace(char32_t code_point);

// The text without the Unicode white space at both ends. The text is UTF-8;
// a malformed sequence is not white space, so trimming stops at it.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text holds something other than Unicode white space.
bool has_non_whitespace(std::string_view text);

}
