// Process-wide state of the control's server DLL: its module handle and the count of live objects and server locks
// that decides DllCanUnloadNow. The count is updated atomically from any thread.
#pragma once

#include <windows.h>

#include <cstddef>

class ServerModule {
 public:
  static void setInstance(HINSTANCE module) { instance = module; }

  static void lock();
  static void unlock();
  // True when no object, class factory reference or server lock is outstanding.
  static bool canUnload();

  // Full path of this DLL into out; false when it does not fit.
  static bool path(char* out, size_t size);

 private:
  static HINSTANCE instance;
  static volatile LONG locks;
};
