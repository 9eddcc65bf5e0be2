// NetscapeInstallDialog: the Netscape plug-in installer, dialog template 101. Owns its list of found locations and
// the five location texts. Owned by WinMain, which destroys it after the run. Runs on the main thread, except that
// the install worker (netscapeWorkerMain) changes the controls, the page and `failed` while it runs; the dialog
// cannot end before the worker has set the final page, so the object never dies under a running worker.
#pragma once

#include <windows.h>

#include <cstdint>

#include "netscape/found_location.h"
#include "shell/modal_dialog.h"
#include "shell/platform.h"

class NetscapeInstallDialog : public ModalDialog {
 public:
  static constexpr int kSlotCount = 5;
  // The longest file name appended to a location ("\Torvix\Interface\NNTorvix.jar"); a location must leave room for
  // it in a MAX_PATH buffer.
  static constexpr int kLongestSuffix = 30;
  static constexpr int kMaxLocationLength = MAX_PATH - 1 - kLongestSuffix;

  // The page machine's pages; kBusy while a page is being built or the worker runs.
  enum Page : int32_t { kBusy = -1, kAgreementPage = 0, kLocationPage = 1, kFinalPage = 2 };

  // The registry, the files and the message boxes go through `platform`.
  explicit NetscapeInstallDialog(HINSTANCE instance, Platform& platform = Platform::machine());
  ~NetscapeInstallDialog() override;

  // The agreement page.
  bool onInitDialog(HWND window) override;
  // The page machine: the agreement page builds the location page, the location page starts the worker, the final
  // page lets the dialog end.
  bool advance() override;
  // Runs template 101; always true.
  bool run() override;
  // The installers' command handling, except that close requests are ignored while the worker runs (kBusy).
  INT_PTR onCommand(WPARAM wParam, LPARAM lParam) override;

  // Fills foundLocations from the Netscape Navigator installations in HKEY_LOCAL_MACHINE.
  void findNetscapeFolders();
  // Puts a copy of `path` at the head of the list unless it is null or already listed (ASCII case-insensitive).
  void addFoundLocation(const char* path);
  // The path of entry `index` counted from the head (the latest found), or null.
  const char* foundLocation(int index) const;

  // The worker's job, on the worker thread: the NetscapeInstaller's run over the chosen locations, shown on the
  // progress bar; ends on the final page.
  void installFiles();

  FoundLocation* foundLocations = nullptr;
  bool failed = false;
  char* locations[kSlotCount] = {};
  int32_t locationCount = 0;

 private:
  Platform& platform;
  void buildLocationPage();
  // Takes the five edits into `locations`; false (nothing kept, a message shown) when one is too long.
  bool takeLocations();
  void releaseLocations();
};

// Thread entry of the install worker; `dialog` is the NetscapeInstallDialog. Runs installFiles and ends.
DWORD WINAPI netscapeWorkerMain(LPVOID dialog);
