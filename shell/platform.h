// Platform: everything the installers do to the machine goes through this one interface: the registry (the 32-bit
// view a 32-bit program sees), files and folders, starting a program and waiting for it, message boxes and the
// environment. The product uses Platform::machine() (Win32Platform); tests give the install logic a fake. The calls
// keep the Win32 shapes and results, so the logic reads as the Win32 code it replaces. Files are objects of the
// platform's own (PlatformFile); every path is absolute, and there is no current folder. An implementation may be
// used from any one thread at a time; machine() from any thread.
#pragma once

#include <cstddef>

#include "shell/win32_types.h"

// A file opened through a Platform. Belongs to whoever opened it until it is handed to Platform::closeFile, which
// ends it.
class PlatformFile {
 public:
  virtual ~PlatformFile() = default;
  // fwrite: the count of bytes written; fewer than `count` is a failed write (a full disk).
  virtual size_t write(const void* bytes, size_t count) = 0;
  // fread: false when reading failed; `*got` is the count read, 0 at the end of the file.
  virtual bool read(void* bytes, size_t room, size_t* got) = 0;
  // fclose: 0 when every byte written reached the file. Called once, by Platform::closeFile.
  virtual int close() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The Win32 one, shared by the whole program.
  static Platform& machine();

  // --- Registry: each call returns the Win32 status of the call of the same name -------------------------------
  virtual LONG openKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) = 0;
  // Creates or opens `subKey` (non-volatile, no class, default security).
  virtual LONG createKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) = 0;
  virtual LONG closeKey(HKEY key) = 0;
  virtual LONG queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) = 0;
  virtual LONG setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) = 0;
  virtual LONG deleteValue(HKEY key, const char* name) = 0;
  // Deletes `subKey`, which must have no sub-keys.
  virtual LONG deleteKey(HKEY parent, const char* subKey) = 0;
  // The name of sub-key `index` (RegEnumKeyExA: `*nameSize` is the room on entry, the length on success).
  virtual LONG enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) = 0;
  virtual LONG flushKey(HKEY key) = 0;

  // --- Files and folders ---------------------------------------------------------------------------------------
  // The C runtime's fopen with `mode` "wb" (create or truncate, bytes), "w" (the same as text: each "\n" written
  // goes out as "\r\n") or "rb" (read bytes); null when it cannot be opened.
  virtual PlatformFile* openFile(const char* path, const char* mode) = 0;
  // An existing file opened for reading bytes and shared with every other opener, readers, writers and deleters
  // alike (CreateFileA), so that a program holding it neither blocks this nor is blocked by it; null when it
  // cannot be opened.
  virtual PlatformFile* openSharedForReading(const char* path) = 0;
  // Ends `file` (gone afterwards whatever the result): 0 when every byte written reached the file (fclose).
  virtual int closeFile(PlatformFile* file) {
    const int status = file->close();
    delete file;
    return status;
  }
  // The C runtime's remove: 0 when the file is gone.
  virtual int removeFile(const char* path) = 0;
  // CreateDirectoryA and RemoveDirectoryA (only an empty folder goes).
  virtual bool createFolder(const char* path) = 0;
  virtual bool removeFolder(const char* path) = 0;
  // The names (no folder) of the files matching `pattern` ("folder\*.class"), one call of `found` each, in the
  // order the system lists them; `found` may delete the file it is given (by its folder and name).
  virtual void forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                           void* context) = 0;
  virtual bool fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) = 0;
  // Whether `path` names an existing folder.
  bool folderExists(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    return fileAttributes(path, &attributes) && (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // GetShortPathNameA.
  virtual DWORD shortPathName(const char* path, char* shortPath, DWORD room) = 0;

  // --- Environment ---------------------------------------------------------------------------------------------
  // GetEnvironmentVariableA, GetWindowsDirectoryA, GetSystemDirectoryA.
  virtual DWORD environment(const char* name, char* value, DWORD room) = 0;
  virtual UINT windowsFolder(char* folder, UINT room) = 0;
  virtual UINT systemFolder(char* folder, UINT room) = 0;

  // --- Programs and the user -----------------------------------------------------------------------------------
  // Starts `program` with command line `commandLine` (its own path first) and waits for its end; false when it
  // could not be started. The program path is the application name, so the command line cannot choose another.
  virtual bool runAndWait(const char* program, char* commandLine) = 0;
  // MessageBoxA.
  virtual int messageBox(HWND owner, const char* text, const char* caption, UINT style) = 0;
};
