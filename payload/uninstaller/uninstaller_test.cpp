// Runs the built TVXUninst.exe on installs laid out in a scratch folder, as the Netscape installer leaves them:
// it must remove what the script lists and nothing else.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "payload/member_path.h"
#include "tests/support/win_test_support.h"

namespace {

const char kRegistrationKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";

using wintest::removeTree;

bool exists(const std::string& path) { return wintest::pathExists(path); }

void writeFile(const std::string& path, const std::string& contents) {
  ASSERT_TRUE(wintest::writeFile(path, contents)) << path;
}

// The bytes of a member as this build ships it (what the installer writes).
std::string shipped(const char* name) {
  std::string bytes;
  EXPECT_TRUE(wintest::readFile(memberPath(name), &bytes)) << name;
  return bytes;
}

// Creates every folder of `path` below `root` (the last part included).
void makeFolders(const std::string& root, const std::string& path) {
  for (size_t slash = path.find('\\', root.size() + 1); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
}

class UninstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = wintest::tempFolder("tvxuninst");
    ASSERT_FALSE(root.empty());
    removeTree(root);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
    windows = root + "\\WINDOWS";
    ASSERT_TRUE(CreateDirectoryA(windows.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(memberPath("TVXUninst.exe").c_str(), (windows + "\\TVXUninst.exe").c_str(), FALSE))
        << memberPath("TVXUninst.exe");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRegistrationKey);
  }

  void TearDown() override {
    removeTree(root);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRegistrationKey);
  }

  // Lays out what the installer writes for one target folder and adds its two script lines.
  std::string install(const char* name) {
    std::string location = root + "\\" + name;
    makeFolders(root, location);
    CreateDirectoryA((location + "\\Torvix").c_str(), nullptr);
    CreateDirectoryA((location + "\\Torvix\\Interface").c_str(), nullptr);
    writeFile(location + "\\NPTorvixP.dll", shipped("NPTorvixP.dll"));
    writeFile(location + "\\Torvix\\Interface\\NNTorvix.jar", shipped("NNTorvix.jar"));
    script += location + "\\NPTorvixP.dll\r\n*" + location + "\\Torvix\r\n";
    return location;
  }

  std::string scriptPath() const { return windows + "\\TVXUninst.script"; }
  void writeScript() { writeFile(scriptPath(), script); }

  void registerUninstaller() {
    ASSERT_TRUE(wintest::writeString(HKEY_LOCAL_MACHINE, kRegistrationKey, "DisplayName", "Torvix Netscape Viewer"));
    ASSERT_TRUE(wintest::writeString(HKEY_LOCAL_MACHINE, kRegistrationKey, "UninstallString", "TVXUninst.exe"));
  }

  bool registered() const { return wintest::keyExists(HKEY_LOCAL_MACHINE, kRegistrationKey); }

  // Runs the uninstaller copy without prompts, in the Windows folder as its current folder; its exit code.
  long runUninstaller() { return wintest::runToEnd("\"" + windows + "\\TVXUninst.exe\" /s", windows.c_str()); }

  void expectRemoved(const std::string& location) {
    EXPECT_FALSE(exists(location + "\\NPTorvixP.dll"));
    EXPECT_FALSE(exists(location + "\\Torvix"));
    EXPECT_TRUE(exists(location)) << "the target folder itself is not the installer's";
  }

  std::string root;
  std::string windows;
  std::string script;
};

TEST_F(UninstallerRunTest, RemovesWhatTheScriptListsThenRegistrationAndScript) {
  std::string first = install("Netscape\\Plugins");
  std::string second = install("Communicator");
  writeFile(first + "\\npother.dll", "another plug-in");
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  expectRemoved(first);
  expectRemoved(second);
  EXPECT_TRUE(exists(first + "\\npother.dll"));
  EXPECT_FALSE(registered());
  EXPECT_FALSE(exists(scriptPath()));
  EXPECT_TRUE(exists(windows + "\\TVXUninst.exe"));
}

