/*
 * Lets one object hold several keys in turn: each open or create first releases the key already
 * held and records the Win32 status. readString works on whichever key is held and hands back
 * terminated text or an empty string.
 */
#include "shell/registry_key.h"

#include <cstring>

bool RegistryKey::open(HKEY parent, const char* subKey, REGSAM access) {
  close();
  return opened(platform.openKey(parent, subKey, access, &key));
}

bool RegistryKey::create(HKEY parent, const char* subKey, REGSAM access) {
  close();
  return opened(platform.createKey(parent, subKey, access, &key));
}

bool RegistryKey::opened(LONG status) {
  lastStatus = status;
  if (status == ERROR_SUCCESS) return true;
  // Null marks a failed attempt as no key, which close() and readString both test for.
  key = nullptr;
  return false;
}

void RegistryKey::close() {
  if (key != nullptr) platform.closeKey(key);
  key = nullptr;
}

RegistryKey::Text RegistryKey::readString(const char* name, char* out, DWORD room, DWORD dataRoom) const {
  out[0] = '\0';
  if (key == nullptr || room == 0) return Text::Missing;
  DWORD type = 0;
  DWORD size = dataRoom != 0 && dataRoom < room ? dataRoom : room;
  const LONG status = platform.queryValue(key, name, &type, reinterpret_cast<BYTE*>(out), &size);
  if (status == ERROR_MORE_DATA) {
    out[0] = '\0';
    return Text::TooLong;
  }
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = '\0';
    return Text::Missing;
  }
  // The registry does not promise a terminator inside the data: one stored without it must not run on past the
  // bytes read.
  if (memchr(out, '\0', size) == nullptr) {
    // size is now the count of bytes read: 5 unterminated bytes are TooLong in a 5-byte buffer,
    // while a 6-byte one gets its terminator at out[5].
    if (size >= room) {
      out[0] = '\0';
      return Text::TooLong;
    }
    out[size] = '\0';
  }
  return Text::Found;
}
