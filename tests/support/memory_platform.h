// MemoryPlatform: the Platform the install logic's tests give it, a whole machine in memory: files and folders
// (below drive roots such as "C:", which always exist), the registry (HKEY_CLASSES_ROOT is a view of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes, as the machine's merged view is for keys written there), programs started
// (recorded, not run), message boxes (recorded and answered at once) and the environment and the Windows and system
// folders the test sets. Any of its changing calls can be made to fail (failCall), one call of a kind by its number
// in the run, as a machine that says no would. Needs no disk, display or Wine and shares nothing, so such tests run
// side by side in both builds. One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/platform.h"

class MemoryPlatform : public Platform {
 public:
  MemoryPlatform();
  ~MemoryPlatform() override;
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;

  LONG openKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override;
  LONG createKey(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override;
  LONG closeKey(HKEY key) override;
  LONG queryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) override;
  LONG setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) override;
  LONG deleteValue(HKEY key, const char* name) override;
  LONG deleteKey(HKEY parent, const char* subKey) override;
  LONG enumKey(HKEY key, DWORD index, char* name, DWORD* nameSize) override;
  LONG flushKey(HKEY key) override;

  // Modes "wb" and "w" (text: "\n" stored as "\r\n") create or truncate, "rb" reads; a folder, a read-only file
  // (for writing) and a file whose folder is missing do not open. An open file cannot be removed.
  PlatformFile* openFile(const char* path, const char* mode) override;
  PlatformFile* openSharedForReading(const char* path) override;
  int closeFile(PlatformFile* file) override;
  int removeFile(const char* path) override;
  bool createFolder(const char* path) override;
  bool removeFolder(const char* path) override;
  // "*" and "?" in the name part, ASCII case-insensitive; files and folders (as FindFirstFileA lists them, without
  // "." and ".."), in sorted order.
  void forEachFile(const char* pattern, void (*found)(Platform& platform, const char* name, void* context),
                   void* context) override;
  bool fileAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* attributes) override;
  // Every path is its own short form here.
  DWORD shortPathName(const char* path, char* shortPath, DWORD room) override;

  DWORD environment(const char* name, char* value, DWORD room) override;
  UINT windowsFolder(char* folder, UINT room) override;
  UINT systemFolder(char* folder, UINT room) override;

  bool runAndWait(const char* program, char* commandLine) override;
  // Answers IDYES to a yes/no question (yesNoAnswer), IDOK to anything else.
  int messageBox(HWND owner, const char* text, const char* caption, UINT style) override;

  // --- Faults -----------------------------------------------------------------------------------------------------
  // The calls that change the machine (or read a file), by kind.
  enum class Call {
    OpenFile,      // openFile and openSharedForReading
    WriteFile,     // PlatformFile::write
    CloseFile,     // closeFile (a file written through it then holds nothing)
    RemoveFile,    // removeFile
    CreateFolder,  // createFolder
    RemoveFolder,  // removeFolder
    OpenKey,       // openKey
    CreateKey,     // createKey
    SetValue,      // setValue
    DeleteKey,     // deleteKey
    DeleteValue,   // deleteValue
    StartProgram,  // runAndWait
  };
  static constexpr int kCallKinds = 12;
  static const char* callName(Call call);
  enum class Failure {
    Refused,    // the call fails as a whole (access denied, a program that does not start)
    ShortWrite, // a write stores half of its bytes and says so
    DiskFull,   // this write and every later one store nothing
  };
  // Makes call number `number` (from 1) of kind `call`, counted from now, fail as `how` says. One fault at a time.
  void failCall(Call call, int number, Failure how = Failure::Refused);
  void clearFault();
  // How many calls of `call` were made since the platform was made or the counts were last reset.
  int calls(Call call) const { return counts[static_cast<int>(call)]; }
  void resetCounts();
  // Whether the fault set by failCall struck.
  bool faultStruck() const { return struck; }

  // --- What the test sets ---------------------------------------------------------------------------------------
  std::map<std::string, std::string> variables;  // the environment
  std::string windows = "C:\\WINDOWS";
  std::string system = "C:\\WINDOWS\\system32";
  // Keys (full paths such as "HKLM\\Software\\X", any case) whose creation or opening fails with access denied.
  std::set<std::string> deniedKeys;
  int yesNoAnswer = IDYES;

  // Writes a value as the installers would find it; makes the key.
  void putString(const std::string& key, const char* name, const std::string& text);
  void putDword(const std::string& key, const char* name, DWORD value);
  // Makes every folder of `path`; false when a file is in the way.
  bool makeFolders(const std::string& path);
  // Writes a file (its folders made); false when a folder is in the way.
  bool putFile(const std::string& path, const std::string& bytes);
  bool setReadOnly(const std::string& path, bool readOnly);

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

  using Platform::folderExists;
  bool fileExists(const std::string& path) const;
  bool folderExists(const std::string& path) const;
  // The file's bytes; empty when there is no such file.
  std::string fileBytes(const std::string& path) const;
  // Every folder ("path\") and file (fileLine) there is, sorted; a picture to compare runs with.
  std::vector<std::string> files() const;
  // A file's line of that picture: its path, size and a hash of its bytes.
  static std::string fileLine(const std::string& path, const std::string& bytes);
  size_t openFiles() const { return openCount; }

 private:
  class MemoryFile;
  // Keeps the counts and the fault of the calls a test's own set-up makes.
  struct Quiet {
    explicit Quiet(MemoryPlatform& platform) : platform(platform), set(platform.faultSet) {
      std::copy(platform.counts, platform.counts + kCallKinds, counts);
      platform.faultSet = false;
    }
    ~Quiet() {
      std::copy(counts, counts + kCallKinds, platform.counts);
      platform.faultSet = set;
    }
    MemoryPlatform& platform;
    bool set;
    int counts[kCallKinds];
  };
  struct Value {
    DWORD type;
    std::string bytes;
  };
  struct Key {
    std::string path;                          // as first written
    std::map<std::string, std::string> names;  // lower-case value name -> name as written
    std::map<std::string, Value> values;       // by lower-case value name ("" for the default value)
  };
  struct Node {
    std::string path;  // as first written
    bool folder = false;
    bool readOnly = false;
    int openCount = 0;
    std::string bytes;
    FILETIME written = {0, 0};
  };
  // The full lower-case path of `subKey` below `parent`; false for an unknown handle.
  bool resolve(HKEY parent, const char* subKey, std::string* path, std::string* written) const;
  const Key* find(const std::string& path) const;
  bool denied(const std::string& path) const;
  HKEY newHandle(const std::string& path);

  // Counts the call; true when it is the one that fails.
  bool faulted(Call call);
  size_t write(const std::string& node, bool text, const void* bytes, size_t count);
  // The node of a path, null when there is none; the parent's folder state for a new one.
  Node* node(const std::string& path);
  const Node* node(const std::string& path) const;
  bool parentIsFolder(const std::string& path) const;

  std::map<std::string, Key> keys;  // by lower-case full path
  std::map<HKEY, std::string> handles;
  uintptr_t nextHandle = 0x1000;

  std::map<std::string, Node> nodes;  // by normal form (lower case, "\" only, no trailing or doubled "\")
  size_t openCount = 0;

  int counts[kCallKinds] = {};
  bool faultSet = false;
  Call faultCall = Call::OpenFile;
  int faultNumber = 0;
  Failure faultHow = Failure::Refused;
  bool struck = false;
  bool diskFull = false;
};
