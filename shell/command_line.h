// Starting a program with arguments and waiting for it, through the Platform.
#pragma once

#include "shell/platform.h"

// Runs `program` with argument 0 the program itself and then `args`, each reaching it as one argument (quoted by
// the CommandLineToArgvW rules, which the C runtime shares), and waits for its exit. False when it could not be
// started or the command line does not fit (its exit status is not looked at).
bool runAndWait(Platform& platform, const char* program, const char* const* args, int count);
