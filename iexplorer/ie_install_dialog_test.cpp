// The Internet Explorer installer driven as the user runs it: template 124 on the main thread, a driver thread that
// finds the dialog and clicks its buttons, the prefix's real registry, file system and registration server (or the
// fake one where its arguments are checked).
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "iexplorer/ie_install_dialog.h"
#include "shell/command_line.h"
#include "tests/support/ie_test_support.h"
#include "resources/resource.h"
#include "shell/install_archive.h"
#include "tests/support/win_test_support.h"

namespace {

using namespace ietest;
using namespace wintest;

// FindWindowA matches this text exactly, so it must stay equal to the caption in template 124;
// otherwise waitForDialog never finds the window.
const char* const kCaption = "Torvix Internet Explorer Plugin Installer";
// Every path below contains blanks on purpose: an argument that is not quoted would reach the
// registration server in pieces.
const char* const kRoot = "C:\\ie install";
const char* const kCacheFolder = "C:\\ie install\\Downloaded Program Files";
const char* const kControlPath = "C:\\ie install\\Downloaded Program Files\\IETorv.dll";
const char* const kInfPath = "C:\\ie install\\Downloaded Program Files\\torv.inf";
const char* const kFakeServer = "C:\\ie install\\fake tools\\reg svr32.exe";
// Matches the date member that SetUp builds: year 1999, month 7, day 5, weekday 1 (Monday),
// 9:03:07. Day, hour, minute and second are written without leading zeros.
const char* const kDateText = "Mon, 5 Jul 1999 9:3:7 GMT";

// Runs the template and hands back the value the dialog ended with.
class ProbeDialog : public IEInstallDialog {
 public:
  using IEInstallDialog::IEInstallDialog;
  // IEInstallDialog::run() discards the template's result and returns true in every case, so the
  // tests need this way to see which button ended the dialog.
  INT_PTR runForResult() { return runTemplate(IDD_IE_INSTALL); }
};

// What one page shows, copied while the dialog is open so that it can be checked after the window
// is gone. readPage fills the fields by position, so their order must match its initializer list.
struct PageView {
  bool advanceVisible, declineVisible, finishVisible;
  bool textVisible, captionVisible, finalVisible, questionVisible;
  std::string advanceText, declineText, text;
};

// Works for hidden controls too, because visibility does not affect a control's text. At most 4095
// characters come back; a missing control gives an empty string.
std::string itemText(HWND window, int id) {
  char text[4096] = "";
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

PageView readPage(HWND window) {
  // IsWindowVisible also needs every parent to be visible, so these flags mean something only
  // while the dialog itself is on screen.
  auto visible = [window](int id) { return IsWindowVisible(GetDlgItem(window, id)) != 0; };
  return {visible(IDC_ADVANCE),       visible(IDC_DECLINE),      visible(IDC_FINISH),
          visible(IDC_AGREEMENT_TEXT), visible(IDC_PAGE_CAPTION), visible(IDC_FINAL_MESSAGE),
          visible(IDC_QUESTION),       itemText(window, IDC_ADVANCE), itemText(window, IDC_DECLINE),
          itemText(window, IDC_AGREEMENT_TEXT)};
}

// Polls for up to 500 x 20 ms, about ten seconds, then gives null. Waiting for visibility, not
// just existence, matters: WM_INITDIALOG is handled before the dialog is shown, so the first page
// is already built when the driver gets the window.
HWND waitForDialog() {
  for (int i = 0; i < 500; ++i) {
    HWND window = FindWindowA("#32770", kCaption);
    if (window != nullptr && IsWindowVisible(window)) return window;
    Sleep(20);
  }
  return nullptr;
}

// SendMessageA returns only after the dialog's thread has handled the click. A page read next is
// therefore complete, and a click that starts the install returns when the install is over.
void click(HWND window, int id) { SendMessageA(GetDlgItem(window, id), BM_CLICK, 0, 0); }

// Runs `dialog` modally on this thread while `driver` works it from another; the driver gets the dialog window.
// Whatever the driver leaves open is cancelled, so a failing test cannot hang.
INT_PTR runDriven(ProbeDialog* dialog, const std::function<void(HWND)>& driver) {
  // Capturing by reference is sound because the thread is joined before runDriven returns.
  std::thread thread([&driver] {
    HWND window = waitForDialog();
    if (window == nullptr) {
      ADD_FAILURE() << "no dialog appeared";
      return;
    }
    driver(window);
    // Without a window manager, hiding a top-level window under Wine waits two seconds for X to confirm it.
    for (int i = 0; i < 500 && IsWindow(window); ++i) Sleep(20);
    if (IsWindow(window)) {
      ADD_FAILURE() << "the dialog did not end";
      // Posted, not sent, so this thread does not block on a dialog that has stopped answering.
      // The high word of the command is zero, which is how a button click reports itself.
      PostMessageA(window, WM_COMMAND, IDC_DECLINE, 0);
    }
  });
  const INT_PTR result = dialog->runForResult();
  // After the join, whatever the driver stored in the test's local variables can be read here
  // without a lock.
  thread.join();
  return result;
}

// Empty when the sample control has not been built. SetUp then installs other bytes, and the test
// that loads the control through COM skips itself.
std::string payloadControl() { return fileBytes(TORVIX_PAYLOAD_CONTROL); }

// Gives each test a known registry, an empty test folder, a fake registration server and a list of
// archive members. A test may change the members or the cache setting, but must do so before
// makeDialog, which builds the archive and lets the constructor read the paths.
class IEInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleaned before as well as after a test, so that entries left by an aborted run cannot affect
    // this one. The cache folder is not created here: its absence is how several tests show that
    // nothing was installed.
    clearRegistry(kControlPath);
    deleteFolder(kRoot);
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, kCacheSettingsKey, "0", kCacheFolder));
    ASSERT_TRUE(installFakeServer(kFakeServer));
    control = payloadControl();
    // The length is given because the text contains a zero byte: 28 characters, the zero and 16
    // more make 45. Without it the string would end at the zero, and a writer that stops there
    // would go unnoticed.
    if (control.empty()) control = std::string("MZ stands in for the control\0with a zero byte", 45);
    // The first install test reads the inf file's bytes as members[1], so the order of the first
    // two entries matters.
    members = {{"viewer.txt", "Torvix licence\r\nSecond line"},
               {"torv.inf", "[version]\r\nsignature=\"$CHICAGO$\"\r\n"},
               {"IETorv.dll", control},
               {"IETorvDate", dateMember(1999, 7, 5, 1, 9, 3, 7)}};
  }
  void TearDown() override {
    // The dialog points at the fixture's archive, so it goes first, while the archive still
    // exists. Tests that never made a dialog leave null here, which delete accepts.
    delete dialog;
    clearRegistry(kControlPath);
    deleteTree(HKEY_LOCAL_MACHINE, kCacheSettingsKey);
    deleteFolder(kRoot);
  }
  // A dialog reading the registry as it stands now, with an archive of `members`.
  void makeDialog(bool fakeServer) {
    if (damagedMember != nullptr) {
      ASSERT_TRUE(openDamagedArchive(&archive, members, damagedMember, damagedByCut));
    } else {
      ASSERT_TRUE(openArchive(&archive, members));
    }
    dialog = new ProbeDialog(GetModuleHandleA(nullptr));
    dialog->archive = &archive;
    // Has to follow construction, because the constructor fills this buffer with the system's own
    // regsvr32 path.
    if (fakeServer) strcpy(dialog->installer.regsvr32Path, kFakeServer);
  }
  // Set before makeDialog: the member the archive carries damaged (see openDamagedArchive).
  const char* damagedMember = nullptr;
  bool damagedByCut = false;
  void removeMember(const char* name) {
    for (size_t i = 0; i < members.size(); ++i)
      if (members[i].name == name) members.erase(members.begin() + static_cast<long>(i));
  }
  // The short path is worked out anew on each call, since a file has a short name only once it
  // exists. Where the values matter, call this after the install.
  std::vector<ExpectedValue> table(const std::string& date = kDateText) const {
    return expectedTable(kControlPath, shortPath(kControlPath), kCacheFolder, date);
  }
  // Uses the table for the default date, so two snapshots are comparable only for installs that
  // took their date from the archive member.
  std::vector<std::string> snapshot() const { return snapshotTable(table(), kControlPath); }
  // The user's way through: Yes, Ok, then the completion page's OK.
  INT_PTR runAsTheUser() {
    return runDriven(dialog, [](HWND window) {
      click(window, IDC_ADVANCE);
      click(window, IDC_ADVANCE);
      click(window, IDC_FINISH);
    });
  }

  InstallArchive archive;
  ProbeDialog* dialog = nullptr;
  std::string control;
  std::vector<Member> members;
};

