// InstallArchive::open: the Windows-only part of the archive access, which finds the archive and its seal among the
// module's resources and hands their bytes to openBytes.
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
  // A module without a seal (a copy whose archive another writer replaced) is read as its archive says.
  // A seal that cannot be loaded is no seal it can read: it matches nothing.
  HRSRC sealResource = FindResourceA(module, MAKEINTRESOURCEA(IDR_ARCHIVE_SEAL), RT_ARCHIVE_TYPE);
  const ArchiveSeal seal = sealResource != nullptr ? ArchiveSeal::parse(LockResource(LoadResource(module, sealResource)),
                                                                       SizeofResource(module, sealResource))
                                                   : ArchiveSeal();
  return openBytes(bytes, size, sealResource != nullptr ? &seal : nullptr);
}
