// The parsed uninstall script: the files the Netscape installer placed and the folders it created, in script order.
// Owned by whoever parsed it (the uninstaller's WinMain); read-only after parsing. One thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class UninstallScript {
 public:
  enum class Kind { File, Folder };

  struct Entry {
    Kind kind;
    std::string path;  // absolute, without the leading "*" of a folder line
  };

  // Splits script text into lines (CR LF or LF). A plain line names a placed file, a line starting with "*" a created
  // folder. Only what the installer can have written is kept: a drive path ("C:\...") whose last part is
  // "NPTorvixP.dll" (files) or "Torvix" (folders), every part a plain name (no "." or "..", wildcards, stream names,
  // device names or trailing dots); network and device paths and every other non-empty line are skipped and counted.
  static UninstallScript parse(const char* text, size_t size);

  // Reads and parses the script at path; false when it cannot be read.
  bool load(const char* path);

  const std::vector<Entry>& entries() const { return entries_; }
  size_t skippedLines() const { return skipped_; }

 private:
  void addLine(const std::string& line);

  std::vector<Entry> entries_;
  size_t skipped_ = 0;
};
