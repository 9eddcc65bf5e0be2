// Path texts of the installers, composed into MAX_PATH buffers and never cut short.
#pragma once

#include "shell/win32_types.h"

// Formats into `out` (MAX_PATH bytes; may be one of the arguments, "%s\\x" on its own contents). False, `out`
// unchanged, when the text does not fit.
bool formatPath(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