TEST_F(IEInstallTest, AFirstInstallAsTheUserRunsIt) {
  makeDialog(false);
  ASSERT_NE(shortPath(kCacheFolder), kCacheFolder) << "the cache folder needs a distinct short name";
  MessageBoxWatcher boxes;
  std::vector<PageView> pages;
  // Looked up between the two clicks, the only moment that can show the first page change has no
  // side effects. It is stored here and checked after the dialog has ended.
  bool untouchedAfterYes = false;
  const INT_PTR result = runDriven(dialog, [&](HWND window) {
    pages.push_back(readPage(window));
    click(window, IDC_ADVANCE);
    pages.push_back(readPage(window));
    untouchedAfterYes = !folderExists(kCacheFolder) &&
                        !keyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId);
    click(window, IDC_ADVANCE);
    pages.push_back(readPage(window));
    click(window, IDC_FINISH);
  });
  EXPECT_EQ(result, IDC_FINISH);
  // Fatal, because the checks below index all three pages.
  ASSERT_EQ(pages.size(), 3u);

  const PageView& agreement = pages[0];
  EXPECT_EQ(agreement.advanceText, "Yes");
  EXPECT_EQ(agreement.declineText, "No");
  EXPECT_EQ(agreement.text, "Torvix licence\r\nSecond line");
  EXPECT_TRUE(agreement.textVisible && agreement.questionVisible && agreement.advanceVisible &&
              agreement.declineVisible);
  EXPECT_FALSE(agreement.finishVisible || agreement.captionVisible || agreement.finalVisible);

  const PageView& confirmation = pages[1];
  EXPECT_EQ(confirmation.advanceText, "Ok");
  EXPECT_EQ(confirmation.declineText, "Cancel");
  EXPECT_TRUE(confirmation.captionVisible && confirmation.advanceVisible && confirmation.declineVisible);
  EXPECT_FALSE(confirmation.textVisible || confirmation.questionVisible || confirmation.finishVisible ||
               confirmation.finalVisible);
  EXPECT_TRUE(untouchedAfterYes) << "Yes only changes the page";

  const PageView& completion = pages[2];
  EXPECT_TRUE(completion.finishVisible && completion.finalVisible);
  EXPECT_FALSE(completion.advanceVisible || completion.declineVisible || completion.captionVisible ||
               completion.textVisible || completion.questionVisible);

  EXPECT_EQ(fileBytes(kControlPath), control);
  EXPECT_EQ(fileBytes(kInfPath), members[1].bytes);
  expectTableWritten(table());
  EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(IEInstallTest, RunningTheInstallTwiceLeavesTheSameEntries) {
  makeDialog(false);
  EXPECT_EQ(runAsTheUser(), IDC_FINISH);
  expectTableWritten(table());
  const std::vector<std::string> first = snapshot();

  // A new dialog starts again at page 0 and reads the registry as the first install left it. The
  // pointer is cleared so that TearDown cannot delete the old object again if makeDialog gives up
  // early.
  delete dialog;
  dialog = nullptr;
  makeDialog(false);
  EXPECT_EQ(runAsTheUser(), IDC_FINISH);
  EXPECT_EQ(snapshot(), first);
  DWORD count = 0;
  EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, kSharedDllsKey, kControlPath, &count));
  // The second install removes the first before registering, so the shared-file count returns to 1
  // instead of climbing to 2.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(fileBytes(kControlPath), control);
}

