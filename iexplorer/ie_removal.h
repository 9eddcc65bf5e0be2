// IERemoval: removes what an earlier installation of the control left behind, through a Platform: its
// registration (after asking the registration server to unregister it), its file, the old copy in the Windows
// folder and the old Java classes. Borrows the registration server's path from its owner. One thread.
#pragma once

#include "shell/path_text.h"
#include "shell/platform.h"

class IERemoval {
 public:
  IERemoval(Platform& platform, const char* regsvr32Path);

  // False only when the registered old control file exists but can't be deleted; nothing else has been changed
  // then besides its registration.
  bool removePreviousInstall();
  void removeOldRegistration(const char* oldServerPath);
  // Deletes `subKey` of `parent` with everything below it, leaves first; the status of the last deletion.
  LONG deleteKeyTree(HKEY parent, const char* subKey);
  // Deletes the "*.class" files directly in `folder`.
  void deleteClassFiles(const char* folder);

 private:
  // The registered server path, or an empty text when there is none (or it does not fit the buffer).
  void readOldServerPath(char* out);
  bool fileOpensForReading(const char* path);
  // Appends `part` to the folder path; false when it does not fit or names no folder.
  bool enter(char* folder, const char* part);

  Platform& platform;
  const char* regsvr32Path;
};
