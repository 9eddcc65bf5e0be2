/*
 * Forwards requests for the registry, files, folders, the environment, processes and message boxes
 * to the ANSI Win32 calls or the C runtime, filling in the arguments that callers do not choose.
 * Callers reach the shared instance through Platform::machine(). Registry methods return the Win32
 * status code itself, while several file and folder methods reduce the outcome to a bool. Keys and
 * files opened here belong to the caller, who ends them with closeKey and closeFile.
 */
#include "shell/win32_platform.h"

#include <cstring>

#include "shell/find_handle.h"

namespace {
// Holds no state, so it is initialised before any code runs; a function-local static would need a thread-safe guard,
// and with it the exception runtime, in a program built without exceptions.
Win32Platform machinePlatform;
}  // namespace

Platform& Platform::machine() { return machinePlatform; }

LONG Win32Platform::openKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(parent, subKey, 0, access, key);
}

// Opens the key if it exists already; the disposition is not requested, so the caller cannot tell
// the two cases apart.
LONG Win32Platform::createKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) {
  return RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}

LONG Win32Platform::closeKey(HKEY key) { return RegCloseKey(key); }

// `size` is the room in bytes on entry and the data's size on return. A stored string may lack its
// terminating null, so callers must not count on one.
LONG Win32Platform::queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  return RegQueryValueExA(key, name, nullptr, type, data, size);
}

LONG Win32Platform::setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExA(key, name, 0, type, data, size);
}

LONG Win32Platform::deleteValue(HKEY key, const char* name) { return RegDeleteValueA(key, name); }

// Fails for a key that still has subkeys, so a tree must be deleted from the leaves up.
LONG Win32Platform::deleteKey(HKEY parent, const char* subKey) { return RegDeleteKeyA(parent, subKey); }

LONG Win32Platform::enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) {
  return RegEnumKeyExA(key, index, name, nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG Win32Platform::flushKey(HKEY key) { return RegFlushKey(key); }

FILE* Win32Platform::openFile(const char* path, const char* mode) { return fopen(path, mode); }

int Win32Platform::closeFile(FILE* file) { return fclose(file); }

int Win32Platform::removeFile(const char* path) { return remove(path); }

bool Win32Platform::createFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

void Win32Platform::forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                                void* context) {
  WIN32_FIND_DATAA entry;
  FindHandle search(FindFirstFileA(pattern, &entry));
  // No match and a failed search look the same to the caller: `found` is not called.
  if (!search.valid()) return;
  do {
    // The name has no folder part and lives in `entry`, which the next step overwrites, so a
    // callback must copy what it keeps. Folders that match are passed too, including "." and ".."
    // for a pattern such as "*".
    found(*this, entry.cFileName, context);
  } while (FindNextFileA(search.handle(), &entry));
}

bool Win32Platform::fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) {
  return GetFileAttributesExA(path, GetFileExInfoStandard, attributes) != 0;
}

DWORD Win32Platform::shortPathName(const char* path, char* shortPath, DWORD room) {
  return GetShortPathNameA(path, shortPath, room);
}

DWORD Win32Platform::currentFolder(DWORD room, char* folder) { return GetCurrentDirectoryA(room, folder); }

bool Win32Platform::setCurrentFolder(const char* folder) { return SetCurrentDirectoryA(folder) != 0; }

DWORD Win32Platform::environment(const char* name, char* value, DWORD room) {
  return GetEnvironmentVariableA(name, value, room);
}

UINT Win32Platform::windowsFolder(char* folder, UINT room) { return GetWindowsDirectoryA(folder, room); }

UINT Win32Platform::systemFolder(char* folder, UINT room) { return GetSystemDirectoryA(folder, room); }

bool Win32Platform::runAndWait(const char* program, char* commandLine) {
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof process);
  if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // Blocks the calling thread without dispatching messages, so its windows do not repaint until
  // the program ends.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // True means the program was started and waited for; its exit code is not read.
  return true;
}

int Win32Platform::messageBox(HWND owner, const char* text, const char* caption, UINT style) {
  return MessageBoxA(owner, text, caption, style);
}
