#pragma once

#include <expected>
#include <string>

namespace zorv::media {

// Every command body answers its result or its one failure string, built once
// at the step that failed as "Prefix: " + cause.
template<typename T>
using Outcome = std::expected<T, std::string>;

}
