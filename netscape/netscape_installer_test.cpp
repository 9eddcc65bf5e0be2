// The Netscape install logic over the in-memory platform: no dialog, no display, no disk, so these run beside every
// other test. What a run leaves (files, the uninstall script,
// the uninstaller's registration), the progress positions it reports and the warnings it shows.
#include "netscape/netscape_installer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/install_archive.h"
#include "tests/support/memory_platform.h"
#include "tests/support/netscape_test_archive.h"

using namespace netscape_test;

namespace {

constexpr char kViewerKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";
constexpr char kOldPluginKey[] =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Plugin";
constexpr char kRunOnceKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kUninstallerWarning[] = "Unable to write uninstaller !";
constexpr char kFailureWarning[] =
    "One or more file operation failed!\nTry again after closing all programs,logoff-logon or restart!";

class RecordedProgress : public NetscapeInstaller::Progress {
 public:
  void begin(uint32_t high) override {
    highest = static_cast<int64_t>(high);
    positions.clear();
    positions.push_back(0);
  }
  void moveTo(uint32_t position) override { positions.push_back(position); }
  int64_t highest = -1;
  std::vector<uint32_t> positions;
};

class NetscapeInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = "C:\\nsinstaller";
    windows = root + "\\windows";
    ASSERT_TRUE(platform.makeFolders(windows));
    platform.variables["SystemRoot"] = windows;
    platform.putString(kOldPluginKey, "DisplayName", "old");
    platform.putString(kRunOnceKey, "Torvix Netscape Viewer", "again");
    platform.putString(kRunOnceKey, "Other", "kept");
  }
  void TearDown() override {
    // The product keeps its archive's document for the whole run; a test process loads many, so it frees each.
    delete archive.loadedDocument();
  }

  void openArchive(const Members& members) {
    const std::string bytes = buildArchive(members);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  // A folder below the test's folder, made.
  std::string location(const std::string& name) {
    const std::string path = root + "\\" + name;
    EXPECT_TRUE(platform.makeFolders(path)) << path;
    return path;
  }
  // Runs the installer over `slots` (empty text: an empty slot); `failed` as the run leaves it.
  bool run(const std::vector<std::string>& slots) {
    char* locations[5] = {};
    for (size_t i = 0; i < slots.size() && i < 5; ++i) {
      if (!slots[i].empty()) locations[i] = const_cast<char*>(slots[i].c_str());
    }
    bool failed = false;
    NetscapeInstaller installer(platform, archive, nullptr, progress);
    installer.install(locations, 5, failed);
    return failed;
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> texts;
    for (const MemoryPlatform::Box& box : platform.boxes) texts.push_back(box.caption + ": " + box.text);
    return texts;
  }

  MemoryPlatform platform;
  InstallArchive archive{platform};
  RecordedProgress progress;
  std::string root;
  std::string windows;
};

const std::string kLibrary = patternBytes(2 * 8192 + 100, 11);
const std::string kJar = patternBytes(5000, 12);
const std::string kUninstaller = patternBytes(3000, 13);

Members standardMembers() {
  return {{"NPTorvixP.dll", kLibrary}, {"NNTorvix.jar", kJar}, {"TVXUninst.exe", kUninstaller}};
}

