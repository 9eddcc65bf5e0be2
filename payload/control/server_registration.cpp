#include "payload/control/server_registration.h"

#include <windows.h>

#include <cstring>

#include "payload/control/i_torvix_p.h"
#include "shell/platform.h"
#include "shell/registry_key.h"
#include "shell/text_format.h"

namespace {

struct Entry {
  const char* key;    // below HKEY_CLASSES_ROOT; "%s" stands for the class id text
  const char* name;   // value name, nullptr for the default value
  const char* value;  // nullptr: the server's path; kKeyOnly: the key is only created
};

const char kKeyOnly[] = "";

// Every key here must lie under one of the three roots unregisterServer deletes, or it would stay
// behind. InprocServer32 occurs twice, so creating a key must also succeed when it exists.
const Entry kEntries[] = {
    {"CLSID\\%s", nullptr, kTorvixPlayerName},
    {"CLSID\\%s\\InprocServer32", nullptr, nullptr},
    {"CLSID\\%s\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%s\\ProgID", nullptr, kTorvixPlayerProgId},
    {"CLSID\\%s\\VersionIndependentProgID", nullptr, kTorvixPlayerIndependentProgId},
    {"CLSID\\%s\\Programmable", nullptr, kKeyOnly},
    {"CLSID\\%s\\Version", nullptr, "1.0"},
    {"Brannic.Torvix Player", nullptr, kTorvixPlayerName},
    {"Brannic.Torvix Player\\CLSID", nullptr, kTorvixPlayerClsidText},
    {"Brannic.Torvix Player\\CurVer", nullptr, kTorvixPlayerProgId},
    {"Brannic.Torvix Player.1", nullptr, kTorvixPlayerName},
    {"Brannic.Torvix Player.1\\CLSID", nullptr, kTorvixPlayerClsidText},
};

bool formatKey(char* out, size_t size, const char* format) {
  return formatText(out, size, format, kTorvixPlayerClsidText) && out[0] != '\0';
}

bool writeEntry(const Entry& entry, const char* serverPath) {
  char keyName[MAX_PATH];
  if (!formatKey(keyName, sizeof keyName, entry.key)) return false;
  Platform& platform = Platform::machine();
  RegistryKey key(platform);
  if (!key.create(HKEY_CLASSES_ROOT, keyName, KEY_WRITE)) return false;
  // The marker is recognised by its address, so table entries must use kKeyOnly itself.
  if (entry.value == kKeyOnly) return true;  // a key that only marks a capability
  const char* value = entry.value != nullptr ? entry.value : serverPath;
  // REG_SZ data counts its terminator: "Apartment" gives 10 bytes.
  DWORD size = static_cast<DWORD>(std::strlen(value) + 1);
  return platform.setValue(key.handle(), entry.name, REG_SZ, reinterpret_cast<const BYTE*>(value), size) ==
         ERROR_SUCCESS;
}

// Deletes a key and everything below it, depth first (RegDeleteKey removes only keys without sub-keys).
bool deleteTree(HKEY parent, const char* name) {
  Platform& platform = Platform::machine();
  {
    RegistryKey key(platform);
    if (!key.open(parent, name, KEY_READ | KEY_WRITE)) return key.status() == ERROR_FILE_NOT_FOUND;
    char child[256];
    for (;;) {
      DWORD length = sizeof child;
      // Always the first sub-key: the one before was just deleted.
      LONG found = platform.enumKey(key.handle(), 0, child, &length);
      if (found == ERROR_NO_MORE_ITEMS) break;
      // Stopping on a failed delete matters: index 0 would return the same child for ever.
      if (found != ERROR_SUCCESS || !deleteTree(key.handle(), child)) return false;
    }
  }
  LONG deleted = platform.deleteKey(parent, name);
  return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool ServerRegistration::registerServer(const char* serverPath) {
  if (serverPath == nullptr || serverPath[0] == '\0') return false;
  for (const Entry& entry : kEntries) {
    if (!writeEntry(entry, serverPath)) {
      unregisterServer();
      return false;
    }
  }
  return true;
}

bool ServerRegistration::unregisterServer() {
  char classKey[MAX_PATH];
  if (!formatKey(classKey, sizeof classKey, "CLSID\\%s")) return false;
  bool ok = deleteTree(HKEY_CLASSES_ROOT, classKey);
  // The call stands before && so that it runs even after an earlier failure.
  ok = deleteTree(HKEY_CLASSES_ROOT, kTorvixPlayerIndependentProgId) && ok;
  ok = deleteTree(HKEY_CLASSES_ROOT, kTorvixPlayerProgId) && ok;
  return ok;
}
