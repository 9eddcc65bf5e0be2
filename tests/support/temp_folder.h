// The work folder of a host test: a fresh folder below /tmp, and its removal with everything in it when the test
// ends. POSIX (the host tools' tests); one test at a time uses a folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// Makes "/tmp/<prefix>.XXXXXX" with a fresh name; its path, or "" when it could not be made.
inline std::string makeTempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// Removes `path` with everything below it, folders a test made read-only included; false when it could not.
inline bool removeTree(const std::string& path) {
  const std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace testsupport
