#pragma once

#include "bridge/dispatcher.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace zorv::bridge {

// "{prefix}: {description}" for work that could not complete, for example
// "Read task failed: std::bad_alloc".
std::string task_failure_text(std::string_view prefix, std::exception const& error);

// Runs a command body and turns anything that escapes it into the command's
// failure text, so that every call is answered exactly once whatever happens
// inside it.
Answer run_guarded(std::string_view failure_prefix, std::function<Answer()> const& body) noexcept;

}
