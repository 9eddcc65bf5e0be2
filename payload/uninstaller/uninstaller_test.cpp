// Runs the built TVXUninst.exe on installs laid out in a scratch folder, as the Netscape installer leaves them:
// it must remove what the script lists and nothing else.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "payload/member_path.h"

namespace {

const char kRegistrationKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void writeFile(const std::string& path, const std::string& contents) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(contents.data(), 1, contents.size(), file);
  std::fclose(file);
}

// The scratch folder's own clean-up; the uninstaller itself never removes a folder with contents.
void removeTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(folder.c_str());
}

class UninstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    ASSERT_TRUE(n > 0 && n < sizeof temp);
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%stvxuninst-%lu-%d", temp, GetCurrentProcessId(), ++counter);
    root_ = name;
    removeTree(root_);
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << root_;
    windows_ = root_ + "\\WINDOWS";
    ASSERT_TRUE(CreateDirectoryA(windows_.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(memberPath("TVXUninst.exe").c_str(), (windows_ + "\\TVXUninst.exe").c_str(), FALSE))
        << memberPath("TVXUninst.exe");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRegistrationKey);
  }

  void TearDown() override {
    removeTree(root_);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRegistrationKey);
  }

  // Lays out what the installer writes for one target folder and adds its two script lines.
  std::string install(const char* name) {
    std::string location = root_ + "\\" + name;
    for (size_t slash = location.find('\\', root_.size() + 1); slash != std::string::npos;
         slash = location.find('\\', slash + 1)) {
      CreateDirectoryA(location.substr(0, slash).c_str(), nullptr);
    }
    CreateDirectoryA(location.c_str(), nullptr);
    CreateDirectoryA((location + "\\Torvix").c_str(), nullptr);
    CreateDirectoryA((location + "\\Torvix\\Interface").c_str(), nullptr);
    writeFile(location + "\\NPTorvixP.dll", "MZ plug-in");
    writeFile(location + "\\Torvix\\Interface\\NNTorvix.jar", "PK jar");
    script_ += location + "\\NPTorvixP.dll\r\n*" + location + "\\Torvix\r\n";
    return location;
  }

  std::string scriptPath() const { return windows_ + "\\TVXUninst.script"; }
  void writeScript() { writeFile(scriptPath(), script_); }

  void registerUninstaller() {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRegistrationKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char name[] = "Torvix Netscape Viewer";
    RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
    const char command[] = "TVXUninst.exe";
    RegSetValueExA(key, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command), sizeof command);
    RegCloseKey(key);
  }

  bool registered() const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistrationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // Runs the uninstaller copy without prompts, in the Windows folder as its current folder; its exit code.
  long runUninstaller() {
    std::string command = "\"" + windows_ + "\\TVXUninst.exe\" /s";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, windows_.c_str(), &startup,
                        &process)) {
      return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
  }

  void expectRemoved(const std::string& location) {
    EXPECT_FALSE(exists(location + "\\NPTorvixP.dll"));
    EXPECT_FALSE(exists(location + "\\Torvix"));
    EXPECT_TRUE(exists(location)) << "the target folder itself is not the installer's";
  }

  std::string root_;
  std::string windows_;
  std::string script_;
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
  EXPECT_TRUE(exists(windows_ + "\\TVXUninst.exe"));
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
  std::string victim = root_ + "\\Victim";
  CreateDirectoryA(victim.c_str(), nullptr);
  CreateDirectoryA((victim + "\\Interface").c_str(), nullptr);
  writeFile(victim + "\\Interface\\NNTorvix.jar", "not ours");
  writeFile(victim + "\\notes.txt", "not ours");
  writeFile(windows_ + "\\NPTorvixP.dll", "relative to the current folder");
  script_ += victim + "\\notes.txt\r\n*" + victim + "\r\nNPTorvixP.dll\r\n*" + location + "\\Torvix\\..\\Torvix\r\n";
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  expectRemoved(location);
  EXPECT_TRUE(exists(victim + "\\notes.txt"));
  EXPECT_TRUE(exists(victim + "\\Interface\\NNTorvix.jar"));
  EXPECT_TRUE(exists(windows_ + "\\NPTorvixP.dll"));
}

TEST_F(UninstallerRunTest, ItemsAlreadyGoneAndRepeatedLinesAreNoError) {
  std::string location = install("Plugins");
  script_ += script_;  // the same location chosen twice
  script_ += root_ + "\\Gone\\NPTorvixP.dll\r\n*" + root_ + "\\Gone\\Torvix\r\n";
  writeScript();
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 0);
  expectRemoved(location);
  EXPECT_FALSE(registered());
}

TEST_F(UninstallerRunTest, WithoutScriptRemovesNothing) {
  std::string location = install("Plugins");
  registerUninstaller();

  EXPECT_EQ(runUninstaller(), 2);
  EXPECT_TRUE(exists(location + "\\NPTorvixP.dll"));
  EXPECT_TRUE(exists(location + "\\Torvix\\Interface\\NNTorvix.jar"));
  EXPECT_TRUE(registered());
}

}  // namespace
