// IEInstallDialog: the Internet Explorer installer (template 124): agreement, confirmation and completion pages, the
// install sequence, the control's registration table and the removal of earlier installations. Owns its three path
// buffers; WinMain owns the object. Main thread only: the install runs synchronously inside the dialog's modal loop.
// The members are split by concern: ie_install_dialog.cpp, ie_registration.cpp, ie_removal.cpp.
#pragma once

#include <windows.h>

#include <cstdint>

#include "shell/modal_dialog.h"

// The control's date as the registration prints it.
struct ControlDate {
  uint16_t year = 0;
  uint16_t month = 0;      // 1 = January ... 12 = December
  uint16_t dayOfWeek = 0;  // 0 = Sunday ... 6 = Saturday
  uint16_t day = 0;        // day of month
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

// The four platform operations the registration table goes through; tests put doubles in their place.
struct RegistryOps {
  decltype(&RegCreateKeyExA) createKey = &RegCreateKeyExA;
  decltype(&RegSetValueExA) setValue = &RegSetValueExA;
  decltype(&RegCloseKey) closeKey = &RegCloseKey;
  decltype(&GetShortPathNameA) shortPathName = &GetShortPathNameA;
};

class IEInstallDialog : public ModalDialog {
 public:
  // Size of each path buffer, terminator included.
  static constexpr int kPathSize = MAX_PATH;

  // Reads the system folder and the download cache folder into the path buffers (the registry is read here).
  explicit IEInstallDialog(HINSTANCE instance);
  ~IEInstallDialog() override;

  bool onInitDialog(HWND window) override;
  bool advance() override;
  // Runs template 124 from page 0; always true.
  bool run() override;
  INT_PTR onCommand(WPARAM wParam, LPARAM lParam) override;

  // The install sequence: removal, the two files, the registration server, the table. Shows the write-error box
  // when a file can't be written or a path or composed key name does not fit its buffer; other failures are silent.
  void install();

  // Registration table (ie_registration.cpp). False at the first key that can't be created (or whose name does not
  // fit its buffer); the rows before it stay written.
  bool registerControl(const ControlDate& date);
  // Prints `date` as "Mon, 5 Jul 1999 9:3:7 GMT" into `out` (kPathSize bytes). A day of week or month outside the
  // name tables prints as its number.
  static void formatLastModified(const ControlDate& date, char* out);

  // Removal of earlier installations (ie_removal.cpp). False only when the registered old control file exists but
  // can't be deleted; nothing else has been changed then besides its registration.
  bool removePreviousInstall();
  void removeOldRegistration(const char* oldServerPath);
  // Deletes `subKey` of `parent` with everything below it, leaves first; the status of the last deletion.
  LONG deleteKeyTree(HKEY parent, const char* subKey);
  // Deletes the "*.class" files directly in `folder`, which must be the current directory.
  void deleteClassFiles(const char* folder);

  // Runs `program` with argument 0 the program itself and then `args`, each reaching it as one argument, and waits
  // for its exit. False when it could not be started (its exit status is not looked at).
  static bool runAndWait(const char* program, const char* const* args, int count);

  // Formats into `out` (kPathSize bytes; may be one of the arguments). False, `out` unchanged, when the text does
  // not fit.
  static bool formatPath(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The paths read at construction, each kPathSize bytes (null only when memory ran out). A path that did not fit
  // is left empty and pathsFit false; the install then writes nothing and shows the write error.
  char* regsvr32Path = nullptr;
  char* cacheFolder = nullptr;
  char* controlPath = nullptr;
  bool pathsFit = false;

  // Registry operations of the table.
  RegistryOps registry;

 private:
  // The date of the control: from member "IETorvDate", else the written control file's last-write time (UTC).
  ControlDate controlDate() const;
  void showWriteError() const;
  // Set by registerControl when a composed key or value text did not fit its buffer.
  bool composedNameTooLong = false;
};
