// Writes and removes the Torvix Player's class registration (class id, ProgIDs, in-process server path) under
// HKEY_CLASSES_ROOT. Stateless; called by DllRegisterServer and DllUnregisterServer, one caller at a time.
#pragma once

class ServerRegistration {
 public:
  // Registers the class with serverPath as its in-process server. On failure what was written is removed again.
  static bool registerServer(const char* serverPath);

  // Removes the class key with everything below it and both ProgID keys; true when none of them is left.
  static bool unregisterServer();
};
