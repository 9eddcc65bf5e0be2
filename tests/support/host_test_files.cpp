// The tests' file helpers on the host: tests/support/test_files.h over the drive folders of
// tests/support/host_paths.h.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/support/host_paths.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_files.h"

namespace wintest {

namespace {

bool statOf(const std::string& path, struct stat* status) {
  return stat(hostpaths::hostPath(path.c_str()).c_str(), status) == 0;
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat status;
  return statOf(path, &status);
}

bool fileExists(const std::string& path) {
  struct stat status;
  return statOf(path, &status) && !S_ISDIR(status.st_mode);
}

bool folderExists(const std::string& path) {
  struct stat status;
  return statOf(path, &status) && S_ISDIR(status.st_mode);
}

bool makeFolders(const std::string& path) {
  const std::string host = hostpaths::hostPath(path.c_str());
  for (size_t at = host.find('/', 1); at != std::string::npos; at = host.find('/', at + 1)) {
    mkdir(host.substr(0, at).c_str(), 0777);
  }
  mkdir(host.c_str(), 0777);
  return folderExists(path);
}

void removeTree(const std::string& path) {
  if (pathExists(path)) testsupport::removeTree(hostpaths::hostPath(path.c_str()));
}

void deleteFolder(const std::string& folder) {
  // The host removes a current directory too; leaving it keeps the process out of a folder that is gone.
  const std::string current = currentDirectory();
  if (current.compare(0, folder.size(), folder) == 0) chdir("/");
  removeTree(folder);
}

bool setReadOnly(const std::string& path, bool readOnly) {
  const std::string host = hostpaths::hostPath(path.c_str());
  struct stat status;
  if (stat(host.c_str(), &status) != 0) return false;
  const mode_t mode = readOnly ? (status.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                               : (status.st_mode | S_IWUSR);
  return chmod(host.c_str(), mode & 07777) == 0;
}

std::string tempFolder(const char* tag) {
  // The drive's folder belongs to this process alone, so a counter tells the folders apart.
  static std::atomic<unsigned> made{0};
  return "C:\\torvix_" + std::string(tag) + "_" + std::to_string(getpid()) + "_" + std::to_string(++made);
}

std::string currentDirectory() { return hostpaths::currentDirectory(); }

}  // namespace wintest
