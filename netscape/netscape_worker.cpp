// The Netscape install worker: runs on a thread of its own while the dialog's modal loop keeps running; its
// NetscapeInstaller writes the files and the registration, the dialog's controls show how far it got. Its control
// changes are carried out by the main thread's message loop.
#include <windows.h>
#include <commctrl.h>

#include "netscape/netscape_install_dialog.h"
#include "netscape/netscape_installer.h"
#include "resources/resource.h"

namespace {

// The run's progress on the dialog's bar, shown with its label when the run begins.
class ProgressBar : public NetscapeInstaller::Progress {
 public:
  ProgressBar(HWND bar, HWND label) : bar(bar), label(label) {}
  void begin(uint32_t highest) override {
    ShowWindow(label, SW_SHOW);
    UpdateWindow(label);
    ShowWindow(bar, SW_SHOW);
    UpdateWindow(bar);
    SendMessageA(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(highest));
    SendMessageA(bar, PBM_SETPOS, 0, 0);
  }
  void moveTo(uint32_t position) override { SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0); }

 private:
  HWND bar;
  HWND label;
};

}  // namespace

DWORD WINAPI netscapeWorkerMain(LPVOID dialog) {
  static_cast<NetscapeInstallDialog*>(dialog)->installFiles();
  return 0;
}

void NetscapeInstallDialog::installFiles() {
  // Once page 2 is set the dialog may end and its object go away, so from there on only this copy is used.
  HWND window = dialogWindow;
  HWND progress = GetDlgItem(window, IDC_PROGRESS);
  HWND label = GetDlgItem(window, IDC_PROGRESS_LABEL);
  HWND finalMessage = GetDlgItem(window, IDC_FINAL_MESSAGE);

  ShowWindow(GetDlgItem(window, IDC_DECLINE), SW_HIDE);
  ShowWindow(GetDlgItem(window, IDC_ADVANCE), SW_HIDE);

  locationCount = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (locations[i] != nullptr) ++locationCount;
  }
  if (locationCount == 0) {
    page = kFinalPage;
    SetWindowTextA(finalMessage, "No install locations selected!");
    ShowWindow(finalMessage, SW_SHOW);
    ShowWindow(GetDlgItem(window, IDC_FINISH), SW_SHOW);
    return;
  }

  ProgressBar bar(progress, label);
  NetscapeInstaller installer(platform, *archive, window, bar);
  installer.install(locations, kSlotCount, failed);

  ShowWindow(label, SW_HIDE);
  ShowWindow(progress, SW_HIDE);
  page = kFinalPage;
  ShowWindow(finalMessage, SW_SHOW);
  ShowWindow(GetDlgItem(window, IDC_FINISH), SW_SHOW);
}
