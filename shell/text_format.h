// Text formatting into fixed buffers for the programs that ship. On Windows it is the system C runtime's own
// formatter (msvcrt.dll, present on every Windows), not the compiler runtime's, which would bring floating-point
// formatting that nothing here uses; formats keep to what both read (%s, %c, %d, %u, %x and their widths).
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into `out` (`size` bytes, at least 1). True when the whole text fit; otherwise `out` holds as much of it
// as fits, always terminated, and the result is false.
bool formatText(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool formatTextList(char* out, size_t size, const char* format, va_list arguments);
