// Removal of earlier installations against the prefix's real registry and file system, with the fake registration
// server recording how it was run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iexplorer/ie_install_dialog.h"
#include "tests/support/ie_test_support.h"
#include "tests/support/win_test_support.h"

namespace {

using namespace ietest;
using namespace wintest;

// The space in this root, and in the folders below it, makes each test depend on paths being
// passed on whole, quoted wherever a command line carries them.
const char* const kRoot = "C:\\ie removal";
const char* const kFakeServer = "C:\\ie removal\\fake tools\\reg svr32.exe";
const char* const kOldFolder = "C:\\ie removal\\Downloaded Program Files";
const char* const kOldControl = "C:\\ie removal\\Downloaded Program Files\\IETorv.dll";
// Relative to HKEY_CLASSES_ROOT. TearDown puts "SOFTWARE\Classes\" in front to reach the same key
// through HKEY_LOCAL_MACHINE.
const char* const kServerKey = "CLSID\\{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}\\InprocServer32";

// Keys that a removal must delete with everything below them. Tests pick entries by index: the
// first is the class that also holds kServerKey, the second stands in for a foreign key, so the
// order matters.
const char* const kTrees[] = {
    "SOFTWARE\\Classes\\CLSID\\{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}",
    "SOFTWARE\\Classes\\Brannic.Torvix Player",
    "SOFTWARE\\Classes\\Brannic.Torvix Player.1",
    "SOFTWARE\\Classes\\TypeLib\\{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}",
    "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}",
};
// Keys that belong to the same product but must survive a removal.
const char* const kKeptKeys[] = {
    "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object",
    "SOFTWARE\\Classes\\Interface\\{5C20D7A5-94E2-11D2-B1F3-0060970C2E17}",
};

// A backslash separates keys in the registry, so a path can be one single key name only with
// forward slashes: "C:\a\b.dll" becomes "C:/a/b.dll".
std::string withSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearRegistry(kOldControl);
    deleteFolder(kRoot);
    ASSERT_TRUE(installFakeServer(kFakeServer));
    ASSERT_TRUE(makeFolders(kOldFolder));
    windowsCopy = windowsFolder() + "\\IETorv.dll";
    ASSERT_TRUE(writeFile(windowsCopy, "old copy"));
    dialog = new IEInstallDialog(GetModuleHandleA(nullptr));
    ASSERT_LT(strlen(kFakeServer), static_cast<size_t>(kPathRoom));
    strcpy(dialog->installer.regsvr32Path, kFakeServer);
  }
  void TearDown() override {
    delete dialog;
    clearRegistry(kOldControl);
    deleteTree(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\") + kServerKey);
    if (!oldShort.empty()) {
      HKEY shared;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_ALL_ACCESS, &shared) == ERROR_SUCCESS) {
        RegDeleteValueA(shared, oldShort.c_str());
        RegDeleteValueA(shared, "C:\\ie removal\\other.dll");
        RegCloseKey(shared);
      }
    }
    DeleteFileA(windowsCopy.c_str());
    deleteFolder(kRoot);
  }

  // An earlier installation as the registration leaves it, registered by the short path of `kOldControl`.
  void registerOldControl() {
    // The file has to exist before its short path is asked for, since the file system gives short
    // names only to existing files.
    ASSERT_TRUE(writeFile(kOldControl, "old control"));
    oldShort = shortPath(kOldControl);
    ASSERT_FALSE(oldShort.empty());
    // If both spellings were equal, the tests could not show that the removal works with the path
    // as it was registered.
    ASSERT_NE(oldShort, kOldControl);
    for (const char* tree : kTrees) {
      ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, tree, nullptr, "old"));
      // Two levels below each tree force the removal to descend: RegDeleteKeyA refuses a key that
      // still has sub-keys.
      ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, std::string(tree) + "\\Level1\\Level2", "v", "old"));
    }
    // This registered path is where the removal starts. It is the short form, so the server call,
    // the usage key and the shared value are all expected under that spelling.
    ASSERT_TRUE(writeString(HKEY_CLASSES_ROOT, kServerKey, nullptr, oldShort));
    usageKey = std::string(kModuleUsagePrefix) + withSlashes(oldShort);
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, usageKey, ".Owner", kClassId));
    // A sub-key here too, so the usage key can't be removed by a single plain deletion.
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, usageKey + "\\Below", nullptr, "x"));
    ASSERT_TRUE(writeDword(HKEY_LOCAL_MACHINE, kSharedDllsKey, oldShort.c_str(), 1));
    // A neighbour's value in the same key, with a number of its own, shows later that only the old
    // control's value was taken out.
    ASSERT_TRUE(writeDword(HKEY_LOCAL_MACHINE, kSharedDllsKey, "C:\\ie removal\\other.dll", 2));
    for (const char* key : kKeptKeys) ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, key, nullptr, "kept"));
  }

  IEInstallDialog* dialog = nullptr;
  std::string windowsCopy;
  // Empty until registerOldControl has run; TearDown relies on that.
  std::string oldShort;
  std::string usageKey;
};

