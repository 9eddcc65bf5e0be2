// The installer's entry: the splash, the archive load, the component selection and the chosen installers, Netscape
// first. WinMain owns every long-lived object as a local; the program has no message loop of its own (the dialogs'
// and message boxes' modal loops dispatch the splash's messages too).
#include <windows.h>
#include <commctrl.h>

#include "iexplorer/ie_install_dialog.h"
#include "netscape/netscape_install_dialog.h"
#include "shell/install_archive.h"
#include "shell/selection_dialog.h"
#include "shell/splash_window.h"

namespace {

const char kNetscapeEntry[] = "Torvix Viewer Plugin For Netscape ";
const char kExplorerEntry[] = "Torvix Viewer Plugin For Internet Explorer";

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  InitCommonControls();
  registerSplashClass(instance);
  HWND splash = createSplashWindow(instance);
  ShowWindow(splash, showCommand);
  UpdateWindow(splash);

  InstallArchive archive;
  NetscapeInstallDialog netscape(instance);
  IEInstallDialog explorer(instance);
  SelectionDialog selection(instance);

  ModalDialog* dialogs[] = {&netscape, &explorer, &selection};
  for (ModalDialog* dialog : dialogs) {
    dialog->archive = &archive;
    dialog->ownerWindow = splash;
  }

  showWaitNotice = true;
  InvalidateRect(splash, nullptr, FALSE);
  if (archive.open()) {
    showWaitNotice = false;
    InvalidateRect(splash, nullptr, FALSE);

    selection.addItem(kNetscapeEntry, true);
    selection.addItem(kExplorerEntry, true);
    // A close request on the splash lets the running dialog end by its own rules and starts no further one.
    if (selection.run() && !splashCloseRequested) {
      if (selection.isChecked(0)) netscape.run();
      if (selection.isChecked(1) && !splashCloseRequested) explorer.run();
    }
  }
  // The locals go in reverse order of construction: selection, IE, Netscape, archive. The Netscape dialog cannot
  // end while its worker runs, and the worker no longer touches the object once it has set the final page.
  return 0;
}