TEST_F(NetscapeInstallerTest, WritesEveryLocationTheScriptAndTheRegistration) {
  openArchive(standardMembers());
  const std::string first = location("first");
  const std::string fourth = location("fourth");
  EXPECT_FALSE(run({first, "", "", fourth}));

  for (const std::string& folder : {first, fourth}) {
    EXPECT_EQ(platform.fileBytes(folder + "\\NPTorvixP.dll"), kLibrary) << folder;
    EXPECT_EQ(platform.fileBytes(folder + "\\Torvix\\Interface\\NNTorvix.jar"), kJar) << folder;
  }
  EXPECT_EQ(platform.fileBytes(windows + "\\TVXUninst.exe"), kUninstaller);
  EXPECT_EQ(platform.fileBytes(windows + "\\TVXUninst.script"), first + "\\NPTorvixP.dll\r\n*" + first + "\\Torvix\r\n" +
                                                           fourth + "\\NPTorvixP.dll\r\n*" + fourth + "\\Torvix\r\n");

  std::string text;
  EXPECT_TRUE(platform.readString(kViewerKey, "DisplayName", &text));
  EXPECT_EQ(text, "Torvix Netscape Viewer");
  EXPECT_TRUE(platform.readString(kViewerKey, "UninstallString", &text));
  EXPECT_EQ(text, "TVXUninst.exe");
  EXPECT_FALSE(platform.keyExists(kOldPluginKey));
  EXPECT_FALSE(platform.readString(kRunOnceKey, "Torvix Netscape Viewer", &text));
  EXPECT_TRUE(platform.readString(kRunOnceKey, "Other", &text));
  EXPECT_TRUE(platform.boxes.empty()) << ::testing::PrintToString(boxTexts());
  EXPECT_EQ(platform.openKeys(), 0u) << "every key opened is closed again";
}

// Positions: per slot, from base (J + N) * slot / 8192, one step per piece of the library and then of the jar.
struct ProgressCase {
  const char* name;
  size_t librarySize;
  size_t jarSize;
  std::vector<int> slots;
  int64_t highest;
  std::vector<uint32_t> positions;
};

class NetscapeProgressTest : public NetscapeInstallerTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(NetscapeProgressTest, CountsPiecesFromTheSlotBase) {
  const ProgressCase& c = GetParam();
  openArchive({{"NPTorvixP.dll", patternBytes(c.librarySize, 1)},
               {"NNTorvix.jar", patternBytes(c.jarSize, 2)},
               {"TVXUninst.exe", "u"}});
  std::vector<std::string> slots(5);
  for (int slot : c.slots) slots[static_cast<size_t>(slot)] = location("slot" + std::to_string(slot));
  EXPECT_FALSE(run(slots));
  EXPECT_EQ(progress.highest, c.highest);
  EXPECT_EQ(progress.positions, c.positions);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NetscapeProgressTest,
    ::testing::Values(
        // 16484 + 5000 bytes: base of slot 2 is 21484 * 2 / 8192 = 5; three library pieces, one jar piece.
        ProgressCase{"ZeroAndTwo", 2 * 8192 + 100, 5000, {0, 2}, 5 + 3 + 1 - 1, {0, 0, 1, 2, 3, 5, 6, 7, 8}},
        // Whole pieces only: 8192 + 8192 bytes, slot 1 starts at 2.
        ProgressCase{"WholePieces", 8192, 8192, {1}, 2 + 1 + 1 - 1, {0, 2, 3}},
        // Nothing to copy: the range still has a top of 1 and no piece moves the bar.
        ProgressCase{"EmptyMembers", 0, 0, {0}, 1, {0}}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// Failures: which warnings come, in order, whether the run counts as failed and what stays of the files.
struct FailureCase {
  const char* name;
  bool withLibrary;
  bool withJar;
  bool withWindowsFolder;
  bool blockSecondSlot;  // a file where the second location's plug-in folder should be made
  bool failed;
  std::vector<std::string> warnings;
  bool secondLibraryWritten;
  bool jarsWritten;
};

class NetscapeFailureTest : public NetscapeInstallerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NetscapeFailureTest, WarnsAndKeepsWhatCouldBeWritten) {
  const FailureCase& c = GetParam();
  Members members = {{"TVXUninst.exe", kUninstaller}};
  if (c.withLibrary) members.push_back({"NPTorvixP.dll", kLibrary});
  if (c.withJar) members.push_back({"NNTorvix.jar", kJar});
  openArchive(members);
  if (!c.withWindowsFolder) platform.variables.clear();
  const std::string first = location("first");
  const std::string second = location("second");
  if (c.blockSecondSlot) {
    ASSERT_TRUE(platform.putFile(second + "\\Torvix", "a file, not a folder"));
  }

