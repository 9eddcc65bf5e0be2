/*
 * Ties a Win32 modal dialog to an object with virtual handlers and supplies the installer dialogs'
 * default behaviour. runTemplate passes the object to dialogProc, which fills the page through
 * onInitDialog and hands later messages to the object. A command goes first to endingCommand,
 * which asks advance() before it closes the window, and then to the browse buttons. `archive` and
 * `ownerWindow` take effect only when set before the run.
 */
#include "shell/modal_dialog.h"

#include <cstring>
#include <new>

#include "resources/resource.h"
#include "shell/install_archive.h"

namespace {

constexpr int kPathBufferSize = MAX_PATH;

}  // namespace

ModalDialog::ModalDialog(HINSTANCE instance) : instance(instance) {}

bool ModalDialog::onInitDialog(HWND window) { return showAgreementPage(window); }

INT_PTR ModalDialog::onCommand(WPARAM wParam, LPARAM lParam) { return installerCommand(wParam, lParam); }

INT_PTR ModalDialog::onDrawItem(WPARAM, DRAWITEMSTRUCT*) { return 0; }

INT_PTR ModalDialog::onMeasureItem(WPARAM, MEASUREITEMSTRUCT*) { return 0; }

INT_PTR CALLBACK ModalDialog::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<ModalDialog*>(lParam);
    // Stored before onInitDialog: the selection list asks for item heights (WM_MEASUREITEM) while it is filled.
    SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(lParam));
    // The handler's result is not used; TRUE lets the system set the default focus.
    if (dialog != nullptr) dialog->onInitDialog(window);
    return TRUE;
  }
  auto* dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages that come before WM_INITDIALOG (WM_SETFONT, and on some platforms more) find no object yet.
  if (dialog == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      dialog->onCommand(wParam, lParam);
      return FALSE;
    case WM_DRAWITEM:
      return dialog->onDrawItem(wParam, reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    case WM_MEASUREITEM:
      return dialog->onMeasureItem(wParam, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
    default:
      return FALSE;
  }
}

INT_PTR ModalDialog::runTemplate(int templateId) {
  // An object may run again, so a page left by an earlier run must not carry over.
  page = 0;
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId), ownerWindow, &ModalDialog::dialogProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR ModalDialog::endingCommand(WPARAM wParam) {
  const int id = LOWORD(wParam);
  if (id == IDC_ADVANCE || id == IDC_FINISH) {
    if (!advance()) return 0;
    // The result is the whole wParam; for a button click the high word, BN_CLICKED, is 0, so it
    // equals the id.
    EndDialog(dialogWindow, static_cast<INT_PTR>(wParam));
    return 1;
  }
  if (id == IDC_DECLINE) {
    EndDialog(dialogWindow, static_cast<INT_PTR>(wParam));
    return 1;
  }
  return 0;
}

INT_PTR ModalDialog::installerCommand(WPARAM wParam, LPARAM) {
  if (endingCommand(wParam) != 0) return 1;
  const int id = LOWORD(wParam);
  if (id >= IDC_BROWSE_FIRST && id < IDC_BROWSE_FIRST + IDC_LOCATION_COUNT) {
    char path[kPathBufferSize] = {};
    // Each edit's id lies a fixed distance below its button's: 1021 belongs to 802. Text beyond
    // 259 characters is cut here, and the cut text is written back even after a cancel.
    GetDlgItemTextA(dialogWindow, id - IDC_BROWSE_TO_LOCATION, path, kPathBufferSize);
    browseForFolder(dialogWindow, path);
    SetDlgItemTextA(dialogWindow, id - IDC_BROWSE_TO_LOCATION, path);
    return 1;
  }
  return 0;
}

bool ModalDialog::showAgreementPage(HWND window) {
  dialogWindow = window;

  int32_t size = 0;
  const uint8_t* bytes = archive != nullptr ? archive->findMember("viewer.txt", &size) : nullptr;
  // With size 0 the loop never touches a null `bytes`, and the text becomes empty.
  if (bytes == nullptr || size < 0) size = 0;

  // The member is shown as text: everything from its first zero byte on is left out.
  char* text = new (std::nothrow) char[static_cast<size_t>(size) + 1];
  if (text != nullptr) {
    // Zeroing it all ends the text wherever the loop stops: 'a', 'b', 0, 'c' gives "ab".
    std::memset(text, 0, static_cast<size_t>(size) + 1);
    for (int32_t i = 0; i < size && bytes[i] != 0; ++i) text[i] = static_cast<char>(bytes[i]);
  }
  SetDlgItemTextA(window, IDC_AGREEMENT_TEXT, text != nullptr ? text : "");
  delete[] text;
  ShowWindow(GetDlgItem(window, IDC_AGREEMENT_TEXT), SW_SHOW);

  // In a template without this label GetDlgItem gives null and ShowWindow does nothing.
  ShowWindow(GetDlgItem(window, IDC_PROGRESS_LABEL), SW_HIDE);
  SetDlgItemTextA(window, IDC_ADVANCE, "Yes");
  SetDlgItemTextA(window, IDC_DECLINE, "No");
  return true;
}
