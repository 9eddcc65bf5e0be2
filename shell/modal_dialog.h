// ModalDialog: base of the installer's dialogs. Each object drives one dialog template; the one dialog procedure
// takes the object from DialogBoxParamA's lParam at WM_INITDIALOG, stores it in the window's user data and forwards
// to the virtual handlers. An object lives longer than its run; dialogWindow is valid only during the run.
// Runs on the main thread (the Netscape worker also touches its dialog's controls and page).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class InstallArchive;

class ModalDialog {
 public:
  explicit ModalDialog(HINSTANCE instance);
  virtual ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Default: the installers' agreement page (showAgreementPage).
  virtual bool onInitDialog(HWND window);
  // True when the dialog may end now (buttons 1 and 3).
  virtual bool advance() = 0;
  virtual bool run() = 0;
  // Default: the installers' command handling (installerCommand). 1 when handled, else 0.
  virtual INT_PTR onCommand(WPARAM wParam, LPARAM lParam);
  // Defaults: nothing drawn or measured, 0.
  virtual INT_PTR onDrawItem(WPARAM controlId, DRAWITEMSTRUCT* item);
  virtual INT_PTR onMeasureItem(WPARAM controlId, MEASUREITEMSTRUCT* item);

  static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Fields shared with WinMain and the subclasses.
  InstallArchive* archive = nullptr;
  HWND dialogWindow = nullptr;
  HWND ownerWindow = nullptr;
  HINSTANCE instance;
  std::atomic<int32_t> page{0};

 protected:
  // Runs `templateId` modally (page 0 first); returns the value the dialog ended with.
  INT_PTR runTemplate(int templateId);
  // The installer dialogs' shared command handling (ids 1/3 advance, 2 ends, 1019-1023 browse for 800-804).
  INT_PTR installerCommand(WPARAM wParam, LPARAM lParam);
  // The buttons every dialog of the setup shares: 1 and 3 end the dialog with that id once advance() agrees, 2 ends
  // it. 1 when the command was one of them and ended the dialog, else 0.
  INT_PTR endingCommand(WPARAM wParam);
  // The agreement page shared by the installer dialogs (their onInitDialog): archive member "viewer.txt" up to its
  // first zero byte in edit 1003 (empty when the member is missing), 1010 hidden, buttons "Yes" and "No".
  bool showAgreementPage(HWND window);
};

// The folder browser shared by the installer dialogs: `path` (MAX_PATH characters) holds the current path on entry
// and the chosen one on return; unchanged when the user cancels.
void browseForFolder(HWND owner, char* path);
int CALLBACK browseCallback(HWND browser, UINT event, LPARAM data, LPARAM userData);
