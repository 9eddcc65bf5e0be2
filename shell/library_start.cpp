// The start of the shipped DLLs (the plug-in and the control), in place of the MinGW runtime's start-up code, which
// brings what they do not use (thread-local storage callbacks, pseudo-relocations, about 8 KB). Loading runs the
// static constructors (libmingw32's __main, as that start-up does) before DllMain hears of it; unloading, or a
// DllMain that refuses the load, runs the handlers registered with atexit, the static destructors among them, after
// it. DllMain is the DLL's own, or libmingw32's, which accepts every notification.
#include <windows.h>

#include "shell/exit_handlers.h"

extern "C" void __main();

// The C library's atexit, in place of the runtime's: the program's own table.
extern "C" int atexit(void (*handler)()) { return registerExitHandler(handler); }
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The entry point the linker looks for in a DLL. Windows calls it with the stack aligned to 4 bytes only.
extern "C" __attribute__((force_align_arg_pointer)) BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason,
                                                                                  LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) __main();
  const BOOL accepted = DllMain(instance, reason, reserved);
  if (reason == DLL_PROCESS_DETACH || (reason == DLL_PROCESS_ATTACH && !accepted)) runExitHandlers();
  return accepted;
}
