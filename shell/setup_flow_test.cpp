// The installer's main flow under Wine: TorvixSetup.exe, or a copy of it carrying a test archive, started as its
// own process and driven by window messages: which installer dialogs a selection leads to, damaged archives, the
// splash after the load and its close request, and the time from start to the selection dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "resources/resource.h"
#include "tests/support/dialog_test_driver.h"
#include "tests/support/win_test_support.h"

namespace {

const char kSelection[] = "Select items to install";
const char kNetscape[] = "Torvix Netscape Plugin Installer";
const char kExplorer[] = "Torvix Internet Explorer Plugin Installer";

// One run of the program: started on construction, killed on destruction if it still runs.
class SetupRun {
 public:
  explicit SetupRun(const std::string& program) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string commandLine = "\"" + program + "\"";
    startTick = GetTickCount();
    started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info) != 0;
  }
  ~SetupRun() {
    if (!started) return;
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }

  bool ok() const { return started; }

  HWND find(const char* caption, const char* className = "#32770") const {
    wintest::WindowQuery query;
    query.process = info.dwProcessId;
    query.className = className;
    query.caption = caption;
    return wintest::findWindow(query);
  }

  // Waits for the dialog captioned `caption`, noting every installer dialog seen on the way.
  HWND waitFor(const char* caption, DWORD timeoutMs = 60000) {
    HWND found = nullptr;
    DialogTestDriver::waitFor(
        [&] {
          // Looked for before the installers are noted: a dialog that appears in between is then noted too.
          found = find(caption);
          noteInstallers();
          return found != nullptr || exited();
        },
        timeoutMs);
    return found;
  }

  // Waits for the process to end, noting installer dialogs; its exit code, or -1 after the time-out.
  long waitForExit(DWORD timeoutMs = 60000) {
    DialogTestDriver::waitFor(
        [&] {
          noteInstallers();
          return exited();
        },
        timeoutMs);
    DWORD code = 0;
    if (!exited() || !GetExitCodeProcess(info.hProcess, &code)) return -1;
    return static_cast<long>(code);
  }

  bool exited() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }
  const std::set<std::string>& installersSeen() const { return seen; }
  DWORD startedAt() const { return startTick; }

 private:
  void noteInstallers() {
    if (find(kNetscape) != nullptr) seen.insert(kNetscape);
    if (find(kExplorer) != nullptr) seen.insert(kExplorer);
  }

  PROCESS_INFORMATION info = {};
  bool started = false;
  DWORD startTick = 0;
  std::set<std::string> seen;
};