// An item the user put below the installer's folders keeps it and the folders on its way.
class UninstallerUnrelatedFileTest : public UninstallerRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UninstallerUnrelatedFileTest, KeepsTheFileAndTheFoldersHoldingIt) {
  std::string location = install("Plugins");
  std::string relative = GetParam();
  std::string file = location + "\\" + relative;
  for (size_t slash = relative.find('\\'); slash != std::string::npos; slash = relative.find('\\', slash + 1)) {
    CreateDirectoryA((location + "\\" + relative.substr(0, slash)).c_str(), nullptr);
  }
  writeFile(file, "the user's");
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  EXPECT_TRUE(exists(file));
  EXPECT_TRUE(exists(location + "\\Torvix"));
  EXPECT_FALSE(exists(location + "\\NPTorvixP.dll"));
  EXPECT_FALSE(exists(location + "\\Torvix\\Interface\\NNTorvix.jar"));
  bool inInterface = relative.rfind("Torvix\\Interface\\", 0) == 0;
  EXPECT_EQ(exists(location + "\\Torvix\\Interface"), inInterface);
  EXPECT_FALSE(registered());
}

INSTANTIATE_TEST_SUITE_P(Places, UninstallerUnrelatedFileTest,
                         ::testing::Values("Torvix\\readme.txt", "Torvix\\Interface\\notes.txt",
                                           "Torvix\\Interface\\classes\\Extra.class", "Torvix\\Scenes\\demo.tvo"));

