#pragma once

#include <string>
#include <string_view>

namespace zorv::media {

// The text without Unicode white space (the White_Space property: ASCII
// blanks and controls 9 to 13, NEL, no-break space, the typographic spaces,
// line and paragraph separators, ideographic space) at either end. The text
// is expected to be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}
