// Platform: everything the installers do to the machine goes through this one interface: the registry (the 32-bit
// view a 32-bit program sees), files and folders, starting a program and waiting for it, message boxes and the
// environment. The product uses Platform::machine() (Win32Platform); tests give the install logic a fake. The calls
// keep the Win32 shapes and results, so the logic reads as the Win32 code it replaces. An implementation may be
// used from any one thread at a time; machine() from any thread.
#pragma once

#include <cstdio>

#include "shell/win32_types.h"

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
  // The C runtime's fopen, fclose and remove.
  virtual FILE* openFile(const char* path, const char* mode) = 0;
  virtual int closeFile(FILE* file) = 0;
  virtual int removeFile(const char* path) = 0;
  virtual bool createFolder(const char* path) = 0;
  // The names (no folder) of the files matching `pattern` ("folder\*.class"), one call of `found` each, in the
  // order the system lists them; `found` may delete the file it is given.
  virtual void forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                           void* context) = 0;
  virtual bool fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) = 0;
  // GetShortPathNameA.
  virtual DWORD shortPathName(const char* path, char* shortPath, DWORD room) = 0;
  // GetCurrentDirectoryA / SetCurrentDirectoryA.
  virtual DWORD currentFolder(DWORD room, char* folder) = 0;
  virtual bool setCurrentFolder(const char* folder) = 0;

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
