// IEInstaller: the Internet Explorer install sequence over a Platform: the removal of earlier installations, the
// two files, the registration server and the registration table. Owns its three path buffers; borrows the archive
// and the platform. One thread: the dialog runs it synchronously inside its modal loop.
#pragma once

#include "iexplorer/ie_registration.h"
#include "iexplorer/ie_removal.h"
#include "shell/path_text.h"
#include "shell/platform.h"

class InstallArchive;

class IEInstaller {
 public:

  // Reads the system folder and the download cache folder into the path buffers (the registry is read here).
  explicit IEInstaller(Platform& platform);
  ~IEInstaller();
  IEInstaller(const IEInstaller&) = delete;
  IEInstaller& operator=(const IEInstaller&) = delete;

  // The install sequence: removal, the two files, the registration server, the table. Shows the write-error box
  // (owned by `owner`) when an earlier control can't be removed, a file can't be written, a path or composed key name
  // does not fit its buffer or a key or value of the table can't be written; a registration server that fails is
  // not reported (the table registers the control all the same).
  void install(InstallArchive* archive, HWND owner);
  // The registration table for the control at controlPath; see IERegistration (the result is its).
  bool registerControl(const ControlDate& date);
  // See IERemoval.
  bool removePreviousInstall();
  IERemoval removal() { return IERemoval(platform, regsvr32Path); }

  // The paths read at construction, each kPathRoom bytes (null only when memory ran out). A path that did not fit
  // is left empty and pathsFit false; the install then writes nothing and shows the write error.
  char* regsvr32Path = nullptr;
  char* cacheFolder = nullptr;
  char* controlPath = nullptr;
  bool pathsFit = false;

 private:
  // The date of the control: from member "IETorvDate", else the written control file's last-write time (UTC).
  ControlDate controlDate(InstallArchive* archive) const;
  void showWriteError(HWND owner) const;

  Platform& platform;
  // Set by registerControl when the table was not written whole.
  bool tableIncomplete = false;
};
