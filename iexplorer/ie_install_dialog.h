// IEInstallDialog: the Internet Explorer installer (template 124): agreement, confirmation and completion pages over
// the install sequence of its IEInstaller. WinMain owns the object. Main thread only: the install runs
// synchronously inside the dialog's modal loop.
#pragma once

#include <windows.h>

#include "iexplorer/ie_installer.h"
#include "shell/modal_dialog.h"
#include "shell/path_text.h"
#include "shell/platform.h"

class IEInstallDialog : public ModalDialog {
 public:
  // The page machine's pages; kBusy while a page is being built or the install runs.
  enum Page : int32_t { kBusy = -1, kAgreementPage = 0, kConfirmationPage = 1, kFinalPage = 2 };

  // The installer reads its paths here (the registry is read through `platform`).
  explicit IEInstallDialog(HINSTANCE instance, Platform& platform = Platform::machine());

  bool onInitDialog(HWND window) override;
  bool advance() override;
  // Runs template 124 from page 0; always true.
  bool run() override;
  INT_PTR onCommand(WPARAM wParam, LPARAM lParam) override;

  // The install sequence (IEInstaller::install), its message boxes owned by the dialog.
  void install();
  // The registration table (IERegistration) and the removal of earlier installations (IERemoval).
  bool registerControl(const ControlDate& date);
  bool removePreviousInstall();

  IEInstaller installer;
};
