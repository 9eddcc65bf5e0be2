// The handlers registered with atexit (the static destructors among them) of a shipped program or DLL, kept by the
// program itself: the shipped binaries start without the MinGW runtime's start-up code, whose table this replaces
// (shell/program_start.cpp, shell/library_start.cpp). Linked only into those binaries; used by the thread that
// starts and ends them.
#pragma once

// Runs the registered handlers, latest first, each once.
void runExitHandlers();
