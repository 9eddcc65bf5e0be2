// InstallArchive::open: the Windows-only part of the archive access, which finds the archive among the module's
// resources and hands its bytes to openBytes.
#include "shell/install_archive.h"

#include <windows.h>

#include "resources/resource.h"

bool InstallArchive::open(HMODULE module) {
  if (module == nullptr) module = GetModuleHandleA(nullptr);
  const void* bytes = nullptr;
  int32_t size = 0;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(IDR_ARCHIVE), RT_ARCHIVE_TYPE);
  if (resource != nullptr) {
    HGLOBAL loaded = LoadResource(module, resource);
    const DWORD length = SizeofResource(module, resource);
    if (loaded != nullptr && length <= 0x7fffffffu) {
      bytes = LockResource(loaded);
      size = bytes != nullptr ? static_cast<int32_t>(length) : 0;
    }
  }
  return openBytes(bytes, size);
}
