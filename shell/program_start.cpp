// The start of the shipped executables (the setup program and the uninstaller), in place of the MinGW runtime's
// start-up code, which brings what they do not use: thread-local storage callbacks, pseudo-relocations, argv,
// an exception filter of its own, some 27 imports and about 8 KB. The static constructors run (libmingw32's
// __main, which the runtime's start-up calls too), WinMain is given what that start-up would give it, and its result
// ends the process through the C library's exit once the handlers registered with atexit, the static destructors
// among them, have run.
#include <windows.h>

#include <cstdlib>

#include "shell/command_tail.h"
#include "shell/exit_handlers.h"

extern "C" void __main();

// The C library's atexit, in place of the runtime's: the program's own table.
extern "C" int atexit(void (*handler)()) { return registerExitHandler(handler); }

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// The entry point the linker looks for in a GUI program. Windows calls it with the stack aligned to 4 bytes only.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void WinMainCRTStartup() {
  __main();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  const int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  const int status =
      WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<char*>(commandTail(GetCommandLineA())), showCommand);
  runExitHandlers();
  std::exit(status);
}
