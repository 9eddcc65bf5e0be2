// NetscapeTestDriver: drives one run of a NetscapeInstallDialog the way a user would, from a thread of its own,
// while the dialog's modal loop runs on the test's thread. It finds the dialog window, clicks buttons, fills edits,
// dismisses message boxes and records the progress bar's messages. It owns only its thread; the dialog belongs to
// the test. Also holds the prefix fixture the Netscape tests share (archives: tests/support/netscape_test_archive.h;
// files and registry: tests/support/win_test_support.h).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/install_archive.h"
#include "tests/support/netscape_test_archive.h"

class NetscapeInstallDialog;

class NetscapeTestDriver {
 public:
  static constexpr DWORD kTimeoutMs = 20000;

  // Initialises the common controls once (the progress bar's class); call before the first run.
  static void prepareProcess();

  // Runs `dialog` on this thread and `script` on the driver's thread; returns when both are done. When the script
  // leaves the dialog open (a failed expectation), the driver closes it.
  static void run(NetscapeInstallDialog& dialog, const std::function<void(NetscapeTestDriver&)>& script);

  // What the user sees of the page at one moment: the buttons' and the final message's texts, and which controls
  // are shown.
  struct PageView {
    std::string advance, decline;
    bool agreement = false, question = false, caption = false, progressLabel = false, finalMessage = false,
         finish = false, advanceShown = false, declineShown = false, progress = false;
    std::string finalText = std::string();
  };

  HWND window() const { return dialogWindow; }
  PageView view() const;
  int32_t page() const;
  // Polls until `condition` holds; false after kTimeoutMs.
  static bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = kTimeoutMs);
  bool waitForPage(int32_t page);

  // Clicks Yes on the agreement page; true once the location page is up.
  bool acceptAgreement();
  // Clicks Ok on the location page, then waits for the final page as waitForFinalPage does.
  bool installAndWait(std::vector<std::string>* warnings,
                      const std::function<void()>& whileWarning = std::function<void()>());

  // Clicks button `id` (BM_CLICK, posted so that a message box it opens cannot block the driver).
  void click(int id);
  // Sends WM_COMMAND for `id` to the dialog, as a button, an accelerator or Escape would.
  void command(int id);
  std::string text(int id) const;
  void setText(int id, const std::string& text);
  bool visible(int id) const;

  // The text of the next message box captioned `caption`, after clicking its OK button; empty after a timeout.
  static std::string dismissMessageBox(const char* caption = "Warning!", DWORD timeoutMs = kTimeoutMs);
  // Waits for the final page (page 2 with button 3 shown), dismissing every "Warning!" box on the way and
  // collecting its text; `whileWarning` runs while each box is still up. False after a timeout.
  bool waitForFinalPage(std::vector<std::string>* warnings,
                        const std::function<void()>& whileWarning = std::function<void()>());

  // Subclasses the progress bar: from now on its PBM_SETPOS positions and PBM_SETRANGE32 ranges are recorded.
  void recordProgress();
  static std::vector<uint32_t> positions();
  // The upper bound of the last range set, or -1 when none was set.
  static int32_t rangeHigh();

 private:
  explicit NetscapeTestDriver(NetscapeInstallDialog& dialog) : dialog(dialog) {}

  NetscapeInstallDialog& dialog;
  HWND dialogWindow = nullptr;
};

namespace netscape_test {

constexpr char kNavigatorKey[] = "Software\\Netscape\\Netscape Navigator";
constexpr char kViewerKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";
// The folder below which the tests make their target folders.
constexpr char kTestRoot[] = "C:\\nstest";

// The prefix as every run of the dialog starts from: no Navigator installation and no viewer registration, an empty
// kTestRoot, no uninstaller or script in the Windows folder; and the same again afterwards.
class NetscapePrefixTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void removeFromWindowsFolder();
  // Opens `archive` on an archive of `members` (a fatal failure when it cannot be built or opened).
  void openArchive(const Members& members);

  InstallArchive archive;
};

}  // namespace netscape_test