// Everything but the server registration is set up here, under the long path of the control. The
// removal must take the missing "InprocServer32" entry as "nothing installed" and still return
// true.
TEST_F(RemovalTest, AFirstInstallRunsNothingAndTouchesNoRegistryKey) {
  // Trees of the class without its "InprocServer32" registration are not the removal's business.
  ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, kTrees[1], nullptr, "someone else's"));
  const std::string usage = std::string(kModuleUsagePrefix) + withSlashes(kOldControl);
  ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, usage, ".Owner", kClassId));
  ASSERT_TRUE(writeDword(HKEY_LOCAL_MACHINE, kSharedDllsKey, kOldControl, 1));
  ASSERT_TRUE(writeFile(kOldControl, "an unregistered control"));
  // Takes the usage key and all the trees in a fixed order, so that two snapshots can be compared
  // as a whole and a changed value is noticed as well as a missing key.
  auto snapshotAll = [&usage] {
    std::vector<std::string> lines = snapshotTree(HKEY_LOCAL_MACHINE, usage);
    for (const char* tree : kTrees) {
      std::vector<std::string> more = snapshotTree(HKEY_LOCAL_MACHINE, tree);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
  };
  const std::vector<std::string> before = snapshotAll();
  EXPECT_TRUE(dialog->removePreviousInstall());
  const std::vector<std::string> after = snapshotAll();
  EXPECT_EQ(after, before);
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, usage));
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, kOldControl));
  EXPECT_TRUE(fileExists(kOldControl));
  EXPECT_TRUE(serverCalls(kFakeServer).empty());
  EXPECT_FALSE(fileExists(windowsCopy)) << "the Windows-folder copy is deleted on every run";
}

// The full course of a removal: the server is run once, then the trees, the usage key, the shared
// value, the control and the Windows-folder copy are gone, while the neighbours stay.
TEST_F(RemovalTest, AnEarlierRegisteredControlIsUnregisteredAndDeleted) {
  registerOldControl();
  EXPECT_TRUE(dialog->removePreviousInstall());

  const std::vector<ServerCall> calls = serverCalls(kFakeServer);
  ASSERT_EQ(calls.size(), 1u);
  // The first and last elements arrive as single arguments only if the command line keeps the
  // spaces of the server's path together.
  const std::vector<std::string> arguments = {kFakeServer, "/u", "/s", "/c", oldShort};
  EXPECT_EQ(calls[0].crtArgs, arguments);
  EXPECT_EQ(calls[0].shellArgs, arguments);

  for (const char* tree : kTrees) EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, tree)) << tree;
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kServerKey));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, usageKey));
  EXPECT_FALSE(valueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, oldShort.c_str()));
  // Starts at 0, so a failed read also fails the comparison with 2 below.
  DWORD other = 0;
  EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, kSharedDllsKey, "C:\\ie removal\\other.dll", &other));
  EXPECT_EQ(other, 2u);
  for (const char* key : kKeptKeys) EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, key)) << key;
  EXPECT_FALSE(fileExists(kOldControl));
  EXPECT_FALSE(fileExists(windowsCopy));
}

