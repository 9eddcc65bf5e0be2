/*
 * Plays a user against a modal dialog: the dialog's loop occupies the calling thread while a
 * second thread finds its window, runs the test's script and then closes whatever is still open.
 * Clicks are posted and their effects awaited by polling, since the script and the dialog run side
 * by side. Progress bar messages pass through a replacement window procedure into file-wide
 * records, which one lock guards and the next run clears. The fixture puts registry, folders and
 * files into the same state before and after each test.
 */
#include "tests/support/netscape_test_driver.h"

#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <thread>

#include "netscape/netscape_install_dialog.h"
#include "resources/resource.h"
#include "tests/support/dialog_test_driver.h"
#include "tests/support/win_test_support.h"

namespace {

// The driver finds the dialog by this text alone, so it must equal the window's caption.
constexpr char kDialogCaption[] = "Torvix Netscape Plugin Installer";
// The id of a message box's text in the platform's template.
constexpr int kMessageBoxTextId = 0xFFFF;

// Guards the records below, written on the dialog's thread and read on the driver's or the test's.
// They are file-wide because a window procedure receives no object pointer.
std::mutex progressLock;
std::vector<uint32_t> progressPositions;
int32_t progressRangeHigh = -1;
WNDPROC originalProgressProc = nullptr;

LRESULT CALLBACK recordingProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == PBM_SETPOS || message == PBM_SETRANGE32) {
    std::lock_guard<std::mutex> hold(progressLock);
    if (message == PBM_SETPOS) {
      progressPositions.push_back(static_cast<uint32_t>(wParam));
    } else {
      // PBM_SETRANGE32 carries the lower bound in wParam and the upper one in lParam; only the
      // upper is kept.
      progressRangeHigh = static_cast<int32_t>(lParam);
    }
  }
  // The lock is already released here, so messages the bar sends itself while handling this one
  // can enter the procedure again.
  return CallWindowProcA(originalProgressProc, window, message, wParam, lParam);
}

// Tests of other programs may show dialogs with the same captions on the same (Wine) desktop at the same time:
// only this process's windows count.
HWND findOwnDialog(const char* caption) {
  wintest::WindowQuery query;
  query.caption = caption;
  return wintest::findWindow(query);
}

}  // namespace

void NetscapeTestDriver::prepareProcess() {
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  done = true;
}

void NetscapeTestDriver::run(NetscapeInstallDialog& dialog, const std::function<void(NetscapeTestDriver&)>& script) {
  prepareProcess();
  {
    // Cleared at the start rather than the end, so a test can still read positions() and
    // rangeHigh() after run returns.
    std::lock_guard<std::mutex> hold(progressLock);
    progressPositions.clear();
    progressRangeHigh = -1;
  }
  std::atomic<bool> ended{false};
  std::thread driverThread([&dialog, &script, &ended] {
    NetscapeTestDriver driver(dialog);
    waitFor([&driver, &ended] {
      driver.dialogWindow = findOwnDialog(kDialogCaption);
      // The ended flag stops the wait early when the dialog returns before its window was ever
      // seen; the script is then skipped.
      return ended.load() || (driver.dialogWindow != nullptr && IsWindowVisible(driver.dialogWindow));
    });
    if (driver.dialogWindow != nullptr && !ended.load()) script(driver);
    // Whatever the script left open is closed, so a failed expectation cannot hang the run.
    while (!ended.load()) {
      // A warning box is answered first, because its own modal loop keeps the dialog from going
      // on. Cancel and finish are both posted since the page the script stopped at is not known
      // here, and the round repeats until dialog.run() has returned.
      if (HWND box = findOwnDialog("Warning!")) PostMessageA(box, WM_COMMAND, IDOK, 0);
      if (driver.dialogWindow != nullptr) {
        PostMessageA(driver.dialogWindow, WM_COMMAND, IDCANCEL, 0);
        PostMessageA(driver.dialogWindow, WM_COMMAND, IDC_FINISH, 0);
      }
      Sleep(50);
    }
  });
  dialog.run();
  // Setting the flag ends the closing loop. The join must come before the return, as the thread
  // holds references to this function's flag and to the caller's dialog and script.
  ended = true;
  driverThread.join();
}

int32_t NetscapeTestDriver::page() const { return dialog.page.load(); }

NetscapeTestDriver::PageView NetscapeTestDriver::view() const {
  const std::pair<bool PageView::*, int> shown[] = {
      {&PageView::agreement, IDC_AGREEMENT_TEXT},   {&PageView::question, IDC_QUESTION},
      {&PageView::caption, IDC_PAGE_CAPTION},       {&PageView::progressLabel, IDC_PROGRESS_LABEL},
      {&PageView::finalMessage, IDC_FINAL_MESSAGE}, {&PageView::finish, IDC_FINISH},
      {&PageView::advanceShown, IDC_ADVANCE},       {&PageView::declineShown, IDC_DECLINE},
      {&PageView::progress, IDC_PROGRESS}};
  PageView view;
  // Each pair ties a PageView flag to a control id, so a new flag needs only a new pair in the
  // table.
  for (const auto& control : shown) view.*control.first = visible(control.second);
  view.advance = text(IDC_ADVANCE);
  view.decline = text(IDC_DECLINE);
  view.finalText = text(IDC_FINAL_MESSAGE);
  return view;
}

bool NetscapeTestDriver::waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  return wintest::waitFor(condition, timeoutMs);
}

