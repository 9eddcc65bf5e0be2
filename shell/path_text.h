// Path texts of the installers and the uninstaller, composed into buffers of kPathRoom bytes and never cut short.
#pragma once

#include "shell/win32_types.h"

// Room of every path and registry key name buffer, terminator included: the platform's path limit.
constexpr int kPathRoom = MAX_PATH;

// Formats into `out` (kPathRoom bytes; may be one of the arguments, "%s\\x" on its own contents). False, `out`
// unchanged, when the text does not fit.
bool formatPath(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
