/*
 * Translates paths in both directions between Windows form and the host's, around one temp folder
 * that holds a subfolder for each drive letter in use. hostPath creates a drive's subfolder as it
 * resolves a path, while windowsPath only compares text and creates no drive subfolder. The two
 * meet in currentDirectory, whose drive hostPath needs for a path such as "\a".
 */
#include "tests/support/host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "tests/support/temp_folder.h"

namespace hostpaths {

namespace {

// The folder that holds one folder per drive letter, made once and removed at exit.
class Drives {
 public:
  Drives() : root(testsupport::makeTempFolder("torvix_drives")) {}
  ~Drives() {
    if (!root.empty()) testsupport::removeTree(root);
  }
  // A copy would remove the same tree in its own destructor, while the other object still relied
  // on it.
  Drives(const Drives&) = delete;
  Drives& operator=(const Drives&) = delete;

  // The folder of drive `letter` (made), "" for Z:, the host's root.
  std::string folder(char letter) const {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter == 'z') return std::string();
    const std::string drive = root + "/" + letter;
    // The result is ignored because calls after the first find the folder already there.
    mkdir(drive.c_str(), 0700);
    return drive;
  }
  const std::string& base() const { return root; }

 private:
  std::string root;
};

const Drives& drives() {
  static const Drives made;
  return made;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string withSlashes(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

std::string hostPath(const char* path) {
  if (path == nullptr) return std::string();
  if (isLetter(path[0]) && path[1] == ':') {
    const std::string rest = withSlashes(path + 2);
    const std::string drive = drives().folder(path[0]);
    if (rest.empty()) return drive.empty() ? "/" : drive;
    // "C:x" (relative to the drive's current folder, which the tests never use) is taken from the drive's root.
    return drive + (rest[0] == '/' ? rest : "/" + rest);
  }
  // With the current directory "C:\x", "\a" is resolved again as "C:\a". Two leading separators
  // skip this step and only have their backslashes turned.
  if (isSeparator(path[0]) && !isSeparator(path[1])) {
    const std::string current = currentDirectory();
    if (current.size() >= 2 && current[1] == ':') return hostPath((current.substr(0, 2) + path).c_str());
  }
  return withSlashes(path);
}

std::string windowsPath(const std::string& path) {
  const std::string& base = drives().base();
  std::string drive = "Z:";
  std::string rest = path;
  // With the base "/tmp/t", "/tmp/t/c/a" becomes "C:\a". The letter must be a whole folder name,
  // so "/tmp/t/cab" stays on Z: as "Z:\tmp\t\cab".
  if (!base.empty() && path.compare(0, base.size() + 1, base + "/") == 0 && path.size() >= base.size() + 2 &&
      isLetter(path[base.size() + 1]) && (path.size() == base.size() + 2 || path[base.size() + 2] == '/')) {
    char letter = path[base.size() + 1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    drive = std::string(1, letter) + ":";
    rest = path.substr(base.size() + 2);
  }
  if (rest.empty()) rest = "/";
  for (char& c : rest)
    if (c == '/') c = '\\';
  return drive + rest;
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return windowsPath(buffer);
}

}  // namespace hostpaths