void click(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Flips entry `index` as the list does when the user selects it.
void flip(HWND selection, int index) {
  HWND list = GetDlgItem(selection, IDC_COMPONENT_LIST);
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageA(selection, WM_COMMAND, MAKEWPARAM(IDC_COMPONENT_LIST, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

class SetupFlowTest : public ::testing::Test {
 protected:
  // A copy of the program whose resource "BINARY" 113 holds `archive`, without the seal of the archive it was built
  // with (as a copy whose archive another writer replaced).
  std::string programWith(const std::string& archive) {
    folder = wintest::tempFolder("flow");
    EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string copy = folder + "\\TorvixSetup.exe";
    EXPECT_TRUE(CopyFileA(wintest::winePath(TORVIX_SETUP_EXE).c_str(), copy.c_str(), FALSE));
    HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
    EXPECT_NE(update, nullptr);
    EXPECT_TRUE(UpdateResourceA(update, "BINARY", MAKEINTRESOURCEA(IDR_ARCHIVE),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), const_cast<char*>(archive.data()),
                                static_cast<DWORD>(archive.size())));
    EXPECT_TRUE(UpdateResourceA(update, "BINARY", MAKEINTRESOURCEA(IDR_ARCHIVE_SEAL),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), nullptr, 0));
    EXPECT_TRUE(EndUpdateResourceA(update, FALSE));
    return copy;
  }

  void TearDown() override {
    if (!folder.empty()) wintest::removeTree(folder);
  }

  std::string folder;
};

TEST_F(SetupFlowTest, SplashIsUpWithoutTheNoticeOnceTheSelectionShows) {
  SetupRun run(wintest::winePath(TORVIX_SETUP_EXE));
  ASSERT_TRUE(run.ok());
  HWND selection = run.waitFor(kSelection);
  ASSERT_NE(selection, nullptr);
  std::printf("start to selection dialog: %lu ms\n", GetTickCount() - run.startedAt());

  HWND splash = run.find("Torvix Installer", "TorvixInstaller");
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(GetWindow(selection, GW_OWNER), splash);
  RECT client;
  GetClientRect(splash, &client);
  // Let the splash's pending paint (without the notice) come through the dialog's loop.
  SendMessageA(splash, WM_NULL, 0, 0);
  shell_test::Canvas picture(client.right, client.bottom);
  HDC dc = GetDC(splash);
  ASSERT_TRUE(picture.copyFrom(dc, 0, 0));
  ReleaseDC(splash, dc);
  EXPECT_EQ(picture.pixel(5, 0), 0x0000FFu);
  EXPECT_EQ(picture.pixel(5, client.bottom - 1), 0x000000u);
  int white = 0;
  for (int y = client.bottom / 2 - 30; y < client.bottom / 2 + 30; ++y) {
    for (int x = 0; x < client.right; x += 2) {
      // The selection dialog sits in the middle; only what lies beside it counts.
      POINT at = {x, y};
      ClientToScreen(splash, &at);
      RECT dialog;
      GetWindowRect(selection, &dialog);
      if (PtInRect(&dialog, at)) continue;
      white += picture.pixel(x, y) == 0xFFFFFF;
    }
  }
  EXPECT_EQ(white, 0) << "the wait notice is still painted";

  click(selection, IDC_DECLINE);
  EXPECT_EQ(run.waitForExit(), 0);
}

// Which installer dialogs a selection leads to; each installer met is declined at its agreement page.
struct SelectionCase {
  const char* name;
  bool flipNetscape;
  bool flipExplorer;
  int button;
  std::set<std::string> installers;
};

class SetupSelectionTest : public SetupFlowTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SetupSelectionTest, RunsTheCheckedInstallersNetscapeFirst) {
  const SelectionCase& selectionCase = GetParam();
  SetupRun run(wintest::winePath(TORVIX_SETUP_EXE));
  ASSERT_TRUE(run.ok());
  HWND selection = run.waitFor(kSelection);
  ASSERT_NE(selection, nullptr);
  if (selectionCase.flipNetscape) flip(selection, 0);
  if (selectionCase.flipExplorer) flip(selection, 1);
  click(selection, selectionCase.button);
  for (const char* installer : {kNetscape, kExplorer}) {
    if (selectionCase.installers.count(installer) == 0) continue;
    HWND dialog = run.waitFor(installer);
    ASSERT_NE(dialog, nullptr) << installer;
    // Netscape always comes first: the IE dialog must not be up with it.
    if (installer == kNetscape) {
      EXPECT_EQ(run.find(kExplorer), nullptr);
    }
    EXPECT_EQ(wintest::windowText(GetDlgItem(dialog, IDC_ADVANCE)), "Yes");
    click(dialog, IDC_DECLINE);  // "No"
    DialogTestDriver::waitFor([dialog] { return !IsWindow(dialog); });
  }
  EXPECT_EQ(run.waitForExit(), 0);
  EXPECT_EQ(run.installersSeen(), selectionCase.installers);
}

const SelectionCase kSelectionCases[] = {
    {"BothCheckedNoInNetscapeStillLeadsToExplorer", false, false, IDC_ADVANCE, {kNetscape, kExplorer}},
    {"OnlyNetscape", false, true, IDC_ADVANCE, {kNetscape}},
    {"OnlyExplorer", true, false, IDC_ADVANCE, {kExplorer}},
    {"BothUncheckedContinueRunsNone", true, true, IDC_ADVANCE, {}},
    {"CancelRunsNone", false, false, IDC_DECLINE, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SetupSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// Archives that load only in part, or not at all, still lead through the selection to the installers, with
// whatever members were read.
struct ArchiveCase {
  const char* name;
  bool truncate;
  bool garbage;
  const char* agreement;
};

class SetupArchiveTest : public SetupFlowTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(SetupArchiveTest, StillRunsWithTheMembersItHolds) {
  const ArchiveCase& archiveCase = GetParam();
  std::string big;
  for (uint32_t i = 0, x = 99; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    big.push_back(static_cast<char>(x >> 24));
  }
  std::string archive =
      shell_test::buildArchive({{"viewer.txt", "Agreement of a damaged archive"}, {"IETorv.dll", big}});
  ASSERT_FALSE(archive.empty());
  if (archiveCase.truncate) archive.resize(archive.size() / 2);
  if (archiveCase.garbage) archive = "This is not an archive at all, only words.";

  SetupRun run(programWith(archive));
  ASSERT_TRUE(run.ok());
  HWND selection = run.waitFor(kSelection);
  ASSERT_NE(selection, nullptr);
  flip(selection, 0);  // Internet Explorer only
  click(selection, IDC_ADVANCE);
  HWND explorer = run.waitFor(kExplorer);
  ASSERT_NE(explorer, nullptr);
  EXPECT_EQ(wintest::windowText(GetDlgItem(explorer, IDC_AGREEMENT_TEXT)), archiveCase.agreement);
  click(explorer, IDC_DECLINE);
  EXPECT_EQ(run.waitForExit(), 0);
}

const ArchiveCase kArchiveCases[] = {
    {"Whole", false, false, "Agreement of a damaged archive"},
    {"CutInTheMiddle", true, false, "Agreement of a damaged archive"},
    {"NotAnArchive", false, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SetupArchiveTest, ::testing::ValuesIn(kArchiveCases),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) { return info.param.name; });

TEST_F(SetupFlowTest, ClosingTheSplashCancelsTheSelectionAndEndsTheProgram) {
  SetupRun run(wintest::winePath(TORVIX_SETUP_EXE));
  ASSERT_TRUE(run.ok());
  HWND selection = run.waitFor(kSelection);
  ASSERT_NE(selection, nullptr);
  HWND splash = run.find("Torvix Installer", "TorvixInstaller");
  ASSERT_NE(splash, nullptr);
  PostMessageA(splash, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.waitForExit(), 0);
  EXPECT_TRUE(run.installersSeen().empty());
}

TEST_F(SetupFlowTest, ClosingTheSplashDuringAnInstallerStartsNoFurtherOne) {
  SetupRun run(wintest::winePath(TORVIX_SETUP_EXE));
  ASSERT_TRUE(run.ok());
  HWND selection = run.waitFor(kSelection);
  ASSERT_NE(selection, nullptr);
  click(selection, IDC_ADVANCE);
  HWND netscape = run.waitFor(kNetscape);
  ASSERT_NE(netscape, nullptr);
  PostMessageA(run.find("Torvix Installer", "TorvixInstaller"), WM_CLOSE, 0, 0);
  EXPECT_EQ(run.waitForExit(), 0);
  EXPECT_EQ(run.installersSeen(), std::set<std::string>{kNetscape});
}

}  // namespace