TEST_F(IEInstallTest, TheRegistrationServerGetsItsArgumentsWhole) {
  makeDialog(true);
  EXPECT_EQ(runAsTheUser(), IDC_FINISH);
  const std::vector<ServerCall> calls = serverCalls(kFakeServer);
  ASSERT_EQ(calls.size(), 1u) << "no earlier install: only the registration";
  // The list starts with the program itself. Unquoted, the control path alone would arrive as four
  // arguments: "C:\ie", "install\Downloaded", "Program" and "Files\IETorv.dll". The record is
  // checked under both the C runtime's and the shell's splitting rules.
  const std::vector<std::string> expected = {kFakeServer, "/s", "/c", kControlPath};
  EXPECT_EQ(calls[0].crtArgs, expected);
  EXPECT_EQ(calls[0].shellArgs, expected);
  // The server's failing exit status does not stop the table.
  expectTableWritten(table());
}

TEST(RunAndWaitTest, EveryArgumentArrivesAsOneWhateverItHolds) {
  const std::string server = "C:\\ie quoting\\a b\\fake server.exe";
  deleteFolder("C:\\ie quoting");
  ASSERT_TRUE(installFakeServer(server));
  // Each entry exercises one quoting rule. A trailing backslash inside quotes must be doubled, or
  // it would escape the closing quote. Two backslashes before a quote become four, plus one for
  // the quote itself. Backslashes elsewhere, as in the server path, stay single, and an empty
  // argument must be written as a pair of quotes or it would vanish.
  const char* const arguments[] = {"plain",
                                   "with blank",
                                   "C:\\folder with blank\\",
                                   "C:\\no blank\\",
                                   "quote\"inside",
                                   "back\\\"slash quote",
                                   "two\\\\\"slashes",
                                   "",
                                   "tab\there",
                                   "\\\\server\\share\\a file.dll",
                                   "\"quoted\""};
  // True means that the program was started and has ended; its exit status plays no part. The
  // count must equal the number of entries above.
  EXPECT_TRUE(runAndWait(Platform::machine(), server.c_str(), arguments, 11));
  // runAndWait returns only after the program ended, and the fake writes its record late.
  const std::vector<ServerCall> calls = serverCalls(server);
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> expected = {server};
  expected.insert(expected.end(), std::begin(arguments), std::end(arguments));
  EXPECT_EQ(calls[0].crtArgs, expected);
  EXPECT_EQ(calls[0].shellArgs, expected);

  // A program that cannot be started and an empty program path both give false, with nothing to
  // wait for.
  EXPECT_FALSE(runAndWait(Platform::machine(), "C:\\ie quoting\\missing.exe", arguments, 1));
  EXPECT_FALSE(runAndWait(Platform::machine(), "", arguments, 1));
  deleteFolder("C:\\ie quoting");
}