  EXPECT_EQ(run({first, second}), c.failed);

  std::vector<std::string> expected;
  for (const std::string& warning : c.warnings) expected.push_back("Warning!: " + warning);
  EXPECT_EQ(boxTexts(), expected);
  for (const MemoryPlatform::Box& box : platform.boxes) EXPECT_EQ(box.style, UINT(MB_ICONEXCLAMATION | MB_OK));
  EXPECT_EQ(platform.fileExists(second + "\\NPTorvixP.dll"), c.secondLibraryWritten);
  EXPECT_EQ(platform.fileExists(first + "\\Torvix\\Interface\\NNTorvix.jar"), c.jarsWritten);
  EXPECT_EQ(platform.fileExists(windows + "\\TVXUninst.script"), c.withWindowsFolder);
  // The uninstaller is registered whatever happened to the files.
  EXPECT_TRUE(platform.keyExists(kViewerKey));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NetscapeFailureTest,
    ::testing::Values(FailureCase{"BlockedPluginFolder", true, true, true, true, true, {kFailureWarning}, true, true},
                      FailureCase{"NoLibraryMember", false, true, true, false, true, {kFailureWarning}, false, true},
                      // A jar that is not in the archive is written empty and fails nothing.
                      FailureCase{"NoJarMember", true, false, true, false, false, {}, true, true},
                      FailureCase{
                          "NoWindowsFolder", true, true, false, false, false, {kUninstallerWarning}, true, true},
                      FailureCase{"NoWindowsFolderAndNoLibrary",
                                  false,
                                  true,
                                  false,
                                  false,
                                  true,
                                  {kUninstallerWarning, kFailureWarning},
                                  false,
                                  true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Without its registration or its whole script the uninstaller cannot undo the run: the user is told once, and the
// plug-in files are written all the same.
TEST_F(NetscapeInstallerTest, AnUnregisteredUninstallerIsWarnedOf) {
  openArchive(standardMembers());
  platform.deniedKeys.insert(kViewerKey);
  const std::string first = location("first");
  EXPECT_FALSE(run({first}));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{std::string("Warning!: ") + kUninstallerWarning});
  EXPECT_EQ(platform.fileBytes(first + "\\NPTorvixP.dll"), kLibrary);
}

TEST_F(NetscapeInstallerTest, AScriptLineWrittenShortIsWarnedOf) {
  openArchive(standardMembers());
  const std::string first = location("first");
  // The uninstaller goes in one write; the script's first line is the second.
  platform.failCall(MemoryPlatform::Call::WriteFile, 2, MemoryPlatform::Failure::ShortWrite);
  EXPECT_FALSE(run({first}));
  EXPECT_TRUE(platform.faultStruck());
  EXPECT_EQ(boxTexts(), std::vector<std::string>{std::string("Warning!: ") + kUninstallerWarning});
  EXPECT_NE(platform.fileBytes(windows + "\\TVXUninst.script"), first + "\\NPTorvixP.dll\r\n*" + first + "\\Torvix\r\n");
  EXPECT_EQ(platform.fileBytes(first + "\\NPTorvixP.dll"), kLibrary);
}

TEST_F(NetscapeInstallerTest, WindowsFolderFromTheFirstUsableVariable) {
  openArchive(standardMembers());
  // SystemRoot of 199 characters or more does not fit its room; winbootdir is used then.
  platform.variables["SystemRoot"] = std::string(199, 'x');
  const std::string other = location("winboot");
  platform.variables["winbootdir"] = other;
  EXPECT_FALSE(run({location("first")}));
  EXPECT_EQ(platform.fileBytes(other + "\\TVXUninst.exe"), kUninstaller);
  EXPECT_FALSE(platform.fileExists(windows + "\\TVXUninst.exe"));
}

}  // namespace
