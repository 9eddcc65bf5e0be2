// The handlers registered with atexit (the static destructors among them) of a shipped program or DLL, kept by the
// program itself: the shipped binaries start without the MinGW runtime's start-up code, whose table this replaces
// (shell/program_start.cpp, shell/library_start.cpp). Linked only into those binaries; used by the thread that
// starts and ends them.
#pragma once

// Registers `handler` to run at the end: 0, or non-zero when the table is full (the handler then never runs). The
// binaries' atexit (shell/program_start.cpp, shell/library_start.cpp).
int registerExitHandler(void (*handler)());
// Runs the registered handlers, latest first, each once; one registered while they run runs next.
void runExitHandlers();