// Declining ends the dialog with result 2 and leaves the system as it was.
struct DeclineCase {
  // Becomes part of the test's name through the lambda at the instantiation, so it may hold only
  // letters, digits and underscores and must be unique.
  const char* name;
  bool confirmFirst;  // "Yes" before declining
  bool closeBox;      // the caption's close box instead of button 2
};

class DeclineTest : public IEInstallTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DeclineTest, LeavesTheSystemUnchanged) {
  makeDialog(true);
  const DeclineCase& how = GetParam();
  const INT_PTR result = runDriven(dialog, [&how](HWND window) {
    if (how.confirmFirst) click(window, IDC_ADVANCE);
    if (how.closeBox) {
      // Takes the route of the caption's close box, which the dialog manager turns into the cancel
      // command; the result must therefore be the same as for the decline button.
      SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      click(window, IDC_DECLINE);
    }
  });
  EXPECT_EQ(result, IDC_DECLINE);
  EXPECT_FALSE(folderExists(kCacheFolder));
  EXPECT_TRUE(serverCalls(kFakeServer).empty());
  for (const ExpectedValue& entry : table()) {
    // This row's key can exist without this product, so only the value named after the control
    // path must be absent. For the other rows the whole key must be.
    if (entry.row == 30) {
      EXPECT_FALSE(valueExists(entry.root, entry.key, kControlPath));
    } else {
      EXPECT_FALSE(keyExists(entry.root, entry.key)) << "row " << entry.row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, DeclineTest,
                         ::testing::Values(DeclineCase{"NoOnTheAgreement", false, false},
                                           DeclineCase{"CancelOnTheConfirmation", true, false},
                                           DeclineCase{"CloseBoxOnTheAgreement", false, true},
                                           DeclineCase{"CloseBoxOnTheConfirmation", true, true}),
                         [](const ::testing::TestParamInfo<DeclineCase>& info) { return info.param.name; });

TEST_F(IEInstallTest, WhileBusyTheButtonsDoNothing) {
  makeDialog(true);
  // Sets the busy state by hand with no dialog running. The call must return false and leave the
  // page at -1, so a second click during an install cannot start another one.
  dialog->page = -1;
  EXPECT_FALSE(dialog->advance());
  EXPECT_EQ(dialog->page.load(), -1);
  EXPECT_FALSE(folderExists(kCacheFolder));
}

// A write that fails: exactly one message box, nothing registered, the registration server not run.
enum class Folder { Usual, BlockedByAFile, Length250, Length300 };

// One way for the file writes to fail, with what it leaves behind.
struct WriteFailureCase {
  const char* name;
  // Null when the archive is complete and the folder is what fails.
  const char* missingMember;
  Folder folder;
  // The inf file is written before the control, so it stays on disk when only the control's write
  // fails.
  bool infWritten;
};

class WriteFailureTest : public IEInstallTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, ShowsTheWriteErrorOnceAndRegistersNothing) {
  const WriteFailureCase& failure = GetParam();
  if (failure.missingMember != nullptr) removeMember(failure.missingMember);
  std::string folder = kCacheFolder;
  if (failure.folder == Folder::BlockedByAFile) {
    ASSERT_TRUE(makeFolders(kRoot));
    ASSERT_TRUE(writeFile(std::string(kRoot) + "\\blocked", "a file"));
    // The parent of this folder is an ordinary file, so the folder cannot be created.
    folder = std::string(kRoot) + "\\blocked\\cache";
  } else if (failure.folder != Folder::Usual) {
    folder = std::string(kRoot) + "\\";
    // The prefix is 14 characters long, so 236 or 286 are added. At 250 the inf path would be 259
    // characters and still fit a buffer of 260 with its terminator, but the control path would be
    // 261. That case expects no inf file either: the lengths are settled before anything is
    // written.
    folder += std::string((failure.folder == Folder::Length250 ? 250 : 300) - folder.size(), 'x');
  }
  ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, kCacheSettingsKey, "0", folder));
  makeDialog(true);
  {
    MessageBoxWatcher boxes;
    // The boxes are modal: once install() returns, every one it showed has been answered and recorded.
    dialog->install();
    // Comparing with a list of one checks both the text and that it appeared exactly once.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kWriteErrorText});
  }
  EXPECT_EQ(fileExists(folder + "\\torv.inf"), failure.infWritten);
  EXPECT_FALSE(fileExists(folder + "\\IETorv.dll"));
  EXPECT_TRUE(serverCalls(kFakeServer).empty());
  // HKEY_CLASSES_ROOT is a merged view of the machine's and the user's classes, so this also
  // catches a per-user entry; the next check looks at the machine's part directly.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassId));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"NoInfMember", "torv.inf", Folder::Usual, false},
                      WriteFailureCase{"NoControlMember", "IETorv.dll", Folder::Usual, true},
                      WriteFailureCase{"FolderBlockedByAFile", nullptr, Folder::BlockedByAFile, false},
                      // 250 characters fit the buffer, but the control's path would not.
                      WriteFailureCase{"CacheFolderTooLongForTheControlPath", nullptr, Folder::Length250, false},
                      WriteFailureCase{"CacheFolderTooLongForItsBuffer", nullptr, Folder::Length300, false}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return info.param.name; });

