// InstallMachine: a whole machine in memory (MemoryPlatform) as a user has it before the viewer comes: a Windows
// folder, two Netscape plug-in folders, Internet Explorer's download cache and the registry keys those imply, other
// programs' entries beside them; an archive of the product's seven members; and the three runs the product makes
// on it: the Netscape install, the Internet Explorer install and the uninstall. Pictures of the machine compare one
// state with another. One thread.
#pragma once

#include <string>
#include <vector>

#include "payload/uninstaller/shipped_file.h"
#include "shell/install_archive.h"
#include "tests/support/memory_platform.h"

class InstallMachine {
 public:
  InstallMachine();
  ~InstallMachine();
  InstallMachine(const InstallMachine&) = delete;
  InstallMachine& operator=(const InstallMachine&) = delete;

  // The Netscape install into both plug-in folders; true when it ended without a warning and without a failed file.
  bool installNetscape();
  // The Internet Explorer install; true when it ended without its error box.
  bool installIE();
  // The uninstaller as the Windows folder's copy runs it (answering yes to its question); its exit code.
  int uninstall();

  // Files and folders, then the registry: everything the machine holds.
  std::vector<std::string> picture() const;
  // `before` with what an install and uninstall leave on purpose: the uninstaller, which cannot remove itself.
  std::vector<std::string> afterUninstall(const std::vector<std::string>& before) const;
  // The uninstall script's lines as the uninstaller parses them ("file path" / "folder path"), and the lines an
  // install into the plug-in folders can write.
  std::vector<std::string> scriptEntries() const;
  std::vector<std::string> possibleScriptEntries() const;

  MemoryPlatform platform;
  InstallArchive archive{platform};
  std::vector<std::string> locations;
  std::string windows = "C:\\WINDOWS";
  std::string uninstallerPath = "C:\\WINDOWS\\TVXUninst.exe";
  std::string scriptPath = "C:\\WINDOWS\\TVXUninst.script";
  // Not the browser's default folder, so that an install that falls back on the default is seen.
  std::string cacheFolder = "C:\\WINDOWS\\OCCACHE";

  // The members' bytes and how the uninstaller knows the plug-in files.
  static const std::string& member(const char* name);
  static ShippedFile shippedPlugin();
  static ShippedFile shippedJar();
};
