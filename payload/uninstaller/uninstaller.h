// Removes what the Netscape installer placed, as its uninstall script lists it, and then its Windows registration,
// all through a Platform (the machine's in TVXUninst.exe). Only the product's own files go: a listed NPTorvixP.dll
// or NNTorvix.jar is deleted when its bytes are the ones this build ships, and a folder only when it is empty
// afterwards. Holds only the list of files that could not be removed; borrows the platform. One thread.
#pragma once

#include <cstddef>

#include "payload/uninstaller/shipped_file.h"
#include "payload/uninstaller/uninstall_script.h"
#include "shell/win32_types.h"

class Platform;

class Uninstaller {
 public:
  // Exit codes of the uninstaller's run.
  enum : int {
    kRemoved = 0,
    kCancelled = 1,
    kNoScript = 2,
    kFilesInUse = 3,
    kRegistrationKept = 4,
  };

  // `plugin` and `javaArchive` tell the product's own files from any others of those names.
  Uninstaller(Platform& platform, const ShippedFile& plugin, const ShippedFile& javaArchive)
      : platform(platform), plugin(plugin), javaArchive(javaArchive) {}
  Uninstaller(const Uninstaller&) = delete;
  Uninstaller& operator=(const Uninstaller&) = delete;
  ~Uninstaller();

  // The whole uninstall of the script at `scriptPath` (null when it could not be named): reads the script, asks once,
  // removes the files and the registration, then the script, telling the user the outcome in message boxes unless
  // `silent`. Returns the exit code.
  int run(const char* scriptPath, bool silent);

  // Deletes each listed file, and below each listed folder its "Interface\NNTorvix.jar", each only when it holds the
  // shipped bytes; then the "Interface" folder and the folder itself, each only when empty. Nothing is removed
  // recursively, and a file of another content is left as it is. Returns true when none of the product's files is
  // left behind; those that could not be deleted (or not read, being held by a program), and empty folders that
  // could not be removed, are kept as failures.
  bool removeFiles(const UninstallScript& script);

  // The files left behind by the last removeFiles, and how many there were (memory permitting, every one is kept;
  // failureCount() counts them all).
  size_t failureCount() const { return failures; }
  size_t keptFailureCount() const { return kept; }
  const char* failure(size_t index) const { return failedPaths[index]; }

  // Deletes the "Torvix Netscape Viewer" entry under the machine's Uninstall key; true when it is gone afterwards
  // (also when it was not there).
  bool removeRegistration();

 private:
  using Path = char[kPathRoom];

  void removeFile(const char* path, const ShippedFile& shipped);
  void removeFolder(const char* folder);
  // Removes `folder` when it is empty; one that is empty and stays counts as a failure.
  void removeEmptyFolder(const char* folder);
  // Tells of the failures (unless `silent`); kFilesInUse.
  int reportInUse(bool silent);
  void addFailure(const char* path);
  bool exists(const char* path);
  void tell(bool silent, const char* text, UINT icon);

  Platform& platform;
  ShippedFile plugin;
  ShippedFile javaArchive;
  Path* failedPaths = nullptr;
  size_t kept = 0;
  size_t room = 0;
  size_t failures = 0;
};
