#pragma once

#include <string>

namespace zorv::platform {

// "{code} {reason phrase}", for example "403 Forbidden"; a code without a
// standard phrase reads "{code} <unknown status code>".
std::string http_status_text(long code);

}
