#include "iexplorer/ie_install_dialog.h"

#include "resources/resource.h"

IEInstallDialog::IEInstallDialog(HINSTANCE instance, Platform& platform)
    : ModalDialog(instance), installer(platform) {
  page = kAgreementPage;
  ownerWindow = nullptr;
}

bool IEInstallDialog::onInitDialog(HWND window) { return showAgreementPage(window); }

INT_PTR IEInstallDialog::onCommand(WPARAM wParam, LPARAM lParam) { return installerCommand(wParam, lParam); }

bool IEInstallDialog::run() {
  runTemplate(IDD_IE_INSTALL);
  return true;
}

bool IEInstallDialog::advance() {
  HWND window = dialogWindow;
  switch (page.load()) {
    case kAgreementPage:
      page = kBusy;
      ShowWindow(GetDlgItem(window, IDC_QUESTION), SW_HIDE);
      SetDlgItemTextA(window, IDC_ADVANCE, "Ok");
      SetDlgItemTextA(window, IDC_DECLINE, "Cancel");
      ShowWindow(GetDlgItem(window, IDC_AGREEMENT_TEXT), SW_HIDE);
      ShowWindow(GetDlgItem(window, IDC_PAGE_CAPTION), SW_SHOW);
      page = kConfirmationPage;
      return false;
    case kConfirmationPage:
      page = kBusy;
      ShowWindow(GetDlgItem(window, IDC_DECLINE), SW_HIDE);
      ShowWindow(GetDlgItem(window, IDC_ADVANCE), SW_HIDE);
      ShowWindow(GetDlgItem(window, IDC_PAGE_CAPTION), SW_HIDE);
      install();
      page = kFinalPage;
      ShowWindow(GetDlgItem(window, IDC_FINAL_MESSAGE), SW_SHOW);
      ShowWindow(GetDlgItem(window, IDC_FINISH), SW_SHOW);
      return false;
    case kFinalPage:
      return true;
    default:
      return false;
  }
}

void IEInstallDialog::install() { installer.install(archive, dialogWindow); }

bool IEInstallDialog::registerControl(const ControlDate& date) { return installer.registerControl(date); }

bool IEInstallDialog::removePreviousInstall() { return installer.removePreviousInstall(); }
