// Win32Platform: the Platform of the product, each call the Win32 or C runtime call of the same shape (files through
// the C runtime's buffered streams, so text mode and short writes are the runtime's own). No state of its own; one instance serves the whole program (Platform::machine()).
#pragma once

#include "shell/platform.h"

class Win32Platform : public Platform {
 public:
  LONG openKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override;
  LONG createKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override;
  LONG closeKey(HKEY key) override;
  LONG queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) override;
  LONG setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) override;
  LONG deleteValue(HKEY key, const char* name) override;
  LONG deleteKey(HKEY parent, const char* subKey) override;
  LONG enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) override;
  LONG flushKey(HKEY key) override;

  PlatformFile* openFile(const char* path, const char* mode) override;
  PlatformFile* openSharedForReading(const char* path) override;
  int removeFile(const char* path) override;
  bool createFolder(const char* path) override;
  bool removeFolder(const char* path) override;
  void forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                   void* context) override;
  bool fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) override;
  DWORD shortPathName(const char* path, char* shortPath, DWORD room) override;

  DWORD environment(const char* name, char* value, DWORD room) override;
  UINT windowsFolder(char* folder, UINT room) override;
  UINT systemFolder(char* folder, UINT room) override;

  // `commandLine` must be writable, since process creation may modify it; false means the program
  // could not be started.
  bool runAndWait(const char* program, char* commandLine) override;
  int messageBox(HWND owner, const char* text, const char* caption, UINT style) override;
};
