#include "shell/path_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

bool formatPath(char* out, const char* format, ...) {
  // Formatting may read `out` itself, so it goes through a copy.
  char text[MAX_PATH];
  va_list list;
  va_start(list, format);
  const int length = vsnprintf(text, sizeof text, format, list);
  va_end(list);
  if (length < 0 || length >= MAX_PATH) return false;
  memcpy(out, text, static_cast<size_t>(length) + 1);
  return true;
}
