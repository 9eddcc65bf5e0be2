// RegistryKey: holds one registry key opened through a Platform and closes it when it goes out of scope, so early
// returns leak nothing. Also the one reader of string values. Owned by the function that opened the key; used by
// one thread.
#pragma once

#include "shell/platform.h"

class RegistryKey {
 public:
  explicit RegistryKey(Platform& platform) : platform(platform) {}
  ~RegistryKey() { close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens `subKey` below `parent` with `access`; true when the key is open afterwards.
  bool open(HKEY parent, const char* subKey, REGSAM access);
  // Creates or opens `subKey` below `parent` (non-volatile, no class, default security).
  bool create(HKEY parent, const char* subKey, REGSAM access);
  void close();

  enum class Text { Found, Missing, TooLong };
  // String value `name` (null: the key's default value) into `out` (`room` bytes), terminated. At most `dataRoom`
  // bytes (at most `room`, the default) are taken from the registry; a longer value is TooLong, as is one stored
  // without a terminator that leaves no room for one. Missing also for a value that is not a string, and for a
  // key that is not open; `out` is then empty.
  Text readString(const char* name, char* out, DWORD room, DWORD dataRoom = 0) const;

  HKEY handle() const { return key; }
  // The Win32 status of the last open or create.
  LONG status() const { return lastStatus; }

 private:
  // Keeps `status` of an open or create; false (no key held) unless it is success.
  bool opened(LONG status);

  Platform& platform;
  HKEY key = nullptr;
  LONG lastStatus = ERROR_SUCCESS;
};
