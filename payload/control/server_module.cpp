/*
 * Counts outstanding locks atomically and finds the DLL's own path from the stored instance
 * handle.
 */
#include "payload/control/server_module.h"

HINSTANCE ServerModule::instance_ = nullptr;
volatile LONG ServerModule::locks_ = 0;

void ServerModule::lock() { InterlockedIncrement(&locks_); }

void ServerModule::unlock() { InterlockedDecrement(&locks_); }

// Exchanging 0 for 0 changes nothing, so this is an atomic read.
bool ServerModule::canUnload() { return InterlockedCompareExchange(&locks_, 0, 0) == 0; }

bool ServerModule::path(char* out, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  DWORD n = GetModuleFileNameA(instance_, out, static_cast<DWORD>(size));
  // A full buffer means the path was cut.
  return n != 0 && n < size;
}
