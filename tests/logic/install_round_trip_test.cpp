// The Netscape install followed by the uninstall, both over one in-memory machine: afterwards the machine holds
// exactly what it held before, and the uninstaller copy, which cannot remove itself while it runs. What the user put
// among the installed files between the two stays, with the folders holding it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/uninstaller/uninstaller.h"
#include "tests/support/install_machine.h"

namespace {

const char kViewerKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";

TEST(InstallRoundTripTest, UninstallLeavesTheMachineAsItWasBesidesTheUninstaller) {
  InstallMachine machine;
  const std::vector<std::string> before = machine.picture();

  ASSERT_TRUE(machine.installNetscape());
  EXPECT_EQ(machine.platform.fileBytes(machine.locations[1] + "\\NPTorvixP.dll"),
            InstallMachine::member("NPTorvixP.dll"));
  EXPECT_TRUE(machine.platform.keyExists(kViewerKey));
  EXPECT_EQ(machine.scriptEntries(), machine.possibleScriptEntries());

  EXPECT_EQ(machine.uninstall(), Uninstaller::kRemoved);
  EXPECT_EQ(machine.picture(), machine.afterUninstall(before));
  ASSERT_EQ(machine.platform.boxes.size(), 2u);
  EXPECT_EQ(machine.platform.boxes[0].text,
            "Do you want to remove the Torvix Netscape Viewer and all of its components?");
  EXPECT_EQ(machine.platform.boxes[1].text, "The Torvix Netscape Viewer has been removed.");
  EXPECT_EQ(machine.platform.openFiles(), 0u);
  EXPECT_EQ(machine.platform.openKeys(), 0u);
}

TEST(InstallRoundTripTest, TwoInstallsAreUndoneByOneUninstall) {
  InstallMachine machine;
  const std::vector<std::string> before = machine.picture();
  ASSERT_TRUE(machine.installNetscape());
  const std::vector<std::string> once = machine.picture();
  ASSERT_TRUE(machine.installNetscape());
  EXPECT_EQ(machine.picture(), once);
  EXPECT_EQ(machine.uninstall(), Uninstaller::kRemoved);
  EXPECT_EQ(machine.picture(), machine.afterUninstall(before));
}

// What stays although it should go is in use: the uninstaller lists it, keeps what a run again needs, and a run
// again once it is free ends the job.
struct InUseCase {
  const char* name;
  void (*hold)(InstallMachine& machine);
  void (*release)(InstallMachine& machine);
  std::string (*listed)(const InstallMachine& machine);
};

class InstallRoundTripInUseTest : public ::testing::TestWithParam<InUseCase> {};

TEST_P(InstallRoundTripInUseTest, IsListedAndARunAgainEndsTheJob) {
  const InUseCase& c = GetParam();
  InstallMachine machine;
  const std::vector<std::string> before = machine.picture();
  ASSERT_TRUE(machine.installNetscape());
  c.hold(machine);

  EXPECT_EQ(machine.uninstall(), Uninstaller::kFilesInUse);
  ASSERT_FALSE(machine.platform.boxes.empty());
  const std::string& text = machine.platform.boxes.back().text;
  EXPECT_NE(text.find("could not be removed because they are in use:\n\n" + c.listed(machine) + "\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(machine.platform.fileExists(machine.scriptPath));

  c.release(machine);
  EXPECT_EQ(machine.uninstall(), Uninstaller::kRemoved);
  EXPECT_EQ(machine.picture(), machine.afterUninstall(before));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, InstallRoundTripInUseTest,
    ::testing::Values(
        InUseCase{"Plugin",
                  [](InstallMachine& m) { m.platform.setReadOnly(m.locations[1] + "\\NPTorvixP.dll", true); },
                  [](InstallMachine& m) { m.platform.setReadOnly(m.locations[1] + "\\NPTorvixP.dll", false); },
                  [](const InstallMachine& m) { return m.locations[1] + "\\NPTorvixP.dll"; }},
        // An empty folder that will not go (a program's current folder, say).
        InUseCase{"EmptyInterfaceFolder",
                  [](InstallMachine& m) { m.platform.failCall(MemoryPlatform::Call::RemoveFolder, 1); },
                  [](InstallMachine& m) { m.platform.clearFault(); },
                  [](const InstallMachine& m) { return m.locations[0] + "\\Torvix\\Interface"; }},
        // The script is the last to go, after the registration.
        InUseCase{"Script", [](InstallMachine& m) { m.platform.setReadOnly(m.scriptPath, true); },
                  [](InstallMachine& m) { m.platform.setReadOnly(m.scriptPath, false); },
                  [](const InstallMachine& m) { return m.scriptPath; }}),
    [](const ::testing::TestParamInfo<InUseCase>& info) { return std::string(info.param.name); });

// What the user changes between the install and the uninstall, and what of it the uninstall must keep.
struct ChangeCase {
  const char* name;
  const char* relative;  // below the first plug-in folder
  const char* bytes;
  std::vector<const char*> keptFolders;  // below the first plug-in folder, besides the file's own
};

class InstallRoundTripChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(InstallRoundTripChangeTest, KeepsWhatIsNotTheProducts) {
  const ChangeCase& c = GetParam();
  InstallMachine machine;
  const std::vector<std::string> before = machine.picture();
  ASSERT_TRUE(machine.installNetscape());
  const std::string path = machine.locations[0] + "\\" + c.relative;
  ASSERT_TRUE(machine.platform.putFile(path, c.bytes));

  EXPECT_EQ(machine.uninstall(), Uninstaller::kRemoved);

  std::vector<std::string> expected = machine.afterUninstall(before);
  expected.push_back(MemoryPlatform::fileLine(path, c.bytes));
  for (const char* folder : c.keptFolders) expected.push_back(machine.locations[0] + "\\" + folder + "\\");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(machine.picture(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InstallRoundTripChangeTest,
    ::testing::Values(ChangeCase{"ReplacedPlugin", "NPTorvixP.dll", "the user's own build", {}},
                      ChangeCase{"ReplacedJar", "Torvix\\Interface\\NNTorvix.jar", "another jar",
                                 {"Torvix", "Torvix\\Interface"}},
                      ChangeCase{"FileInThePluginFolder", "Torvix\\readme.txt", "notes", {"Torvix"}},
                      ChangeCase{"FileInTheInterfaceFolder", "Torvix\\Interface\\notes.txt", "notes",
                                 {"Torvix", "Torvix\\Interface"}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
