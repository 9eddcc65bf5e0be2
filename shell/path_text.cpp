#include "shell/path_text.h"

#include <cstdarg>
#include <cstring>

#include "shell/text_format.h"

bool formatPath(char* out, const char* format, ...) {
  // Formatting may read `out` itself, so it goes through a copy.
  char text[MAX_PATH];
  va_list list;
  va_start(list, format);
  const bool fits = formatTextList(text, sizeof text, format, list);
  va_end(list);
  if (!fits) return false;
  memcpy(out, text, strlen(text) + 1);
  return true;
}