// A registration whose file has gone is no reason to run the server or to delete keys, and it is
// not a failure either. The Windows-folder copy is still deleted, because that step doesn't depend
// on the old control.
TEST_F(RemovalTest, ARegisteredControlThatIsGoneLeavesItsRegistration) {
  registerOldControl();
  ASSERT_TRUE(DeleteFileA(kOldControl));
  EXPECT_TRUE(dialog->removePreviousInstall());
  EXPECT_TRUE(serverCalls(kFakeServer).empty());
  for (const char* tree : kTrees) EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, tree)) << tree;
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kSharedDllsKey, oldShort.c_str()));
  EXPECT_FALSE(fileExists(windowsCopy));
}

TEST_F(RemovalTest, ALockedOldControlStopsBeforeTheWindowsFolderAndTheClassFiles) {
  registerOldControl();
  const std::string classes = windowsFolder() + "\\Java\\Classes\\com";
  // Asked before makeFolders creates the folder; afterwards the answer would be true in every case
  // and the clean-up would never delete it.
  const bool javaExisted = folderExists(windowsFolder() + "\\Java");
  ASSERT_TRUE(makeFolders(classes));
  ASSERT_TRUE(writeFile(classes + "\\Viewer.class", "class"));
  // Open as a running browser holds it: others may read, nobody may delete.
  HANDLE lock = CreateFileA(kOldControl, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  EXPECT_FALSE(dialog->removePreviousInstall());
  // Closed before the checks, because TearDown could not delete the control while this handle
  // denies deletion.
  CloseHandle(lock);

  // The server still runs once: the lock lets others read, so the old control counts as present,
  // and only the later deletion fails.
  EXPECT_EQ(serverCalls(kFakeServer).size(), 1u);
  EXPECT_TRUE(fileExists(kOldControl));
  EXPECT_TRUE(fileExists(windowsCopy));
  EXPECT_TRUE(fileExists(classes + "\\Viewer.class"));
  // The registration was already removed before the delete was tried.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kTrees[0]));
  DeleteFileA((classes + "\\Viewer.class").c_str());
  // A Java folder that was there before the test is left in place.
  if (!javaExisted) deleteFolder(windowsFolder() + "\\Java");
}

TEST_F(RemovalTest, AKeyTreeThreeLevelsDeepIsRemovedLeavesFirst) {
  const std::string root = "SOFTWARE\\Torvix Removal Test";
  const std::string tree = root + "\\Tree";
  // Branches of uneven depth and number: B1 has two leaves, while A2 and C2 are leaves one level
  // higher. A walk that loses its place among siblings after a deletion would leave some of them
  // behind.
  for (const char* leaf : {"A\\A1\\A1x", "A\\A2", "B\\B1\\B1x", "B\\B1\\B1y", "C\\C1\\C1x", "C\\C2"})
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, tree + "\\" + leaf, "value", leaf));
  ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, tree, "top", "value"));
  // Shares the parent with the tree, so a deletion that reaches one level too high would show.
  ASSERT_TRUE(createKey(HKEY_LOCAL_MACHINE, root + "\\Sibling"));
  // The platform refuses to delete a key that still has sub-keys, so a complete removal means leaves went first.
  ASSERT_NE(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (tree + "\\A").c_str()), ERROR_SUCCESS);

  EXPECT_EQ(dialog->installer.removal().deleteKeyTree(HKEY_LOCAL_MACHINE, tree.c_str()), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, tree));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, root + "\\Sibling"));
  EXPECT_NE(dialog->installer.removal().deleteKeyTree(HKEY_LOCAL_MACHINE, tree.c_str()), ERROR_SUCCESS)
      << "a missing key fails";
  deleteTree(HKEY_LOCAL_MACHINE, root);
}

