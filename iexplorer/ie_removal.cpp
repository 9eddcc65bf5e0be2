// Removal of what an earlier installation of the control left behind.
#include <cstdio>
#include <cstring>

#include "iexplorer/ie_install_dialog.h"

namespace {

constexpr const char* kServerKey = "CLSID\\{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}\\InprocServer32";
constexpr const char* kModuleUsagePrefix = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\";
constexpr const char* kSharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";

const char* const kOldTrees[] = {
    "SOFTWARE\\Classes\\CLSID\\{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}",
    "SOFTWARE\\Classes\\Brannic.Torvix Player",
    "SOFTWARE\\Classes\\Brannic.Torvix Player.1",
    "SOFTWARE\\Classes\\TypeLib\\{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}",
    "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}",
};

// The registered server path, or an empty text when there is none (or it does not fit the buffer).
void readOldServerPath(char* out) {
  out[0] = '\0';
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = 0;
  DWORD size = IEInstallDialog::kPathSize;
  const LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = '\0';
    return;
  }
  // A value stored without its terminator must not run on past the bytes read.
  if (memchr(out, '\0', size) == nullptr) {
    if (size >= static_cast<DWORD>(IEInstallDialog::kPathSize)) {
      out[0] = '\0';
      return;
    }
    out[size] = '\0';
  }
}

bool fileOpensForReading(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// Appends `part` to the folder path and makes it the current directory; false when either can't be done.
bool enter(char* folder, const char* part) {
  return IEInstallDialog::formatPath(folder, "%s%s", folder, part) && SetCurrentDirectoryA(folder) != 0;
}

}  // namespace

bool IEInstallDialog::removePreviousInstall() {
  char oldServerPath[kPathSize];
  readOldServerPath(oldServerPath);
  if (oldServerPath[0] != '\0' && fileOpensForReading(oldServerPath)) {
    const char* const arguments[] = {"/u", "/s", "/c", oldServerPath};
    runAndWait(regsvr32Path, arguments, 4);
    removeOldRegistration(oldServerPath);
    // Usually a running browser still has the control loaded; the install must not go on over it.
    if (remove(oldServerPath) != 0) return false;
  }

  char windows[kPathSize];
  const UINT windowsLength = GetWindowsDirectoryA(windows, kPathSize);
  if (windowsLength == 0 || windowsLength >= static_cast<UINT>(kPathSize)) return true;
  char oldCopy[kPathSize];
  if (formatPath(oldCopy, "%s\\IETorv.dll", windows)) DeleteFileA(oldCopy);

  // The walk changes the current directory only when it can be given back afterwards.
  char remembered[kPathSize];
  const DWORD rememberedLength = GetCurrentDirectoryA(kPathSize, remembered);
  if (rememberedLength == 0 || rememberedLength >= static_cast<DWORD>(kPathSize)) return true;

  char folder[kPathSize];
  if (formatPath(folder, "%s", windows) && enter(folder, "\\Java") && enter(folder, "\\Classes") &&
      enter(folder, "\\com")) {
    deleteClassFiles(folder);
    if (enter(folder, "\\torvix")) deleteClassFiles(folder);
  }
  SetCurrentDirectoryA(remembered);
  return true;
}

void IEInstallDialog::removeOldRegistration(const char* oldServerPath) {
  for (const char* tree : kOldTrees) deleteKeyTree(HKEY_LOCAL_MACHINE, tree);

  // The ModuleUsage key is named by the whole path with forward slashes; a name that does not fit is not cut.
  char usageKey[kPathSize];
  if (formatPath(usageKey, "%s%s", kModuleUsagePrefix, oldServerPath)) {
    for (char* p = usageKey + strlen(kModuleUsagePrefix); *p != '\0'; ++p)
      if (*p == '\\') *p = '/';
    deleteKeyTree(HKEY_LOCAL_MACHINE, usageKey);
  }

  HKEY shared = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_ALL_ACCESS, &shared) != ERROR_SUCCESS) return;
  RegDeleteValueA(shared, oldServerPath);
  RegCloseKey(shared);
  RegFlushKey(HKEY_LOCAL_MACHINE);
}

LONG IEInstallDialog::deleteKeyTree(HKEY parent, const char* subKey) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExA(parent, subKey, 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) return status;
  char name[kPathSize];
  DWORD index = 0;
  // A deleted sub-key moves the later ones up, so the same index is read again; a failed one is stepped over.
  while (RegEnumKeyA(key, index, name, kPathSize) == ERROR_SUCCESS) {
    if (deleteKeyTree(key, name) != ERROR_SUCCESS) ++index;
  }
  RegCloseKey(key);
  return RegDeleteKeyA(parent, subKey);
}

void IEInstallDialog::deleteClassFiles(const char* folder) {
  char pattern[kPathSize];
  if (!formatPath(pattern, "%s\\*.class", folder)) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The bare name is relative to the current directory, which the caller has made this folder.
    DeleteFileA(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}
