/*
 * Carries registry, file, process and message box requests to Windows through the ANSI calls.
 * Registry requests hand back the status code itself, while opening a file or handling a folder
 * reduces the outcome to null or a bool. The two openers wrap a stream or a handle in a
 * PlatformFile, and close() is what releases it: neither wrapper has a destructor that does.
 */
#include "shell/win32_platform.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "shell/find_handle.h"

namespace {

// A file of the C runtime's buffered streams.
class RuntimeFile : public PlatformFile {
 public:
  explicit RuntimeFile(FILE* stream) : stream(stream) {}
  // The item size is 1, so the result is a byte count. A full count may still sit in the stream's
  // buffer, so a full disk may show only in the result of close().
  size_t write(const void* bytes, size_t count) override { return fwrite(bytes, 1, count, stream); }
  bool read(void* bytes, size_t room, size_t* got) override {
    *got = fread(bytes, 1, room, stream);
    // End of file is not an error: a short or zero count with true means the data ran out.
    return ferror(stream) == 0;
  }
  int close() override { return fclose(stream); }

 private:
  FILE* stream;
};

// A file read through a handle of its own, for the sharing the runtime's streams do not offer.
class SharedFile : public PlatformFile {
 public:
  explicit SharedFile(HANDLE handle) : handle(handle) {}
  size_t write(const void*, size_t) override { return 0; }
  bool read(void* bytes, size_t room, size_t* got) override {
    DWORD count = 0;
    // ReadFile takes a 32-bit count. Casting a 64-bit room of 0x100000000 would ask for 0 bytes
    // and look like the end of the file; the cap asks for 0x10000000 instead, so a short count
    // here does not by itself mean the end.
    const DWORD ask = room > 0x10000000u ? 0x10000000u : static_cast<DWORD>(room);
    const bool ok = ReadFile(handle, bytes, ask, &count, nullptr) != 0;
    *got = ok ? count : 0;
    return ok;
  }
  int close() override { return CloseHandle(handle) ? 0 : EOF; }

 private:
  HANDLE handle;
};

// Holds no state, so it is initialised before any code runs; a function-local static would need a thread-safe guard,
// and with it the exception runtime, in a program built without exceptions.
Win32Platform machinePlatform;
}  // namespace

Platform& Platform::machine() { return machinePlatform; }

LONG Win32Platform::openKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(parent, subKey, 0, access, key);
}

LONG Win32Platform::createKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) {
  return RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}

LONG Win32Platform::closeKey(HKEY key) { return RegCloseKey(key); }

LONG Win32Platform::queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
  return RegQueryValueExA(key, name, nullptr, type, data, size);
}

LONG Win32Platform::setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExA(key, name, 0, type, data, size);
}

LONG Win32Platform::deleteValue(HKEY key, const char* name) { return RegDeleteValueA(key, name); }

LONG Win32Platform::deleteKey(HKEY parent, const char* subKey) { return RegDeleteKeyA(parent, subKey); }

// nameSize holds the room including the terminator on entry and the length without it on return,
// so it must be set again before each call.
LONG Win32Platform::enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) {
  return RegEnumKeyExA(key, index, name, nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG Win32Platform::flushKey(HKEY key) { return RegFlushKey(key); }

PlatformFile* Win32Platform::openFile(const char* path, const char* mode) {
  FILE* stream = fopen(path, mode);
  if (stream == nullptr) return nullptr;
  PlatformFile* file = new (std::nothrow) RuntimeFile(stream);
  if (file == nullptr) fclose(stream);
  return file;
}

PlatformFile* Win32Platform::openSharedForReading(const char* path) {
  // Sharing all three accesses lets this open succeed while another program has the file open for
  // writing, provided that program shares reading.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  PlatformFile* file = new (std::nothrow) SharedFile(handle);
  if (file == nullptr) CloseHandle(handle);
  return file;
}

int Win32Platform::removeFile(const char* path) { return remove(path); }

bool Win32Platform::createFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool Win32Platform::removeFolder(const char* path) { return RemoveDirectoryA(path) != 0; }

// The name passed to found has no folder and lies in entry, which the next step overwrites, so a
// callback that keeps it must copy it. Subfolders matching the pattern are reported too.
void Win32Platform::forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                                void* context) {
  WIN32_FIND_DATAA entry;
  FindHandle search(FindFirstFileA(pattern, &entry));
  if (!search.valid()) return;
  do {
    found(*this, entry.cFileName, context);
  } while (FindNextFileA(search.handle(), &entry));
}

bool Win32Platform::fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) {
  return GetFileAttributesExA(path, GetFileExInfoStandard, attributes) != 0;
}

// Returns the length without the terminator when the path fits, the needed size with it when room
// is too small, and 0 on failure.
DWORD Win32Platform::shortPathName(const char* path, char* shortPath, DWORD room) {
  return GetShortPathNameA(path, shortPath, room);
}

DWORD Win32Platform::environment(const char* name, char* value, DWORD room) {
  return GetEnvironmentVariableA(name, value, room);
}

UINT Win32Platform::windowsFolder(char* folder, UINT room) { return GetWindowsDirectoryA(folder, room); }

UINT Win32Platform::systemFolder(char* folder, UINT room) { return GetSystemDirectoryA(folder, room); }

// True means the program started and ended; its exit code is not looked at. The calling thread
// dispatches no messages while it waits.
bool Win32Platform::runAndWait(const char* program, char* commandLine) {
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  memset(&process, 0, sizeof process);
  if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

int Win32Platform::messageBox(HWND owner, const char* text, const char* caption, UINT style) {
  return MessageBoxA(owner, text, caption, style);
}
