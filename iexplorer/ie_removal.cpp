#include "iexplorer/ie_removal.h"

#include "iexplorer/ie_names.h"
#include "iexplorer/ie_registration.h"
#include "shell/command_line.h"
#include "shell/path_text.h"
#include "shell/registry_key.h"

namespace {

constexpr const char* kServerKey = "CLSID\\" TORVIX_CLSID "\\InprocServer32";

const char* const kOldTrees[] = {
    "SOFTWARE\\Classes\\CLSID\\" TORVIX_CLSID,
    "SOFTWARE\\Classes\\" TORVIX_INDEPENDENT_PROGID,
    "SOFTWARE\\Classes\\" TORVIX_PROGID,
    "SOFTWARE\\Classes\\TypeLib\\" TORVIX_TYPELIB,
    "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\" TORVIX_CLSID,
};

void deleteFound(Platform& platform, const char* name, void* context) {
  const char* folder = static_cast<const char*>(context);
  char path[kPathRoom];
  if (formatPath(path, "%s\\%s", folder, name)) platform.removeFile(path);
}

}  // namespace

IERemoval::IERemoval(Platform& platform, const char* regsvr32Path) : platform(platform), regsvr32Path(regsvr32Path) {}

void IERemoval::readOldServerPath(char* out) {
  RegistryKey key(platform);
  out[0] = '\0';
  if (!key.open(HKEY_CLASSES_ROOT, kServerKey, KEY_READ)) return;
  key.readString(nullptr, out, kPathRoom);
}

bool IERemoval::fileOpensForReading(const char* path) {
  PlatformFile* file = platform.openFile(path, "rb");
  if (file == nullptr) return false;
  platform.closeFile(file);
  return true;
}

bool IERemoval::enter(char* folder, const char* part) {
  return formatPath(folder, "%s%s", folder, part) && platform.folderExists(folder);
}

bool IERemoval::removePreviousInstall() {
  char oldServerPath[kPathRoom];
  readOldServerPath(oldServerPath);
  if (oldServerPath[0] != '\0' && fileOpensForReading(oldServerPath)) {
    const char* const arguments[] = {"/u", "/s", "/c", oldServerPath};
    runAndWait(platform, regsvr32Path, arguments, 4);
    removeOldRegistration(oldServerPath);
    // Usually a running browser still has the control loaded; the install must not go on over it.
    if (platform.removeFile(oldServerPath) != 0) return false;
  }

  char windows[kPathRoom];
  const UINT windowsLength = platform.windowsFolder(windows, kPathRoom);
  if (windowsLength == 0 || windowsLength >= static_cast<UINT>(kPathRoom)) return true;
  char oldCopy[kPathRoom];
  if (formatPath(oldCopy, "%s\\IETorv.dll", windows)) platform.removeFile(oldCopy);

  char folder[kPathRoom];
  if (formatPath(folder, "%s", windows) && enter(folder, "\\Java") && enter(folder, "\\Classes") &&
      enter(folder, "\\com")) {
    deleteClassFiles(folder);
    if (enter(folder, "\\torvix")) deleteClassFiles(folder);
  }
  return true;
}

void IERemoval::removeOldRegistration(const char* oldServerPath) {
  for (const char* tree : kOldTrees) deleteKeyTree(HKEY_LOCAL_MACHINE, tree);

  // A name that does not fit is not cut.
  char usageKey[kPathRoom];
  if (IERegistration::moduleUsageKey(oldServerPath, usageKey)) deleteKeyTree(HKEY_LOCAL_MACHINE, usageKey);

  RegistryKey shared(platform);
  if (!shared.open(HKEY_LOCAL_MACHINE, kSharedDllsKey, KEY_ALL_ACCESS)) return;
  platform.deleteValue(shared.handle(), oldServerPath);
  shared.close();
  platform.flushKey(HKEY_LOCAL_MACHINE);
}

LONG IERemoval::deleteKeyTree(HKEY parent, const char* subKey) {
  {
    RegistryKey key(platform);
    if (!key.open(parent, subKey, KEY_ALL_ACCESS)) return key.status();
    char name[kPathRoom];
    DWORD index = 0;
    // A deleted sub-key moves the later ones up, so the same index is read again; a failed one is stepped over.
    for (;;) {
      DWORD nameSize = kPathRoom;
      if (platform.enumKey(key.handle(), index, name, &nameSize) != ERROR_SUCCESS) break;
      if (deleteKeyTree(key.handle(), name) != ERROR_SUCCESS) ++index;
    }
  }
  return platform.deleteKey(parent, subKey);
}

void IERemoval::deleteClassFiles(const char* folder) {
  char pattern[kPathRoom];
  if (!formatPath(pattern, "%s\\*.class", folder)) return;
  platform.forEachFile(pattern, deleteFound, const_cast<char*>(folder));
}
