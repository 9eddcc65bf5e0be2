// RegistryKey: holds one open registry key and closes it when it goes out of scope, so early returns leak nothing.
// Owned by the function that opened the key; used by one thread.
#pragma once

#include <windows.h>

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key != nullptr) RegCloseKey(key);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // RegOpenKeyExA of `subKey` below `parent` with `access`; true when the key is open afterwards.
  bool open(HKEY parent, const char* subKey, REGSAM access) {
    close();
    if (RegOpenKeyExA(parent, subKey, 0, access, &key) == ERROR_SUCCESS) return true;
    key = nullptr;
    return false;
  }
  // Creates or opens `subKey` below `parent` (non-volatile, no class, default security).
  bool create(HKEY parent, const char* subKey, REGSAM access) {
    close();
    if (RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      return true;
    }
    key = nullptr;
    return false;
  }
  void close() {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
  }

  HKEY handle() const { return key; }

 private:
  HKEY key = nullptr;
};
