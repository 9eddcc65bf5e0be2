// HostFilePlatform: the files-and-folders part of a Platform on the host, for the fake platform of the host-built
// tests; the rest (registry, environment, programs, message boxes) is left to the class over it. Each Windows path
// is a real file through tests/support/host_paths.h, and the calls answer as the Win32 and C runtime ones do where
// the install logic can tell: a read-only file cannot be deleted or written, a folder does not open as a file nor
// go away through removeFile, and text written in mode "w" has its line ends written as "\r\n". No state of its
// own; one thread at a time.
#pragma once

#include "shell/platform.h"

class HostFilePlatform : public Platform {
 public:
  // Binary modes as they are; "w" and "a" as text (line ends written as "\r\n"). Text reading is not offered (null):
  // the install logic reads files as bytes only.
  FILE* openFile(const char* path, const char* mode) override;
  int closeFile(FILE* file) override;
  int removeFile(const char* path) override;
  bool createFolder(const char* path) override;
  // The pattern's name part may hold "*" and "?", matched without regard to the case of ASCII letters.
  void forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                   void* context) override;
  bool fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) override;
  DWORD currentFolder(DWORD room, char* folder) override;
  bool setCurrentFolder(const char* folder) override;
};
