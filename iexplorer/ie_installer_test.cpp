// The Internet Explorer install sequence over the in-memory platform: no dialog, no display, no disk, so these run
// beside every other test. The order of what it does (removal,
// files, registration server, table), what it leaves, and its one error box.
#include "iexplorer/ie_installer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "chunks/chunk_document.h"
#include "shell/install_archive.h"
#include "tests/support/memory_platform.h"
#include "tests/support/ie_test_archive.h"

using namespace ietest;

namespace {

// The fake registry takes the hive and the key as one string, so "HKLM\\" is put in front here,
// while the installer passes HKEY_LOCAL_MACHINE and the key apart.
const std::string kClassKey = std::string("HKLM\\SOFTWARE\\Classes\\CLSID\\") + kClassId;
const std::string kServerKey = kClassKey + "\\InprocServer32";
const std::string kUnitKey =
    std::string("HKLM\\SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kClassId;
const std::string kShared = std::string("HKLM\\") + kSharedDllsKey;

class IEInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = "C:\\ieinstaller";
    platform.windows = root + "\\windows";
    platform.system = root + "\\system";
    cache = root + "\\ie cache";
    ASSERT_TRUE(platform.makeFolders(platform.windows));
    ASSERT_TRUE(platform.makeFolders(cache));
    platform.putString(std::string("HKLM\\") + kCacheSettingsKey, "0", cache);
  }
  void TearDown() override {
    // The product keeps its archive's document for the whole run; a test process loads many, so it frees each.
    delete archive.loadedDocument();
  }

  void openArchive(const std::vector<Member>& members) { ASSERT_TRUE(ietest::openArchive(&archive, members)); }
  std::vector<Member> standardMembers() const {
    return {
        {"torv.inf", "inf text"}, {"IETorv.dll", "control bytes"}, {"IETorvDate", dateMember(1999, 7, 5, 1, 9, 3, 7)}};
  }
  std::string controlPath() const { return cache + "\\IETorv.dll"; }
  std::string regsvr32() const { return platform.system + "\\regsvr32.exe"; }
  std::vector<std::string> commandLines() const {
    std::vector<std::string> lines;
    for (const MemoryPlatform::Run& run : platform.runs) {
      EXPECT_EQ(run.program, regsvr32());
      lines.push_back(run.commandLine);
    }
    return lines;
  }

  MemoryPlatform platform;
  InstallArchive archive{platform};
  std::string root;
  std::string cache;
};

TEST_F(IEInstallerTest, WritesTheFilesRunsTheServerAndWritesTheTable) {
  openArchive(standardMembers());
  IEInstaller installer(platform);
  ASSERT_TRUE(installer.pathsFit);
  EXPECT_EQ(installer.controlPath, controlPath());
  installer.install(&archive, nullptr);

  EXPECT_EQ(platform.fileBytes(cache + "\\torv.inf"), "inf text");
  EXPECT_EQ(platform.fileBytes(controlPath()), "control bytes");
  // The cache folder holds a blank, so the control path is quoted; the program path is not.
  EXPECT_EQ(commandLines(), std::vector<std::string>{regsvr32() + " /s /c \"" + controlPath() + "\""});
  std::string text;
  EXPECT_TRUE(platform.readString(kServerKey, nullptr, &text));
  EXPECT_EQ(text, controlPath());
  EXPECT_TRUE(platform.readString(kUnitKey + "\\InstalledVersion", "LastModified", &text));
  EXPECT_EQ(text, "Mon, 5 Jul 1999 9:3:7 GMT");
  std::string usage = controlPath();
  for (char& c : usage) {
    if (c == '\\') c = '/';
  }
  EXPECT_TRUE(platform.keyExists(std::string("HKLM\\") + kModuleUsagePrefix + usage));
  DWORD count = 0;
  EXPECT_TRUE(platform.readDword(kShared, controlPath().c_str(), &count));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(platform.openKeys(), 0u) << "every key opened is closed again";
}