// The class-file walk below the Windows folder: which folders exist, and which files must be gone afterwards.
struct WalkCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and must
  // be unique.
  const char* name;
  std::vector<const char*> folders;  // below the Windows folder
  std::vector<const char*> deleted;  // files (created by the case) that must be deleted
  std::vector<const char*> kept;     // files that must stay
};

// RemovalTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ClassFileWalkTest : public RemovalTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ClassFileWalkTest, DeletesTheViewersClassFilesOnly) {
  const std::string windows = windowsFolder();
  // The test ends by deleting the whole Java folder, which is acceptable only when the test itself
  // created it.
  if (folderExists(windows + "\\Java")) GTEST_SKIP() << "the prefix has a Java folder of its own";
  for (const char* folder : GetParam().folders) ASSERT_TRUE(makeFolders(windows + "\\" + folder));
  for (const char* file : GetParam().deleted) ASSERT_TRUE(writeFile(windows + "\\" + file, file));
  for (const char* file : GetParam().kept) ASSERT_TRUE(writeFile(windows + "\\" + file, file));
  const std::string start = std::string(kRoot) + "\\start here";
  ASSERT_TRUE(makeFolders(start));
  // The walk changes the current directory. Starting in a folder with a class file of its own
  // shows both that the directory is given back and that no deletion by a relative name happens in
  // the wrong place.
  ASSERT_TRUE(SetCurrentDirectoryA(start.c_str()));
  ASSERT_TRUE(writeFile(start + "\\Here.class", "not in the walk"));

  EXPECT_TRUE(dialog->removePreviousInstall());

  EXPECT_EQ(currentDirectory(), start);
  EXPECT_TRUE(fileExists(start + "\\Here.class"));
  for (const char* file : GetParam().deleted) EXPECT_FALSE(fileExists(windows + "\\" + file)) << file;
  for (const char* file : GetParam().kept) EXPECT_TRUE(fileExists(windows + "\\" + file)) << file;
  // Windows doesn't remove a folder that is a process's current directory, so the test steps out
  // of kRoot before TearDown deletes it.
  SetCurrentDirectoryA(windows.c_str());
  deleteFolder(windows + "\\Java");
}

// The walk deletes only in "com" and "com\torvix". In NoCom it can't get that far, so even
// "Java\Classes\Other.class" stays; in ComWithoutTorvix the files of "com" go although the next
// folder is missing. Files in "other" and "deeper" show that it doesn't descend into further
// sub-folders.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ClassFileWalkTest,
    ::testing::Values(WalkCase{"NoJava", {}, {}, {}},
                      WalkCase{"NoCom", {"Java\\Classes"}, {}, {"Java\\Top.class", "Java\\Classes\\Other.class"}},
                      WalkCase{"ComWithoutTorvix",
                               {"Java\\Classes\\com\\other"},
                               {"Java\\Classes\\com\\A.class", "Java\\Classes\\com\\B.class"},
                               {"Java\\Classes\\Other.class", "Java\\Classes\\com\\readme.txt",
                                "Java\\Classes\\com\\other\\C.class"}},
                      WalkCase{"ComWithTorvix",
                               {"Java\\Classes\\com\\torvix\\deeper", "Java\\Classes\\com\\other"},
                               {"Java\\Classes\\com\\A.class", "Java\\Classes\\com\\torvix\\Viewer.class",
                                "Java\\Classes\\com\\torvix\\Scene.class"},
                               {"Java\\Classes\\com\\other\\C.class", "Java\\Classes\\com\\torvix\\deeper\\D.class",
                                "Java\\Classes\\com\\torvix\\notes.txt"}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
