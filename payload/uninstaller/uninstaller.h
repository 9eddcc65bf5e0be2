// Removes what the Netscape installer placed, as its uninstall script lists it, and then its Windows registration.
// Only the product's own files go: a listed NPTorvixP.dll or NNTorvix.jar is deleted when its bytes are the ones
// this build ships, and a folder only when it is empty afterwards. Holds only the list of files that could not be
// removed; owned by the uninstaller's WinMain. One thread.
#pragma once

#include <string>
#include <vector>

#include "payload/uninstaller/shipped_file.h"
#include "payload/uninstaller/uninstall_script.h"

class Uninstaller {
 public:
  // Deletes each listed file, and below each listed folder its "Interface\NNTorvix.jar", each only when it holds the
  // shipped bytes; then the "Interface" folder and the folder itself, each only when empty. Nothing is removed
  // recursively, and a file of another content is left as it is. Returns true when none of the product's files is
  // left behind; those that could not be deleted (or not read, being held by a program) are kept in failures().
  bool removeFiles(const UninstallScript& script);

  const std::vector<std::string>& failures() const { return failures_; }

  // Deletes the "Torvix Netscape Viewer" entry under the machine's Uninstall key; true when it is gone afterwards
  // (also when it was not there).
  static bool removeRegistration();

 private:
  void removeFile(const std::string& path, const ShippedFile& shipped);
  void removeFolder(const std::string& folder);

  std::vector<std::string> failures_;
};
