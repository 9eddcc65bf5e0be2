// The parsed uninstall script: the files the Netscape installer placed and the folders it created, in script order.
// Owned by whoever parsed it (the uninstaller's WinMain); read-only after parsing. One thread.
#pragma once

#include <cstddef>

#include "shell/path_text.h"

class Platform;

class UninstallScript {
 public:
  enum class Kind { File, Folder };

  struct Entry {
    Kind kind;
    char path[kPathRoom];  // absolute, without the leading "*" of a folder line
  };

  // The entries in script order.
  class Entries {
   public:
    Entries(const Entry* first, size_t count) : first(first), count(count) {}
    size_t size() const { return count; }
    const Entry& operator[](size_t index) const { return first[index]; }
    const Entry* begin() const { return first; }
    const Entry* end() const { return first + count; }

   private:
    const Entry* first;
    size_t count;
  };

  UninstallScript() = default;
  UninstallScript(UninstallScript&& other) noexcept;
  UninstallScript& operator=(UninstallScript&& other) noexcept;
  UninstallScript(const UninstallScript&) = delete;
  UninstallScript& operator=(const UninstallScript&) = delete;
  ~UninstallScript();

  // Splits script text into lines (CR LF or LF) of the shapes of netscape/uninstall_script_format.h. A plain line
  // names a placed file, a line starting with "*" a created folder. Only what the installer can have written is kept: a drive path ("C:\...") whose last part is
  // "NPTorvixP.dll" (files) or "Torvix" (folders), every part a plain name (no "." or "..", wildcards, stream names,
  // device names or trailing dots); network and device paths and every other non-empty line are skipped and counted.
  // When memory runs out the script is incomplete (complete() is false).
  static UninstallScript parse(const char* text, size_t size);

  // Reads and parses the script at path; false when it cannot be read whole or memory runs out.
  bool load(Platform& platform, const char* path);

  Entries entries() const { return Entries(list, count); }
  size_t skippedLines() const { return skipped; }
  bool complete() const { return !outOfMemory; }

 private:
  void addLine(const char* line, size_t length);

  Entry* list = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  size_t skipped = 0;
  bool outOfMemory = false;
};
