#include "shell/text_format.h"

#include <stdio.h>

bool formatText(char* out, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool fits = formatTextList(out, size, format, arguments);
  va_end(arguments);
  return fits;
}

bool formatTextList(char* out, size_t size, const char* format, va_list arguments) {
  if (size == 0) return false;
#ifdef _WIN32
  // The runtime's _vsnprintf returns a negative count when the text does not fit, and leaves the buffer
  // unterminated when it fills it exactly.
  const int length = _vsnprintf(out, size, format, arguments);
  out[size - 1] = '\0';
#else
  const int length = vsnprintf(out, size, format, arguments);
#endif
  return length >= 0 && static_cast<size_t>(length) < size;
}
