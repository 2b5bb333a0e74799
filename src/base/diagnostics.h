// Formatting and diagnostic output shared by the whole library.
#pragma once
#include <cstdio>

#include "base/base.h"

namespace zorvik {

// sprintf into a caller buffer that the caller made large enough; returns the
// characters written (NUL not counted) or -1 when formatting fails.
i32 print_to_buffer(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formatted output to a C stream (every caller passes stderr).
i32 log_to_stream(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Takes a message and discards it.
void debug_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zorvik