TEST_F(UninstallerRunTest, FileInUseKeepsRegistrationAndScriptForAnotherRun) {
  std::string busy = install("Busy");
  std::string free = install("Free");
  writeScript();
  registerUninstaller();
  // Open without delete sharing, as a running browser holds its plug-ins.
  HANDLE held = CreateFileA((busy + "\\NPTorvixP.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  EXPECT_EQ(runUninstaller(), 3);
  EXPECT_TRUE(exists(busy + "\\NPTorvixP.dll"));
  expectRemoved(free);
  EXPECT_TRUE(registered());
  EXPECT_TRUE(exists(scriptPath()));

  CloseHandle(held);
  EXPECT_EQ(runUninstaller(), 0);
  expectRemoved(busy);
  EXPECT_FALSE(registered());
  EXPECT_FALSE(exists(scriptPath()));
}

// A script can be edited by anyone who can write the Windows folder; lines the installer never writes are not
// followed, whatever they name.
TEST_F(UninstallerRunTest, DoesNotFollowLinesTheInstallerNeverWrites) {
  std::string location = install("Plugins");
  std::string victim = root + "\\Victim";
  CreateDirectoryA(victim.c_str(), nullptr);
  CreateDirectoryA((victim + "\\Interface").c_str(), nullptr);
  writeFile(victim + "\\Interface\\NNTorvix.jar", "not ours");
  writeFile(victim + "\\notes.txt", "not ours");
  writeFile(windows + "\\NPTorvixP.dll", "relative to the current folder");
  script += victim + "\\notes.txt\r\n*" + victim + "\r\nNPTorvixP.dll\r\n*" + location + "\\Torvix\\..\\Torvix\r\n";
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  expectRemoved(location);
  EXPECT_TRUE(exists(victim + "\\notes.txt"));
  EXPECT_TRUE(exists(victim + "\\Interface\\NNTorvix.jar"));
  EXPECT_TRUE(exists(windows + "\\NPTorvixP.dll"));
}

TEST_F(UninstallerRunTest, ItemsAlreadyGoneAndRepeatedLinesAreNoError) {
  std::string location = install("Plugins");
  script += script;  // the same location chosen twice
  script += root + "\\Gone\\NPTorvixP.dll\r\n*" + root + "\\Gone\\Torvix\r\n";
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  expectRemoved(location);
  EXPECT_FALSE(registered());
}

// Crafted script lines that name a file of the product's names which this install did not place: each stays, with
// the folders holding it, while the real install beside it is removed.
enum class Content { Foreign, OneByteChanged, Truncated, Shipped };

struct ForeignCase {
  const char* label;
  const char* member;    // whose name the file has: "NPTorvixP.dll" or "NNTorvix.jar"
  const char* relative;  // the file, below the scratch folder
  Content content;
  // The script line: a "%s" stands for the scratch folder.
  const char* line;
};

std::string contentOf(const ForeignCase& c) {
  std::string bytes = shipped(c.member);
  switch (c.content) {
    case Content::Foreign:
      return "the user's own " + std::string(c.member);
    case Content::OneByteChanged:
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
      return bytes;
    case Content::Truncated:
      return bytes.substr(0, bytes.size() - 1);
    case Content::Shipped:
      return bytes;
  }
  return bytes;
}

class UninstallerForeignItemTest : public UninstallerRunTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(UninstallerForeignItemTest, LeavesItInPlace) {
  const ForeignCase& c = GetParam();
  std::string location = install("Plugins");
  std::string file = root + "\\" + c.relative;
  makeFolders(root, file.substr(0, file.rfind('\\')));
  writeFile(file, contentOf(c));
  std::string line = c.line;
  line.replace(line.find("%s"), 2, root);
  script += line + "\r\n";
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  std::string kept;
  EXPECT_TRUE(wintest::readFile(file, &kept)) << file;
  EXPECT_EQ(kept, contentOf(c));
  expectRemoved(location);
  EXPECT_FALSE(registered());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UninstallerForeignItemTest,
    ::testing::Values(
        ForeignCase{"OtherPluginAnywhere", "NPTorvixP.dll", "Other\\NPTorvixP.dll", Content::Foreign,
                    "%s\\Other\\NPTorvixP.dll"},
        ForeignCase{"PluginOfTheSameSizeOneByteChanged", "NPTorvixP.dll", "Other\\NPTorvixP.dll",
                    Content::OneByteChanged, "%s\\Other\\NPTorvixP.dll"},
        ForeignCase{"PluginCutShort", "NPTorvixP.dll", "Other\\NPTorvixP.dll", Content::Truncated,
                    "%s\\Other\\NPTorvixP.dll"},
        ForeignCase{"UsersJarInAFolderThatWasThere", "NNTorvix.jar", "Existing\\Torvix\\Interface\\NNTorvix.jar",
                    Content::Foreign, "*%s\\Existing\\Torvix"},
        ForeignCase{"JarOneByteChanged", "NNTorvix.jar", "Existing\\Torvix\\Interface\\NNTorvix.jar",
                    Content::OneByteChanged, "*%s\\Existing\\Torvix"},
        ForeignCase{"OurPluginThroughALongPathPrefix", "NPTorvixP.dll", "Other\\NPTorvixP.dll", Content::Shipped,
                    "\\\\?\\%s\\Other\\NPTorvixP.dll"},
        ForeignCase{"OurPluginThroughADevicePath", "NPTorvixP.dll", "Other\\NPTorvixP.dll", Content::Shipped,
                    "\\\\.\\%s\\Other\\NPTorvixP.dll"},
        ForeignCase{"OurJarThroughAParentPart", "NNTorvix.jar", "Other\\Torvix\\Interface\\NNTorvix.jar",
                    Content::Shipped, "*%s\\Other\\Torvix\\..\\Torvix"}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.label); });

TEST_F(UninstallerRunTest, WithoutScriptRemovesNothing) {
  std::string location = install("Plugins");
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 2);
  EXPECT_TRUE(exists(location + "\\NPTorvixP.dll"));
  EXPECT_TRUE(exists(location + "\\Torvix\\Interface\\NNTorvix.jar"));
  EXPECT_TRUE(registered());
}

}  // namespace
