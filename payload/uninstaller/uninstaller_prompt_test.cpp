// The uninstaller's one question, answered from here by clicking the buttons of its message boxes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "payload/member_path.h"
#include "tests/support/win_test_support.h"

namespace {

// waitForBox matches this caption together with the process id, so a box of another process with
// the same title is not taken for the uninstaller's.
const char kCaption[] = "Torvix Netscape Viewer Uninstall";
const char kRegistrationKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";

bool exists(const std::string& path) { return wintest::pathExists(path); }

void writeFile(const std::string& path, const std::string& contents) {
  ASSERT_TRUE(wintest::writeFile(path, contents)) << path;
}

// The uninstaller's next message box, or null after the timeout or when the process has ended.
HWND waitForBox(HANDLE process) {
  wintest::WindowQuery query;
  query.process = GetProcessId(process);
  query.caption = kCaption;
  // At most 400 waits of 50 ms, about 20 seconds. Waiting on the process instead of sleeping paces
  // the search and also ends it early once the program has exited.
  for (int i = 0; i < 400; ++i) {
    if (HWND box = wintest::findWindow(query)) return box;
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

// Clicks a button of a box and waits until the box is gone.
void click(HWND box, int button) {
  HWND item = GetDlgItem(box, button);
  ASSERT_NE(item, nullptr) << "no button " << button;
  // Posting returns at once, so whatever the click sets off in the other process cannot hold this
  // thread up.
  PostMessageA(item, BM_CLICK, 0, 0);
  // Up to 5 seconds (200 times 25 ms). The box must be gone before the caller looks for the next
  // one: both are searched for by the same caption, and waitForBox could return the old one again.
  for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(25);
  ASSERT_FALSE(IsWindow(box));
}

class UninstallerPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = wintest::tempFolder("tvxprompt");
    ASSERT_FALSE(root.empty());
    CreateDirectoryA(root.c_str(), nullptr);
    // Left empty, without an Interface folder or a jar in it, so the uninstaller can remove it as
    // a listed folder.
    CreateDirectoryA((root + "\\Torvix").c_str(), nullptr);
    // The plug-in as this build ships it: the uninstaller removes no other bytes of that name.
    std::string plugin;
    ASSERT_TRUE(wintest::readFile(memberPath("NPTorvixP.dll"), &plugin));
    writeFile(library(), plugin);
    writeFile(script(), library() + "\r\n*" + root + "\\Torvix\r\n");
    ASSERT_TRUE(CopyFileA(memberPath("TVXUninst.exe").c_str(), uninstaller().c_str(), FALSE));
    ASSERT_TRUE(wintest::createKey(HKEY_LOCAL_MACHINE, kRegistrationKey));
  }

  void TearDown() override {
    DeleteFileA(library().c_str());
    DeleteFileA(script().c_str());
    DeleteFileA(uninstaller().c_str());
    RemoveDirectoryA((root + "\\Torvix").c_str());
    RemoveDirectoryA(root.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRegistrationKey);
    // Null when start() was not reached or failed. A process still waiting in a box after a failed
    // assertion is ended here; for one that has exited, TerminateProcess changes nothing.
    if (process.hProcess != nullptr) {
      TerminateProcess(process.hProcess, 99);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }

  std::string library() const { return root + "\\NPTorvixP.dll"; }
  std::string script() const { return root + "\\TVXUninst.script"; }
  std::string uninstaller() const { return root + "\\TVXUninst.exe"; }

  bool registered() const { return wintest::keyExists(HKEY_LOCAL_MACHINE, kRegistrationKey); }

  void start() {
    // No /s switch, so the program asks its question; the quotes keep a path with spaces in one
    // piece.
    std::string command = "\"" + uninstaller() + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    ASSERT_TRUE(
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, root.c_str(), &startup, &process));
  }

  // Returns -1 for a process still running after 20 seconds, a value outside the uninstaller's own
  // codes 0 to 4.
  long exitCode() {
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<long>(code);
  }

  std::string root;
  PROCESS_INFORMATION process = {};
};

TEST_F(UninstallerPromptTest, AnsweringNoRemovesNothing) {
  start();
  HWND question = waitForBox(process.hProcess);
  ASSERT_NE(question, nullptr);
  ASSERT_NE(GetDlgItem(question, IDYES), nullptr) << "the first box is the question";
  click(question, IDNO);
  EXPECT_EQ(exitCode(), 1);
  EXPECT_TRUE(exists(library()));
  EXPECT_TRUE(exists(script()));
  EXPECT_TRUE(registered());
}

TEST_F(UninstallerPromptTest, AnsweringYesAsksNothingMoreAndRemoves) {
  start();
  HWND question = waitForBox(process.hProcess);
  ASSERT_NE(question, nullptr);
  ASSERT_NE(GetDlgItem(question, IDYES), nullptr);
  click(question, IDYES);
  HWND done = waitForBox(process.hProcess);
  ASSERT_NE(done, nullptr) << "a closing message";
  EXPECT_EQ(GetDlgItem(done, IDYES), nullptr) << "asked a second time";
  // Checked while the closing box is still open, which proves that the removal came before the
  // message.
  EXPECT_FALSE(exists(library())) << "removed before the closing message";
  click(done, IDOK);
  EXPECT_EQ(exitCode(), 0);
  EXPECT_FALSE(exists(root + "\\Torvix"));
  EXPECT_FALSE(exists(script()));
  EXPECT_FALSE(registered());
}

TEST_F(UninstallerPromptTest, TellsAboutAFileInUseAndKeepsTheRegistration) {
  // Sharing reads but not deletion lets the uninstaller read and compare the plug-in's bytes while
  // deleting the file fails, which leads to exit code 3 (kFilesInUse).
  HANDLE held = CreateFileA(library().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  start();
  HWND question = waitForBox(process.hProcess);
  ASSERT_NE(question, nullptr);
  click(question, IDYES);
  HWND report = waitForBox(process.hProcess);
  ASSERT_NE(report, nullptr) << "the file in use is reported";
  EXPECT_EQ(GetDlgItem(report, IDYES), nullptr);
  click(report, IDOK);
  EXPECT_EQ(exitCode(), 3);
  // Released before TearDown, whose DeleteFileA would otherwise fail on the plug-in.
  CloseHandle(held);
  EXPECT_TRUE(exists(library()));
  EXPECT_TRUE(exists(script()));
  EXPECT_TRUE(registered());
}

}  // namespace
