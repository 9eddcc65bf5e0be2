// NetscapeInstaller: the Netscape plug-in install over a Platform: the plug-in files into every location, the
// uninstaller and its script into the Windows folder, and the uninstaller's registration. What the user sees of it
// goes through its Progress (the dialog's progress bar) and the platform's message boxes (owned by `owner`).
// Borrows the archive, the platform and the progress. Runs on the dialog's worker thread.
#pragma once

#include <cstdint>

#include "shell/path_text.h"
#include "shell/platform.h"

class InstallArchive;

class NetscapeInstaller {
 public:
  class Progress {
   public:
    virtual ~Progress() = default;
    // The run starts: positions go from 0 to `highest`.
    virtual void begin(uint32_t highest) = 0;
    virtual void moveTo(uint32_t position) = 0;
  };

  NetscapeInstaller(Platform& platform, const InstallArchive& archive, HWND owner, Progress& progress);

  // Installs into the `slotCount` locations (null for an empty slot; at least one is not). Sets `failed` when a
  // file of a location could not be written in full (never clears it), and then says so in a message box. An
  // uninstaller that could not be written, registered or given its whole script is told of in a box of its own.
  void install(char* const* locations, int slotCount, bool& failed);

 private:
  bool windowsFolder(char (&folder)[kPathRoom]);
  // Copies `bytes` into `file` in pieces of 8192 bytes, moving the progress to base + k once per piece written in
  // full, where k is the slot's piece counter. False at the first short piece.
  bool copyInPieces(PlatformFile* file, const uint8_t* bytes, uint32_t size, uint32_t base, uint32_t& k);
  // Writes `bytes` to `path` as copyInPieces does; false (and no file left) when it is not written in full. A
  // missing member or a file that does not open is a failure too.
  bool writeFile(const char* path, const uint8_t* bytes, uint32_t size, uint32_t base, uint32_t& k);
  // The uninstaller's entry in the list of installed programs; false when it was not written whole.
  bool registerUninstaller();
  void warn(const char* text);

  Platform& platform;
  const InstallArchive& archive;
  HWND owner;
  Progress& progress;
};
