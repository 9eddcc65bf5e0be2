// The file helpers that read and write through the C runtime, the same on Windows and on the host.
#include "tests/support/test_files.h"

#include <cstdio>

#ifndef _WIN32
#include "tests/support/host_paths.h"
#endif

namespace wintest {

std::string onDisk(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  return hostpaths::hostPath(path.c_str());
#endif
}

// If the file cannot be opened, the caller's string keeps its old contents; after a read error it
// holds the part read so far.
bool readFile(const std::string& path, std::string* bytes) {
  FILE* file = std::fopen(onDisk(path).c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char block[8192];
  size_t count;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes->append(block, count);
  const bool complete = std::ferror(file) == 0;
  std::fclose(file);
  return complete;
}

// A file that cannot be opened gives the same empty string as an empty file; use readFile to tell
// them apart.
std::string fileBytes(const std::string& path) {
  std::string bytes;
  readFile(path, &bytes);
  return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(onDisk(path).c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close comes first in the condition so that it happens even after a short write, and its
  // result counts because buffered bytes may reach the disk only then.
  return std::fclose(file) == 0 && written;
}

}  // namespace wintest