bool NetscapeTestDriver::waitForPage(int32_t wanted) {
  return waitFor([this, wanted] { return page() == wanted; });
}

bool NetscapeTestDriver::acceptAgreement() {
  click(IDC_ADVANCE);
  return waitForPage(1);
}

// The agreement and location pages share the IDC_ADVANCE button, so call this only after
// acceptAgreement has returned true; earlier, the click would answer the agreement instead.
bool NetscapeTestDriver::installAndWait(std::vector<std::string>* warnings, const std::function<void()>& whileWarning) {
  click(IDC_ADVANCE);
  return waitForFinalPage(warnings, whileWarning);
}

void NetscapeTestDriver::click(int id) { PostMessageA(GetDlgItem(dialogWindow, id), BM_CLICK, 0, 0); }

// Goes to the dialog itself, so it arrives even when the button is hidden or disabled. It is
// posted: the call returns before the dialog has handled it.
void NetscapeTestDriver::command(int id) {
  PostMessageA(dialogWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

std::string NetscapeTestDriver::text(int id) const { return wintest::windowText(GetDlgItem(dialogWindow, id)); }

void NetscapeTestDriver::setText(int id, const std::string& value) {
  // Sent, not posted: the text's buffer must stay alive until the control has taken it, and the
  // new text is in place on return.
  SendMessageA(GetDlgItem(dialogWindow, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
}

bool NetscapeTestDriver::visible(int id) const {
  // Tests the control's own style bit, not IsWindowVisible, which would also require every parent
  // to be visible. A missing control reads as style 0 and counts as hidden.
  return (GetWindowLongA(GetDlgItem(dialogWindow, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::string NetscapeTestDriver::dismissMessageBox(const char* caption, DWORD timeoutMs) {
  HWND box = nullptr;
  if (!waitFor(
          [&box, caption] {
            box = findOwnDialog(caption);
            return box != nullptr && IsWindowVisible(box);
          },
          timeoutMs)) {
    return std::string();
  }
  // The text is read before the click, because the box's controls are gone once it closes.
  std::string text = wintest::windowText(GetDlgItem(box, kMessageBoxTextId));
  PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  // If the click has not closed the box within two seconds, the OK command is posted to the box
  // directly. The text is returned even if that fails too.
  if (!waitFor([box] { return !IsWindow(box); }, 2000)) {
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    waitFor([box] { return !IsWindow(box); });
  }
  return text;
}

bool NetscapeTestDriver::waitForFinalPage(std::vector<std::string>* warnings,
                                          const std::function<void()>& whileWarning) {
  // The condition does work as it polls: a visible box is dismissed and the poll reports false, so
  // the page is checked only when no box is up. With two warnings, two polls collect one text each
  // and a later one sees page 2. The callback runs on the driver's thread, before the dismissal.
  return waitFor([this, warnings, &whileWarning] {
    HWND box = findOwnDialog("Warning!");
    if (box != nullptr && IsWindowVisible(box)) {
      if (whileWarning) whileWarning();
      std::string text = dismissMessageBox("Warning!", 1000);
      if (warnings != nullptr) warnings->push_back(text);
      return false;
    }
    return page() == 2 && visible(IDC_FINISH);
  });
}

void NetscapeTestDriver::recordProgress() {
  HWND progress = GetDlgItem(dialogWindow, IDC_PROGRESS);
  // Held across the swap, so a position or range message arriving in between waits until the
  // former procedure is stored. Call this once per dialog: a second call would store the recording
  // procedure as its own predecessor, and it would call itself without end.
  std::lock_guard<std::mutex> hold(progressLock);
  originalProgressProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(progress, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingProgressProc)));
}

std::vector<uint32_t> NetscapeTestDriver::positions() {
  std::lock_guard<std::mutex> hold(progressLock);
  return progressPositions;
}

int32_t NetscapeTestDriver::rangeHigh() {
  std::lock_guard<std::mutex> hold(progressLock);
  return progressRangeHigh;
}

namespace netscape_test {

// Cleans up before the test as well as after it, since a run that crashed never reached TearDown.
void NetscapePrefixTest::SetUp() {
  NetscapeTestDriver::prepareProcess();
  wintest::deleteTree(HKEY_LOCAL_MACHINE, kNavigatorKey);
  wintest::deleteTree(HKEY_LOCAL_MACHINE, kViewerKey);
  wintest::removeTree(kTestRoot);
  ASSERT_TRUE(wintest::makeFolders(kTestRoot));
  removeFromWindowsFolder();
}

void NetscapePrefixTest::TearDown() {
  wintest::deleteTree(HKEY_LOCAL_MACHINE, kViewerKey);
  wintest::deleteTree(HKEY_LOCAL_MACHINE, kNavigatorKey);
  wintest::removeTree(kTestRoot);
  removeFromWindowsFolder();
}

void NetscapePrefixTest::removeFromWindowsFolder() {
  // The results are ignored: a file that is not there is the usual case.
  DeleteFileA((wintest::windowsFolder() + "\\TVXUninst.exe").c_str());
  DeleteFileA((wintest::windowsFolder() + "\\TVXUninst.script").c_str());
}

void NetscapePrefixTest::openArchive(const Members& members) {
  const std::string bytes = buildArchive(members);
  // A failed assertion leaves only this helper; the calling test goes on unless it checks
  // HasFatalFailure().
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
}

}  // namespace netscape_test
