// Formatting into caller buffers and the library's diagnostic output.
#include "base/diagnostics.h"

#include <cstdarg>

namespace zorvik {

i32 print_to_buffer(char* buffer, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // The callers size their buffers by the bounds documented in zorvik.h.
  const int written = std::vsprintf(buffer, format, arguments);
  va_end(arguments);
  return written < 0 ? -1 : written;
}

i32 log_to_stream(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int written = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

void debug_log(const char* format, ...) { static_cast<void>(format); }

}  // namespace zorvik