TEST_F(IEInstallerTest, SecondInstallLeavesTheSameRegistry) {
  openArchive(standardMembers());
  IEInstaller first(platform);
  first.install(&archive, nullptr);
  const std::vector<std::string> once = platform.snapshot();
  platform.runs.clear();
  IEInstaller second(platform);
  second.install(&archive, nullptr);
  EXPECT_EQ(platform.snapshot(), once);
  // The control the first run registered is taken away (unregistered, its file deleted) before it is written again.
  EXPECT_EQ(commandLines(), (std::vector<std::string>{regsvr32() + " /u /s /c \"" + controlPath() + "\"",
                                                      regsvr32() + " /s /c \"" + controlPath() + "\""}));
  EXPECT_EQ(platform.fileBytes(controlPath()), "control bytes");
}

TEST_F(IEInstallerTest, RemovesAnEarlierInstallationFirst) {
  openArchive(standardMembers());
  const std::string old = root + "\\old\\IETorv.dll";
  ASSERT_TRUE(platform.makeFolders(root + "\\old"));
  ASSERT_TRUE(platform.putFile(old, "old control"));
  platform.putString(kServerKey, nullptr, old);
  platform.putString(kClassKey + "\\Deep\\Deeper", "x", "y");
  platform.putString("HKLM\\SOFTWARE\\Classes\\Brannic.Torvix Player.1\\Stale", nullptr, kClassId);
  platform.putDword(kShared, old.c_str(), 3);
  platform.putDword(kShared, "C:\\other.dll", 2);
  std::string usage = std::string("HKLM\\") + kModuleUsagePrefix + old;
  for (size_t i = std::string("HKLM\\").size() + strlen(kModuleUsagePrefix); i < usage.size(); ++i) {
    if (usage[i] == '\\') usage[i] = '/';
  }
  platform.putString(usage, ".Owner", kClassId);
  const std::string classes = platform.windows + "\\Java\\Classes\\com";
  ASSERT_TRUE(platform.makeFolders(classes + "\\torvix"));
  ASSERT_TRUE(platform.putFile(classes + "\\A.class", "a"));
  ASSERT_TRUE(platform.putFile(classes + "\\keep.txt", "k"));
  ASSERT_TRUE(platform.putFile(classes + "\\torvix\\B.class", "b"));
  ASSERT_TRUE(platform.putFile(platform.windows + "\\IETorv.dll", "older copy"));

  IEInstaller installer(platform);
  installer.install(&archive, nullptr);

  EXPECT_EQ(commandLines(), (std::vector<std::string>{regsvr32() + " /u /s /c " + old,
                                                      regsvr32() + " /s /c \"" + controlPath() + "\""}));
  EXPECT_FALSE(platform.fileExists(old));
  EXPECT_FALSE(platform.keyExists(kClassKey + "\\Deep"));
  EXPECT_FALSE(platform.keyExists("HKLM\\SOFTWARE\\Classes\\Brannic.Torvix Player.1\\Stale"));
  EXPECT_FALSE(platform.keyExists(usage));
  DWORD count = 0;
  EXPECT_FALSE(platform.readDword(kShared, old.c_str(), &count));
  EXPECT_TRUE(platform.readDword(kShared, "C:\\other.dll", &count));
  EXPECT_FALSE(platform.fileExists(classes + "\\A.class"));
  EXPECT_FALSE(platform.fileExists(classes + "\\torvix\\B.class"));
  EXPECT_TRUE(platform.fileExists(classes + "\\keep.txt"));
  EXPECT_FALSE(platform.fileExists(platform.windows + "\\IETorv.dll"));
  EXPECT_EQ(platform.fileBytes(controlPath()), "control bytes");
}

