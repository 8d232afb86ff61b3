/*
 * Prints a failed fuzz check to standard error with a fixed prefix, then aborts so libFuzzer keeps
 * the input.
 */
#include "fuzz_input.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zorv::fuzz {

void fail(char const* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    // Aborting skips exit handlers, so the sandbox folder survives for the fuzz script to clear.
    std::abort();
}

}
