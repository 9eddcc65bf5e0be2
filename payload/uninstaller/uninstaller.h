// Removes what the Netscape installer placed, as its uninstall script lists it, and then its Windows registration.
// Holds only the list of files that could not be removed; owned by the uninstaller's WinMain. One thread.
#pragma once

#include <string>
#include <vector>

#include "payload/uninstaller/uninstall_script.h"

class Uninstaller {
 public:
  // Deletes each listed file, and below each listed folder its "Interface\NNTorvix.jar", then the "Interface" folder
  // and the folder itself, each only when empty. Nothing is removed recursively. Returns true when every listed file
  // and Java archive is gone; files that exist and could not be deleted are kept in failures().
  bool removeFiles(const UninstallScript& script);

  const std::vector<std::string>& failures() const { return failures_; }

  // Deletes the "Torvix Netscape Viewer" entry under the machine's Uninstall key; true when it is gone afterwards
  // (also when it was not there).
  static bool removeRegistration();

 private:
  void removeFile(const std::string& path);
  void removeFolder(const std::string& folder);

  std::vector<std::string> failures_;
};