// The earlier control has lost its registration by then, so the user is told to close the programs and try again.
TEST_F(IEInstallerTest, AnEarlierControlThatCannotBeDeletedEndsTheInstallWithTheWriteError) {
  openArchive(standardMembers());
  const std::string old = root + "\\old.dll";
  ASSERT_TRUE(platform.putFile(old, "in use"));
  ASSERT_TRUE(platform.setReadOnly(old, true));
  platform.putString(kServerKey, nullptr, old);

  IEInstaller installer(platform);
  installer.install(&archive, nullptr);
  platform.setReadOnly(old, false);

  EXPECT_EQ(commandLines(), std::vector<std::string>{regsvr32() + " /u /s /c " + old});
  EXPECT_FALSE(platform.fileExists(controlPath()));
  EXPECT_FALSE(platform.keyExists(kUnitKey));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, kWriteErrorText);
}

// The "LastModified" text of a control written at `time` (seconds since 1970, UTC).
std::string lastModifiedAt(std::time_t time) {
  const std::tm* utc = std::gmtime(&time);
  if (utc == nullptr) return std::string();
  const ControlDate date = {static_cast<uint16_t>(utc->tm_year + 1900), static_cast<uint16_t>(utc->tm_mon + 1),
                            static_cast<uint16_t>(utc->tm_wday),        static_cast<uint16_t>(utc->tm_mday),
                            static_cast<uint16_t>(utc->tm_hour),        static_cast<uint16_t>(utc->tm_min),
                            static_cast<uint16_t>(utc->tm_sec)};
  char text[kPathRoom];
  IERegistration::formatLastModified(date, text);
  return text;
}

TEST_F(IEInstallerTest, WithoutADateMemberTheControlFilesWriteTimeInUtcIsRegistered) {
  // With no "IETorvDate" member, controlDate falls back to the last-write time of the control file
  // just written.
  openArchive({{"torv.inf", "inf text"}, {"IETorv.dll", "control bytes"}});
  const std::time_t before = std::time(nullptr);
  IEInstaller installer(platform);
  installer.install(&archive, nullptr);
  const std::time_t after = std::time(nullptr);

  std::string text;
  ASSERT_TRUE(platform.readString(kUnitKey + "\\InstalledVersion", "LastModified", &text));
  // Written between the two readings of the clock, give or take the file system's own rounding.
  bool written = false;
  // The text has whole seconds, so each candidate second is formatted and compared. An install
  // that starts and ends within one second gives five candidates.
  for (std::time_t second = before - 2; second <= after + 2 && !written; ++second) {
    written = text == lastModifiedAt(second);
  }
  EXPECT_TRUE(written) << text << " is not the time of the install, " << lastModifiedAt(before);
}

// What makes the install show its write error: once, with nothing registered and no server run.
struct WriteErrorCase {
  const char* name;
  bool withInf;
  bool withControl;
  size_t cacheLength;  // 0: the test's cache folder
};

// Takes over the fixture's folders and fake platform, and adds one run for each WriteErrorCase.
class IEWriteErrorTest : public IEInstallerTest, public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(IEWriteErrorTest, ShowsTheErrorOnceAndRegistersNothing) {
  const WriteErrorCase& c = GetParam();
  std::vector<Member> members = {{"IETorvDate", dateMember(1999, 7, 5, 1, 9, 3, 7)}};
  if (c.withInf) members.push_back({"torv.inf", "inf"});
  if (c.withControl) members.push_back({"IETorv.dll", "control"});
  openArchive(members);
  if (c.cacheLength != 0) {
    // "C:\\" is three characters, hence the subtraction: 250 gives 3 + 247. The setting must be in
    // place before the installer is built.
    platform.putString(std::string("HKLM\\") + kCacheSettingsKey, "0", "C:\\" + std::string(c.cacheLength - 3, 'c'));
  }
  IEInstaller installer(platform);
  installer.install(&archive, nullptr);

  // Stops the test here if there is no box, since the next lines read the first one.
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, kWriteErrorText);
  EXPECT_EQ(platform.boxes[0].caption, "Error");
  EXPECT_EQ(platform.boxes[0].style, UINT(MB_ICONWARNING | MB_OK));
  // install returns right after the box, ahead of both the registration server and the table.
  EXPECT_TRUE(platform.runs.empty());
  EXPECT_FALSE(platform.keyExists(kClassKey));
}