TEST_F(IEInstallTest, AModuleUsageNameThatDoesNotFitStopsTheTableWithTheWriteError) {
  // The cache folder leaves the control path 206 characters: one more than the ModuleUsage key name can take.
  std::string folder = std::string(kRoot) + "\\";
  // The prefix takes 14 characters and the file name with its backslash 11, so 181 are added: a
  // folder of 195 characters and a control path of 206.
  folder += std::string(206 - strlen("\\IETorv.dll") - folder.size(), 'm');
  const std::string controlPath = folder + "\\IETorv.dll";
  ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, kCacheSettingsKey, "0", folder));
  makeDialog(true);
  // Confirms the path was taken whole; at 206 characters it still fits its own buffer, so only the
  // longer key name can fail.
  ASSERT_EQ(std::string(dialog->installer.controlPath), controlPath);
  {
    MessageBoxWatcher boxes;
    // The boxes are modal: once install() returns, every one it showed has been answered and recorded.
    dialog->install();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kWriteErrorText});
  }
  EXPECT_EQ(fileBytes(controlPath), control);
  // The files are written and the server has run by the time the name is found too long; only the
  // table is left unfinished.
  EXPECT_EQ(serverCalls(kFakeServer).size(), 1u);
  const std::vector<ExpectedValue> expected = expectedTable(controlPath, shortPath(controlPath), folder, kDateText);
  std::vector<ExpectedValue> before;
  // Rows below 29 must be in place and those from 29 on absent, which shows that the table stops
  // at the failing row and does not skip it.
  for (const ExpectedValue& entry : expected)
    if (entry.row < 29) before.push_back(entry);
  expectTableWritten(before);
  expectRowsAbsentFrom(expected, 29);
  // TearDown clears only the entries for the usual control path, so those for this longer one are
  // removed here.
  clearRegistry(controlPath);
}

