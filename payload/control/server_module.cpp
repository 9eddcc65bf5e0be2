#include "payload/control/server_module.h"

HINSTANCE ServerModule::instance = nullptr;
volatile LONG ServerModule::locks = 0;

void ServerModule::lock() { InterlockedIncrement(&locks); }

void ServerModule::unlock() { InterlockedDecrement(&locks); }

bool ServerModule::canUnload() { return InterlockedCompareExchange(&locks, 0, 0) == 0; }

bool ServerModule::path(char* out, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  DWORD n = GetModuleFileNameA(instance, out, static_cast<DWORD>(size));
  // A full buffer means the path was cut.
  return n != 0 && n < size;
}
