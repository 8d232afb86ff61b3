/*
 * Turns any exception that escapes a command body into a failure answer of the form "prefix:
 * description", so run_guarded itself never throws.
 */
#include "bridge/task_answer.h"

namespace zorv::bridge {

std::string task_failure_text(std::string_view prefix, std::exception const& error)
{
    return std::string(prefix) + ": " + error.what();
}

Answer run_guarded(std::string_view failure_prefix, std::function<Answer()> const& body) noexcept
{
    try {
        try {
            return body();
        } catch (std::exception const& error) {
            return std::unexpected(task_failure_text(failure_prefix, error));
        } catch (...) {
            // A non-standard exception carries no text, so a fixed description is used.
            return std::unexpected(std::string(failure_prefix) + ": unknown error");
        }
    } catch (...) {
        // Building the failure text itself ran out of memory.
        return std::unexpected(std::string());
    }
}

}
