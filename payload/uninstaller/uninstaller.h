// Removes what the Netscape installer placed, as its uninstall script lists it, and then its Windows registration.
// Only the product's own files go: a listed NPTorvixP.dll or NNTorvix.jar is deleted when its bytes are the ones
// this build ships, and a folder only when it is empty afterwards. Holds only the list of files that could not be
// removed; owned by the uninstaller's WinMain. One thread.
#pragma once

#include <cstddef>

#include "payload/uninstaller/shipped_file.h"
#include "payload/uninstaller/uninstall_script.h"

class Uninstaller {
 public:
  Uninstaller() = default;
  Uninstaller(const Uninstaller&) = delete;
  Uninstaller& operator=(const Uninstaller&) = delete;
  ~Uninstaller();

  // Deletes each listed file, and below each listed folder its "Interface\NNTorvix.jar", each only when it holds the
  // shipped bytes; then the "Interface" folder and the folder itself, each only when empty. Nothing is removed
  // recursively, and a file of another content is left as it is. Returns true when none of the product's files is
  // left behind; those that could not be deleted (or not read, being held by a program) are kept as failures.
  bool removeFiles(const UninstallScript& script);

  // The files left behind by the last removeFiles, and how many there were (memory permitting, every one is kept;
  // failureCount() counts them all).
  size_t failureCount() const { return failures; }
  size_t keptFailureCount() const { return kept; }
  const char* failure(size_t index) const { return failedPaths[index]; }

  // Deletes the "Torvix Netscape Viewer" entry under the machine's Uninstall key; true when it is gone afterwards
  // (also when it was not there).
  static bool removeRegistration();

 private:
  using Path = char[UninstallScript::kPathRoom];

  void removeFile(const char* path, const ShippedFile& shipped);
  void removeFolder(const char* folder);
  void addFailure(const char* path);

  Path* failedPaths = nullptr;
  size_t kept = 0;
  size_t room = 0;
  size_t failures = 0;
};