// Where the cache folder comes from, and the paths built on it.
struct LookupCase {
  const char* name;
  bool keyPresent;
  const char* value;  // null: no value "0"
  const char* cacheFolder;  // null: the Windows folder's "Downloaded Program Files"
  const char* controlPath;
};

class CacheFolderTest : public IEInstallTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(CacheFolderTest, IsReadAtConstruction) {
  const LookupCase& lookup = GetParam();
  // Removes the setting SetUp wrote, so that each case starts with no key at all.
  deleteTree(HKEY_LOCAL_MACHINE, kCacheSettingsKey);
  if (lookup.keyPresent) {
    ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, kCacheSettingsKey));
  }
  if (lookup.value != nullptr) {
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, kCacheSettingsKey, "0", lookup.value));
  }
  // Only construction is tested, without an archive or an install, so the folders named in the
  // cases need not exist.
  IEInstallDialog constructed(GetModuleHandleA(nullptr));

  const std::string fallback = windowsFolder() + "\\Downloaded Program Files";
  EXPECT_EQ(std::string(constructed.installer.cacheFolder), lookup.cacheFolder ? lookup.cacheFolder : fallback);
  // The folder and file name are joined without tidying: "D:\Cache\" gives a path with two
  // backslashes in a row.
  EXPECT_EQ(std::string(constructed.installer.controlPath),
            lookup.controlPath ? std::string(lookup.controlPath) : fallback + "\\IETorv.dll");
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  EXPECT_EQ(std::string(constructed.installer.regsvr32Path), std::string(system) + "\\regsvr32.exe");
  EXPECT_TRUE(constructed.installer.pathsFit);
  EXPECT_EQ(constructed.page.load(), 0);
  EXPECT_EQ(constructed.ownerWindow, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CacheFolderTest,
    ::testing::Values(LookupCase{"AsStored", true, "D:\\Some Cache", "D:\\Some Cache", "D:\\Some Cache\\IETorv.dll"},
                      LookupCase{"TrailingBackslashKept", true, "D:\\Cache\\", "D:\\Cache\\",
                                 "D:\\Cache\\\\IETorv.dll"},
                      LookupCase{"NoKey", false, nullptr, nullptr, nullptr},
                      LookupCase{"NoValue", true, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// The "LastModified" date: from "IETorvDate", else (also when the member is damaged) the control file's last-write
// time in UTC.
struct DateSourceCase {
  const char* name;
  const char* member;  // null: no date member
  // When false, the expected date is worked out from the installed file instead of being the fixed
  // text.
  bool fromMember;
  const char* damage = nullptr;  // "crc": its checksum differs; "cut": its size field claims more than it holds
};

class DateSourceTest : public IEInstallTest, public ::testing::WithParamInterface<DateSourceCase> {};

TEST_P(DateSourceTest, GivesTheLastModifiedValue) {
  removeMember("IETorvDate");
  if (GetParam().member != nullptr) {
    const std::string full = dateMember(1999, 7, 5, 1, 9, 3, 7);
    members.push_back({"IETorvDate", std::string(full.data(), strlen(GetParam().member))});
  }
  if (GetParam().damage != nullptr) {
    damagedMember = "IETorvDate";
    damagedByCut = std::strcmp(GetParam().damage, "cut") == 0;
  }
  makeDialog(true);
  dialog->install();

  std::string expected = kDateText;
  if (!GetParam().fromMember) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    SYSTEMTIME time;
    ASSERT_TRUE(GetFileAttributesExA(kControlPath, GetFileExInfoStandard, &attributes));
    ASSERT_TRUE(FileTimeToSystemTime(&attributes.ftLastWriteTime, &time));
    const ControlDate date = {time.wYear, time.wMonth, time.wDayOfWeek, time.wDay,
                              time.wHour, time.wMinute, time.wSecond};
    char text[kPathRoom];
    IERegistration::formatLastModified(date, text);
    expected = text;
    EXPECT_NE(expected, kDateText);
  }
  expectTableWritten(table(expected));
}

// The member strings only give their lengths: 14 bytes, 13 bytes.
INSTANTIATE_TEST_SUITE_P(Sources, DateSourceTest,
                         ::testing::Values(DateSourceCase{"FromTheMember", "12345678901234", true},
                                           DateSourceCase{"MemberTooShort", "1234567890123", false},
                                           DateSourceCase{"NoMember", nullptr, false},
                                           DateSourceCase{"MemberDiffersFromItsChecksum", "12345678901234", false,
                                                          "crc"},
                                           DateSourceCase{"MemberCutShort", "12345678901234", false, "cut"}),
                         [](const ::testing::TestParamInfo<DateSourceCase>& info) { return info.param.name; });

TEST_F(IEInstallTest, ALockedOldControlStopsTheInstallWithTheWriteError) {
  const std::string oldControl = std::string(kRoot) + "\\old\\IETorv.dll";
  ASSERT_TRUE(makeFolders(std::string(kRoot) + "\\old"));
  ASSERT_TRUE(writeFile(oldControl, "old control"));
  ASSERT_TRUE(writeString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassId + "\\InprocServer32", nullptr,
                          oldControl));
  makeDialog(true);
  HANDLE lock = CreateFileA(oldControl.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  {
    MessageBoxWatcher boxes;
    // The boxes are modal: once install() returns, every one it showed has been answered and recorded.
    dialog->install();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kWriteErrorText});
  }
  CloseHandle(lock);
  EXPECT_TRUE(fileExists(oldControl));
  EXPECT_FALSE(folderExists(kCacheFolder));
  ASSERT_EQ(serverCalls(kFakeServer).size(), 1u);
  EXPECT_EQ(serverCalls(kFakeServer)[0].crtArgs[1], "/u");
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId));
}

