// FakePlatform: the Platform the install logic's tests give it. The registry is in memory (HKEY_CLASSES_ROOT is a
// view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes, as the machine's merged view is for keys written there), programs
// started are recorded instead of run, message boxes are recorded and answered with OK at once, and the
// environment and the Windows and system folders are what the test sets. Files and folders are real, so each test
// keeps its files below a folder of its own: on Windows the paths themselves (Win32Platform's calls), on the host
// the drive folders of tests/support/host_paths.h (HostFilePlatform). Needs no display and shares nothing with
// other processes, so such tests run side by side. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/platform.h"

#ifdef _WIN32
#include "shell/win32_platform.h"
using RealFilePlatform = Win32Platform;
#else
#include "tests/support/host_file_platform.h"
using RealFilePlatform = HostFilePlatform;
#endif

class FakePlatform : public RealFilePlatform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  LONG openKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override;
  LONG createKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override;
  LONG closeKey(HKEY key) override;
  LONG queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) override;
  LONG setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) override;
  LONG deleteValue(HKEY key, const char* name) override;
  LONG deleteKey(HKEY parent, const char* subKey) override;
  LONG enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) override;
  LONG flushKey(HKEY key) override;

  DWORD environment(const char* name, char* value, DWORD room) override;
  UINT windowsFolder(char* folder, UINT room) override;
  UINT systemFolder(char* folder, UINT room) override;
  DWORD shortPathName(const char* path, char* shortPath, DWORD room) override;

  bool runAndWait(const char* program, char* commandLine) override;
  int messageBox(HWND owner, const char* text, const char* caption, UINT style) override;

  // --- What the test sets ---------------------------------------------------------------------------------------
  std::map<std::string, std::string> variables;  // the environment
  std::string windows = "C:\\WINDOWS";
  std::string system = "C:\\WINDOWS\\system32";
  // Keys (full paths such as "HKLM\\Software\\X", any case) whose creation or opening fails with access denied.
  std::set<std::string> deniedKeys;

  // Writes a value as the installers would find it; makes the key.
  void putString(const std::string& key, const char* name, const std::string& text);
  void putDword(const std::string& key, const char* name, DWORD value);

  // --- What the logic did ---------------------------------------------------------------------------------------
  struct Box {
    std::string text;
    std::string caption;
    UINT style;
  };
  std::vector<Box> boxes;
  struct Run {
    std::string program;
    std::string commandLine;
  };
  std::vector<Run> runs;
  // Whether recorded programs count as started.
  bool programsStart = true;

  bool keyExists(const std::string& key) const;
  // A REG_SZ value without its terminator; false when missing or of another type.
  bool readString(const std::string& key, const char* name, std::string* text) const;
  bool readDword(const std::string& key, const char* name, DWORD* value) const;
  // Every key (full path, as first written) at and below `key`, sorted by its lower-case path.
  std::vector<std::string> keysBelow(const std::string& key) const;
  // Every "key|name|type|data" line of the whole registry, sorted; a picture to compare runs with.
  std::vector<std::string> snapshot() const;
  size_t openKeys() const { return handles.size(); }

 private:
  struct Value {
    DWORD type;
    std::string bytes;
  };
  struct Key {
    std::string path;                          // as first written
    std::map<std::string, std::string> names;  // lower-case value name -> name as written
    std::map<std::string, Value> values;       // by lower-case value name ("" for the default value)
  };
  // The full lower-case path of `subKey` below `parent`; false for an unknown handle.
  bool resolve(HKEY parent, const char* subKey, std::string* path, std::string* written) const;
  const Key* find(const std::string& path) const;
  bool denied(const std::string& path) const;
  HKEY newHandle(const std::string& path);

  std::map<std::string, Key> keys;  // by lower-case full path
  std::map<HKEY, std::string> handles;
  uintptr_t nextHandle = 0x1000;
};