// In the 250 case the folder itself fits, but the 11 characters of "\\IETorv.dll" make 261, more
// than MAX_PATH (260) even without the terminator.
INSTANTIATE_TEST_SUITE_P(Causes, IEWriteErrorTest,
                         ::testing::Values(WriteErrorCase{"NoInfMember", false, true, 0},
                                           WriteErrorCase{"NoControlMember", true, false, 0},
                                           // 250 characters: "\\IETorv.dll" does not fit after it.
                                           WriteErrorCase{"CacheFolderTooLongForTheControlPath", true, true, 250},
                                           // More than the buffer holds: never replaced by the default folder.
                                           WriteErrorCase{"CacheFolderTooLongForItsBuffer", true, true, 300}),
                         [](const ::testing::TestParamInfo<WriteErrorCase>& info) {
                           // This becomes part of the test's name, so each case needs a unique
                           // name without blanks.
                           return std::string(info.param.name);
                         });

// The browser's folder is not known then: the default is not guessed, nothing is written and the user is told.
TEST_F(IEInstallerTest, ACacheSettingThatCannotBeReadIsNotReplacedByTheDefault) {
  openArchive(standardMembers());
  platform.deniedKeys.insert(std::string("HKLM\\") + kCacheSettingsKey);
  IEInstaller installer(platform);
  EXPECT_FALSE(installer.pathsFit);
  installer.install(&archive, nullptr);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, kWriteErrorText);
  EXPECT_FALSE(platform.fileExists(platform.windows + "\\Downloaded Program Files\\IETorv.dll"));
  EXPECT_FALSE(platform.keyExists(kClassKey));
}

// A value the table could not write is passed over, as before, and the user hears of it once at the end.
TEST_F(IEInstallerTest, AValueThatCannotBeWrittenShowsTheWriteErrorAfterTheTable) {
  openArchive(standardMembers());
  IEInstaller installer(platform);
  platform.failCall(MemoryPlatform::Call::SetValue, 1);
  installer.install(&archive, nullptr);
  EXPECT_TRUE(platform.faultStruck());
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, kWriteErrorText);
  EXPECT_TRUE(platform.keyExists(kUnitKey + "\\InstalledVersion")) << "the rows after it are written";
}

TEST_F(IEInstallerTest, WithoutACacheSettingTheControlGoesBelowTheWindowsFolder) {
  // An empty value counts as no registered folder, so the constructor takes the default. It just
  // composes the paths; the default folder need not exist.
  platform.putString(std::string("HKLM\\") + kCacheSettingsKey, "0", "");
  IEInstaller installer(platform);
  EXPECT_TRUE(installer.pathsFit);
  EXPECT_EQ(installer.cacheFolder, platform.windows + "\\Downloaded Program Files");
  EXPECT_EQ(installer.controlPath, platform.windows + "\\Downloaded Program Files\\IETorv.dll");
  EXPECT_EQ(installer.regsvr32Path, regsvr32());
}

// A table that stops part way leaves a control the browser cannot use: the user hears of it.
TEST_F(IEInstallerTest, AKeyThatCannotBeCreatedEndsTheTableWithTheWriteError) {
  openArchive(standardMembers());
  platform.deniedKeys.insert(kClassKey + "\\ProgID");
  IEInstaller installer(platform);
  installer.install(&archive, nullptr);
  EXPECT_TRUE(platform.keyExists(kClassKey + "\\MiscStatus\\1")) << "row 9, before it";
  EXPECT_FALSE(platform.keyExists(kClassKey + "\\Programmable")) << "row 11, after it";
  EXPECT_FALSE(platform.keyExists(kUnitKey));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, kWriteErrorText);
  EXPECT_EQ(platform.openKeys(), 0u);
}

}  // namespace