TEST_F(IEInstallTest, ARealClientLoadsTheInstalledControl) {
  if (payloadControl().empty()) GTEST_SKIP() << "the sample control " TORVIX_PAYLOAD_CONTROL " is not built";
  makeDialog(false);
  EXPECT_EQ(runAsTheUser(), IDC_FINISH);
  std::string registered;
  ASSERT_TRUE(readString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassId + "\\InprocServer32", nullptr,
                         &registered));
  // The registry holds the short form of the path, not the long one the files were written under.
  EXPECT_EQ(registered, shortPath(kControlPath));

  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  CLSID classId;
  // Has to name the same class as kClassId; it is repeated because this function takes wide
  // characters.
  ASSERT_EQ(CLSIDFromString(L"{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}", &classId), S_OK);
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  // Adds no reference to the module; the object created above keeps it loaded while its path is
  // read.
  HMODULE loaded = GetModuleHandleA("IETorv.dll");
  ASSERT_NE(loaded, nullptr);
  char loadedPath[MAX_PATH] = "";
  GetModuleFileNameA(loaded, loadedPath, MAX_PATH);
  char longPath[MAX_PATH] = "";
  // COM loaded the control through its registered short path, so the module may report that form.
  // It is lengthened before the comparison, which ignores case as Windows paths do.
  GetLongPathNameA(loadedPath, longPath, MAX_PATH);
  EXPECT_EQ(lstrcmpiA(longPath, kControlPath), 0) << loadedPath;
  // Released before COM is closed down, since its code lives in the control, which CoUninitialize
  // may unload. TearDown can delete the file only once it is no longer loaded.
  if (object != nullptr) object->Release();
  CoUninitialize();
}

}  // namespace
