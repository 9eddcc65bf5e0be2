// The install worker under Wine, run as the user runs it (agreement, locations, Ok): the files written into the
// prefix's folders, the uninstall script's bytes, the uninstaller and its registration in the prefix's registry,
// the progress bar's positions, failures and their single warning, and close requests while the worker runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netscape/netscape_install_dialog.h"
#include "tests/support/netscape_test_driver.h"
#include "resources/resource.h"
#include "tests/support/dialog_test_driver.h"
#include "shell/install_archive.h"
#include "tests/support/win_test_support.h"

using namespace netscape_test;
using namespace wintest;

namespace {

// Parent of the uninstall registrations. The worker deletes an old entry below it, so one test
// also checks that the parent key itself survives.
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kOldPluginKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Plugin";
constexpr char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The text has to match the worker's warning character for character. The tests compare it as the
// single element of a vector, which also proves that the warning came once, however many files
// failed.
constexpr char kFailureWarning[] =
    "One or more file operation failed!\nTry again after closing all programs,logoff-logon or restart!";

// Chosen to need three 8192-byte pieces: two full ones and a rest of 100 bytes. The default jar of
// 5000 bytes below needs one, so a whole slot advances the progress bar by four pieces.
constexpr size_t kLibrarySize = 2 * 8192 + 100;
constexpr size_t kJarSize = 5000;

// Builds a complete archive's members. With the default sizes the three payload files have
// different lengths (16484, 5000 and 3000 bytes), so a file written under another's name cannot
// compare equal. Tests that depend on piece counts pass their own sizes.
Members standardMembers(size_t librarySize = kLibrarySize, size_t jarSize = kJarSize) {
  return {{"viewer.txt", "terms"},
          {"NPTorvixP.dll", patternBytes(librarySize, 11)},
          {"NNTorvix.jar", patternBytes(jarSize, 12)},
          {"TVXUninst.exe", patternBytes(3000, 13)}};
}

// Works on its own copy, so the caller's list stays whole. A name that is not in the list removes
// nothing.
Members without(Members members, const std::string& name) {
  members.erase(std::remove_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; }),
                members.end());
  return members;
}

std::string in(const std::string& folder) { return std::string(kTestRoot) + "\\" + folder; }

// What the user saw of a run.
struct Outcome {
  // The defaults here and below are values that a successful run cannot leave: if the agreement or
  // the final page is never reached, the checks fail instead of passing on untouched fields.
  bool reachedFinal = false;
  std::vector<std::string> warnings;
  // Until the final page is seen, the controls it hides count as shown.
  NetscapeTestDriver::PageView finalPage = [] {
    NetscapeTestDriver::PageView unseen;
    unseen.advanceShown = unseen.declineShown = unseen.progress = unseen.progressLabel = true;
    return unseen;
  }();
  int32_t pageAtEnd = 0;
  // Positions recorded during the run, in order and with repeats. An install with at least one
  // location starts with a 0 that belongs to no piece; without a location the list stays empty.
  std::vector<uint32_t> positions;
  int32_t rangeHigh = -1;
};

// Fixture for whole installer runs. It remembers the members put into the archive, so that the
// files found on disk can be compared with them, and copies the dialog's results into its own
// fields, because the dialog object is gone once install returns.
class WorkerTest : public NetscapePrefixTest {
 protected:
  void SetUp() override {
    NetscapePrefixTest::SetUp();
    // What an earlier installer left: its registration, a RunOnce entry and the old uninstall logs.
    writeString(HKEY_LOCAL_MACHINE, kOldPluginKey, "DisplayName", "Torvix Netscape Plugin");
    writeString(HKEY_CURRENT_USER, kRunOnceKey, "Torvix Netscape Viewer", "TVXUninst.exe");
    // A bystander in the same key: the worker has to delete its own RunOnce value by name and
    // leave this one.
    writeString(HKEY_CURRENT_USER, kRunOnceKey, "Other Program", "other.exe");
  }

  void TearDown() override {
    // Some runs leave the old registration in place, for example the one without any location, so
    // it is removed here and not left to the worker.
    deleteTree(HKEY_LOCAL_MACHINE, kOldPluginKey);
    NetscapePrefixTest::TearDown();
  }

  void openArchive(const Members& members) {
    NetscapePrefixTest::openArchive(members);
    // Kept for member(), which supplies the expected bytes. The parameter hides the field of the
    // same name, hence this->.
    this->members = members;
  }

  // As openArchive, with a checksum record and the member `target` damaged as `damage` says.
  void openDamagedArchive(const Members& members, const char* target, shell_test::Damage damage) {
    std::vector<shell_test::Member> named;
    for (const auto& m : members) named.push_back({m.first.c_str(), m.second});
    // Only the built archive carries the damage. The list stored below keeps the undamaged
    // contents, so a file that is written has to equal the whole member.
    const std::string bytes = shell_test::buildDamagedArchive(named, target, damage);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
    this->members = members;
  }

  // Returns an empty string for a name that is not in the archive. The comparisons rely on this:
  // without a jar member the worker is expected to write an empty jar, and the empty string
  // matches it.
  std::string member(const std::string& name) const {
    for (const auto& m : members) {
      if (m.first == name) return m.second;
    }
    return std::string();
  }

  // Runs the dialog: Yes, the five edits set to `edits` (all five when given), Ok, every warning dismissed, then
  // button 3. `whileWarning` runs while each warning box is up.
  Outcome install(const std::array<std::string, 5>* edits,
                  const std::function<void(NetscapeTestDriver&)>& whileWarning = {},
                  const std::function<void(NetscapeTestDriver&)>& onLocationPage = {}) {
    // If the agreement page fails, the driver's function returns early and the outcome keeps its
    // defaults, which expectFinalPage rejects.
    Outcome outcome;
    NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
    dialog.archive = &archive;
    NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
      if (!driver.acceptAgreement()) return;
      // A null `edits` leaves the edits as the dialog filled them, with the locations it found
      // itself. Otherwise all five are overwritten, and an empty string clears its slot.
      if (edits != nullptr) {
        for (int i = 0; i < 5; ++i) driver.setText(IDC_LOCATION_FIRST + i, (*edits)[static_cast<size_t>(i)]);
      }
      if (onLocationPage) onLocationPage(driver);
      // Recording has to start before Ok is pressed, or the first positions, including the leading
      // 0, could be missed.
      driver.recordProgress();
      outcome.reachedFinal = driver.installAndWait(&outcome.warnings, [&] {
        if (whileWarning) whileWarning(driver);
      });
      // The controls are read while the window still exists; the click on button 3 that follows
      // closes the dialog.
      outcome.finalPage = driver.view();
      driver.click(IDC_FINISH);
    });
    outcome.pageAtEnd = dialog.page.load();
    outcome.positions = NetscapeTestDriver::positions();
    outcome.rangeHigh = NetscapeTestDriver::rangeHigh();
    // The dialog is a local object, so its results are copied into the fixture for the checks that
    // follow the run.
    lastFailed = dialog.failed;
    lastLocationCount = dialog.locationCount;
    return outcome;
  }

  // Expects both files of one location, byte for byte. The contents are compared inside
  // EXPECT_TRUE and only the size is printed, so a mismatch does not dump binary data. A failed
  // ASSERT leaves just this helper, and the calling test goes on.
  void expectInstalled(const std::string& location) {
    std::string bytes;
    ASSERT_TRUE(readFile(location + "\\NPTorvixP.dll", &bytes)) << location;
    EXPECT_TRUE(bytes == member("NPTorvixP.dll")) << location << ": library differs (" << bytes.size() << " bytes)";
    ASSERT_TRUE(readFile(location + "\\Torvix\\Interface\\NNTorvix.jar", &bytes)) << location;
    EXPECT_TRUE(bytes == member("NNTorvix.jar")) << location << ": jar differs (" << bytes.size() << " bytes)";
  }

  // Builds the expected uninstall script: two CRLF-ended lines for each location, in slot order,
  // first the library's path and then the Torvix folder with a star in front. Repeated locations
  // give repeated lines.
  static std::string scriptFor(const std::vector<std::string>& locations) {
    std::string script;
    for (const std::string& location : locations) {
      script += location + "\\NPTorvixP.dll\r\n";
      script += "*" + location + "\\Torvix\r\n";
    }
    return script;
  }

  Members members;
  bool lastFailed = false;
  int32_t lastLocationCount = -1;
};

// The final page showing `text` and button 3 only.
void expectFinalPage(const Outcome& outcome, const char* text) {
  // Checks the text, which controls are shown and the dialog's page number, 2, read after the
  // dialog has ended. Running out of time shows up here as reachedFinal being false.
  EXPECT_TRUE(outcome.reachedFinal);
  EXPECT_EQ(outcome.finalPage.finalText, text);
  EXPECT_TRUE(outcome.finalPage.finalMessage);
  EXPECT_TRUE(outcome.finalPage.finish);
  EXPECT_FALSE(outcome.finalPage.advanceShown);
  EXPECT_FALSE(outcome.finalPage.declineShown);
  EXPECT_FALSE(outcome.finalPage.progress);
  EXPECT_FALSE(outcome.finalPage.progressLabel);
  EXPECT_EQ(outcome.pageAtEnd, 2);
}

void expectCompletePage(const Outcome& outcome) { expectFinalPage(outcome, "Installation Complete"); }

TEST_F(WorkerTest, InstallsIntoSlotsZeroAndThree) {
  openArchive(standardMembers());
  const std::string a = in("a"), b = in("b");
  ASSERT_TRUE(makeFolders(a));
  ASSERT_TRUE(makeFolders(b));
  ASSERT_TRUE(writeFile(a + "\\nptorvixp.isu", "old log"));
  // The old log is written in capitals here and in small letters in the other folder, yet both are
  // looked up in small letters afterwards, so the deletion is tested for either spelling.
  ASSERT_TRUE(writeFile(b + "\\NPTORVIXP.ISU", "old log"));
  // The gaps are deliberate: slots 1, 2 and 4 are empty and must be passed over, while the
  // progress base still comes from the slot number 3 and not from the count of locations handled.
  std::array<std::string, 5> edits = {a, "", "", b, ""};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_FALSE(lastFailed);
  EXPECT_EQ(lastLocationCount, 2);
  expectInstalled(a);
  expectInstalled(b);
  EXPECT_FALSE(fileExists(a + "\\nptorvixp.isu"));
  EXPECT_FALSE(fileExists(b + "\\nptorvixp.isu"));

  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  // Spelled out instead of built with scriptFor, so the script's format is tested once
  // independently of the helper that the other tests use.
  EXPECT_EQ(script, "C:\\nstest\\a\\NPTorvixP.dll\r\n*C:\\nstest\\a\\Torvix\r\n"
                    "C:\\nstest\\b\\NPTorvixP.dll\r\n*C:\\nstest\\b\\Torvix\r\n");
  std::string uninstaller;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.exe", &uninstaller));
  EXPECT_TRUE(uninstaller == member("TVXUninst.exe"));

  std::string value;
  ASSERT_TRUE(readString(HKEY_LOCAL_MACHINE, kViewerKey, "DisplayName", &value));
  EXPECT_EQ(value, "Torvix Netscape Viewer");
  ASSERT_TRUE(readString(HKEY_LOCAL_MACHINE, kViewerKey, "UninstallString", &value));
  EXPECT_EQ(value, "TVXUninst.exe");
  EXPECT_FALSE(valueExists(HKEY_CURRENT_USER, kRunOnceKey, "Torvix Netscape Viewer"));
  EXPECT_TRUE(valueExists(HKEY_CURRENT_USER, kRunOnceKey, "Other Program"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kOldPluginKey));
  // Deleting the old plugin's entry must not take the parent key with it, since that key holds
  // other programs' registrations.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));

  // Slot 0: the library's three pieces (8192, 8192, 100) at 0, 1, 2, the jar's piece at 3. Slot 3 starts at
  // (5000 + 16484) * 3 / 8192 = 7.
  EXPECT_EQ(outcome.positions, (std::vector<uint32_t>{0, 0, 1, 2, 3, 7, 8, 9, 10}));
  // The bar's upper limit must cover the highest position set, 10 here; a larger limit is
  // accepted.
  EXPECT_GE(outcome.rangeHigh, 10);
}

// One progress-bar run. The first piece of a slot sits at (library size + jar size) * slot / 8192,
// rounded down, and each further piece adds 1, with the library's pieces before the jar's.
// `positions` begins with the 0 that precedes all pieces.
struct ProgressCase {
  const char* label;
  size_t librarySize;
  size_t jarSize;  // 0: no jar member at all
  std::vector<int> slots;
  std::vector<uint32_t> positions;
};

// gtest finds this overload by the argument's type and prints the label in its messages; without
// it the parameter would be shown as raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.label; }

class ProgressTest : public WorkerTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, PositionsCountPiecesFromTheSlotBase) {
  const ProgressCase& c = GetParam();
  Members all = standardMembers(c.librarySize, c.jarSize);
  // A jar size of 0 removes the member altogether, whereas a library size of 0 keeps an empty
  // member. The worker must accept both without a warning.
  openArchive(c.jarSize == 0 ? without(all, "NNTorvix.jar") : all);
  std::array<std::string, 5> edits;
  std::vector<std::string> locations;
  for (int slot : c.slots) {
    std::string location = in("slot" + std::to_string(slot));
    ASSERT_TRUE(makeFolders(location));
    // The slot number is the index of the edit, so {2, 4} leaves edits 0, 1 and 3 empty. The
    // locations are also collected in slot order, the order the script is expected to have.
    edits[static_cast<size_t>(slot)] = location;
    locations.push_back(location);
  }

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_EQ(outcome.positions, c.positions);
  uint32_t highest = *std::max_element(outcome.positions.begin(), outcome.positions.end());
  EXPECT_GE(outcome.rangeHigh, static_cast<int32_t>(highest));
  // In the case without a jar member the expected jar contents are the empty string, so this asks
  // for an empty jar file to exist in each location.
  for (const std::string& location : locations) expectInstalled(location);
  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  EXPECT_EQ(script, scriptFor(locations));
}

// In LastSlotOnly the library has three pieces and the jar one, and the base is (24576 + 8192) * 4
// / 8192 = 16, which gives 16, 17, 18 and 19 after the leading 0. ExactPieces shows that a file of
// exactly 8192 bytes counts as one piece, with no empty second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTest,
    ::testing::Values(
        // An empty library writes nothing; the jar's one piece sits at (0 + 8192) * 1 / 8192 = 1.
        ProgressCase{"EmptyLibrary", 0, 8192, {1}, {0, 1}},
        // Without a jar member the jar files are empty; (100 * i) / 8192 is 0 in every slot.
        ProgressCase{"NoJarEverySlot", 100, 0, {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0, 0}},
        ProgressCase{"LastSlotOnly", 3 * 8192, 8192, {4}, {0, 16, 17, 18, 19}},
        // Bases (5000 + 3000) * 2 / 8192 = 1 and * 4 / 8192 = 3.
        ProgressCase{"SlotsTwoAndFour", 5000, 3000, {2, 4}, {0, 1, 2, 3, 4}},
        ProgressCase{"ExactPieces", 8192, 8192, {0, 1}, {0, 0, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.label); });

TEST_F(WorkerTest, FailingSlotWarnsOnceAtTheEndAndLaterSlotsStay) {
  openArchive(standardMembers());
  const std::string missing = in("missing"), b = in("b"), c = in("c");
  ASSERT_TRUE(makeFolders(b));
  ASSERT_TRUE(makeFolders(c));
  // The failing folder stands in slot 0, so the two good slots prove that the worker carries on
  // after a failure.
  std::array<std::string, 5> edits = {missing, b, "", "", c};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  // One warning for the whole run, although neither file of the first slot could be written.
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{kFailureWarning});
  EXPECT_TRUE(lastFailed);
  // A location has to exist already. The worker makes the Torvix subfolders inside it but must not
  // create the location itself.
  EXPECT_FALSE(folderExists(missing));
  expectInstalled(b);
  expectInstalled(c);
  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  // The missing location is listed too: the script follows the chosen locations, not the files
  // that were really written.
  EXPECT_EQ(script, scriptFor({missing, b, c}));
  // The registration is made whatever the slots do.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kViewerKey));
}

TEST_F(WorkerTest, EveryLocationFailingStillRegistersTheUninstaller) {
  openArchive(standardMembers());
  const std::string missing = in("missing"), gone = in("gone");
  std::array<std::string, 5> edits = {"", missing, "", gone, ""};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{kFailureWarning});
  // Only the leading 0 is expected, because a position is set for a piece that was written and
  // here no piece is.
  EXPECT_TRUE(outcome.positions == std::vector<uint32_t>{0});
  std::string uninstaller;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.exe", &uninstaller));
  EXPECT_TRUE(uninstaller == member("TVXUninst.exe"));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kViewerKey));
  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  EXPECT_EQ(script, scriptFor({missing, gone}));
  EXPECT_FALSE(folderExists(missing));
  EXPECT_FALSE(folderExists(gone));
}

// C:\nsfull\NPTorvixP.dll is a link to the host's /dev/full (made by the test's CTest fixture): it opens, but no
// byte can be written to it.
TEST_F(WorkerTest, ShortWriteFailsTheFileAndDeletesIt) {
  const std::string full = "C:\\nsfull";
  // Opening for reading probes whether the link is there without writing to it. The skip leaves
  // the test before an archive is opened or anything is installed.
  FILE* link = fopen((full + "\\NPTorvixP.dll").c_str(), "rb");
  if (link == nullptr) GTEST_SKIP() << "no " << full << "\\NPTorvixP.dll link to /dev/full";
  fclose(link);
  openArchive(standardMembers());
  const std::string b = in("b");
  ASSERT_TRUE(makeFolders(b));
  std::array<std::string, 5> edits = {full, b, "", "", ""};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{kFailureWarning});
  EXPECT_TRUE(lastFailed);
  // (Wine refuses to delete a link to a device, so the deletion itself is not observed here.) The jar of the same
  // slot and the files of the later slot are whole.
  std::string jar;
  // A library that fails does not end its slot: the jar that comes after it is still written, into
  // subfolders the worker makes.
  ASSERT_TRUE(readFile(full + "\\Torvix\\Interface\\NNTorvix.jar", &jar));
  EXPECT_TRUE(jar == member("NNTorvix.jar"));
  expectInstalled(b);
  // No position for the short library piece: slot 0's jar piece takes k = 0; slot 1 starts at 21484 / 8192 = 2.
  EXPECT_EQ(outcome.positions, (std::vector<uint32_t>{0, 0, 2, 3, 4, 5}));
  // This folder lies outside the test root, so the worker's subfolder is removed by hand. The
  // folder itself stays, because the link in it belongs to the CTest fixture.
  removeTree(full + "\\Torvix");
}

TEST_F(WorkerTest, MissingLibraryMemberDeletesOnlyTheLibraries) {
  openArchive(without(standardMembers(), "NPTorvixP.dll"));
  const std::string a = in("a"), b = in("b");
  ASSERT_TRUE(makeFolders(a));
  ASSERT_TRUE(makeFolders(b));
  // With the member missing, the failed library must also remove an older copy at the same path.
  // The other DLL next to it shows that the deletion goes by file name and does not clear the
  // folder.
  ASSERT_TRUE(writeFile(a + "\\NPTorvixP.dll", "an older library"));
  ASSERT_TRUE(writeFile(a + "\\other.dll", "someone else's"));
  std::array<std::string, 5> edits = {a, "", b, "", ""};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{kFailureWarning});
  for (const std::string& location : {a, b}) {
    EXPECT_FALSE(fileExists(location + "\\NPTorvixP.dll")) << location;
    std::string jar;
    ASSERT_TRUE(readFile(location + "\\Torvix\\Interface\\NNTorvix.jar", &jar)) << location;
    EXPECT_TRUE(jar == member("NNTorvix.jar"));
  }
  EXPECT_TRUE(fileExists(a + "\\other.dll"));
}

// A damaged library, jar or uninstaller is a failed file: nothing of it is written (an older copy is deleted), the
// one warning comes at the end, and every other file is installed whole. Only a jar that is really missing (in an
// archive without a checksum record) is written empty, without a failure.
struct DamagedPayloadCase {
  const char* label;
  const char* target;
  shell_test::Damage damage;
  bool libraryWritten;
  const char* jar;  // "whole", "empty" or "none"
  bool uninstallerWritten;
  std::vector<std::string> warnings;
};

void PrintTo(const DamagedPayloadCase& c, std::ostream* out) { *out << c.label; }

class DamagedPayloadTest : public WorkerTest, public ::testing::WithParamInterface<DamagedPayloadCase> {};

TEST_P(DamagedPayloadTest, IsAFailedFileAndNeverInstalled) {
  const DamagedPayloadCase& c = GetParam();
  Members payload = standardMembers();
  // For NoRecord the member is taken out of the list before the archive is built. The stored list
  // then lacks it as well, so member() returns the empty string for it.
  if (c.damage == shell_test::Damage::NoRecord) payload = without(payload, c.target);
  openDamagedArchive(payload, c.target, c.damage);
  const std::string a = in("a"), b = in("b");
  for (const std::string& location : {a, b}) {
    ASSERT_TRUE(makeFolders(location + "\\Torvix\\Interface"));
    // Older copies lie at both target paths, so a file that is absent after the run was deleted by
    // the worker, and a file that is present has to hold the new contents and not the old text.
    ASSERT_TRUE(writeFile(location + "\\NPTorvixP.dll", "an older library"));
    ASSERT_TRUE(writeFile(location + "\\Torvix\\Interface\\NNTorvix.jar", "an older jar"));
  }
  // Whether the uninstaller exists afterwards is a result of this test, so a copy left in the
  // Windows folder would falsify it.
  removeFromWindowsFolder();
  std::array<std::string, 5> edits = {a, "", b, "", ""};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_EQ(outcome.warnings, c.warnings);
  // The flag covers the locations' files only: a damaged uninstaller gives its own warning and
  // leaves the flag false. The size is tested first because back() must not be called on an empty
  // vector.
  EXPECT_EQ(lastFailed, c.warnings.size() > 0 && c.warnings.back() == kFailureWarning);
  for (const std::string& location : {a, b}) {
    std::string bytes;
    const bool library = readFile(location + "\\NPTorvixP.dll", &bytes);
    EXPECT_EQ(library, c.libraryWritten) << location;
    if (library) {
      EXPECT_TRUE(bytes == member("NPTorvixP.dll")) << location;
    }
    const bool jar = readFile(location + "\\Torvix\\Interface\\NNTorvix.jar", &bytes);
    // An empty jar still counts as written: readFile succeeds for it, and the comparison below
    // tells "empty" from "whole".
    EXPECT_EQ(jar, std::strcmp(c.jar, "none") != 0) << location;
    if (jar) {
      EXPECT_TRUE(bytes == (std::strcmp(c.jar, "whole") == 0 ? member("NNTorvix.jar") : "")) << location;
    }
  }
  std::string uninstaller;
  const bool written = readFile(windowsFolder() + "\\TVXUninst.exe", &uninstaller);
  EXPECT_EQ(written, c.uninstallerWritten);
  if (written) {
    EXPECT_TRUE(uninstaller == member("TVXUninst.exe"));
  }
}

using shell_test::Damage;
// Each case damages a single member, so the columns for the other two files show that the failure
// does not spread. The uninstaller case has no general failure warning, because both locations
// were installed whole.
INSTANTIATE_TEST_SUITE_P(
    Members, DamagedPayloadTest,
    ::testing::Values(
        DamagedPayloadCase{"LibraryDiffersFromItsChecksum", "NPTorvixP.dll", Damage::ContentsDiffer, false, "whole",
                           true, {kFailureWarning}},
        DamagedPayloadCase{"LibraryCutShortWithoutChecksums", "NPTorvixP.dll", Damage::CutShortNoRecord, false,
                           "whole", true, {kFailureWarning}},
        DamagedPayloadCase{"JarCutShort", "NNTorvix.jar", Damage::CutShort, true, "none", true, {kFailureWarning}},
        DamagedPayloadCase{"JarOfAnotherSize", "NNTorvix.jar", Damage::SizeDiffers, true, "none", true,
                           {kFailureWarning}},
        DamagedPayloadCase{"JarReallyMissing", "NNTorvix.jar", Damage::NoRecord, true, "empty", true, {}},
        // An intact checksum record lists what the archive holds: a jar it does not list, or lists but the archive
        // lacks, or that differs from its entry's name in case, is damaged.
        DamagedPayloadCase{"JarNotListed", "NNTorvix.jar", Damage::Unlisted, true, "none", true, {kFailureWarning}},
        DamagedPayloadCase{"JarListedButMissing", "NNTorvix.jar", Damage::Missing, true, "none", true,
                           {kFailureWarning}},
        DamagedPayloadCase{"JarNameDiffersInCase", "NNTorvix.jar", Damage::NameCase, true, "none", true,
                           {kFailureWarning}},
        DamagedPayloadCase{"LibraryListedButMissing", "NPTorvixP.dll", Damage::Missing, false, "whole", true,
                           {kFailureWarning}},
        DamagedPayloadCase{"UninstallerDamaged", "TVXUninst.exe", Damage::ContentsDiffer, true, "whole", false,
                           {"Unable to write uninstaller !"}}),
    [](const ::testing::TestParamInfo<DamagedPayloadCase>& info) { return std::string(info.param.label); });

TEST_F(WorkerTest, NoLocationChangesNothingElse) {
  openArchive(standardMembers());
  // Five empty strings, which install writes into the edits, so locations the dialog might have
  // found itself are cleared too.
  std::array<std::string, 5> edits;

  Outcome outcome = install(&edits);

  expectFinalPage(outcome, "No install locations selected!");
  EXPECT_TRUE(outcome.warnings.empty());
  // Not even the leading 0 is recorded: the worker ends before it touches the bar.
  EXPECT_TRUE(outcome.positions.empty());
  // The fixture's own default is -1, so 0 proves that the run got as far as counting the
  // locations.
  EXPECT_EQ(lastLocationCount, 0);
  EXPECT_FALSE(fileExists(windowsFolder() + "\\TVXUninst.exe"));
  EXPECT_FALSE(fileExists(windowsFolder() + "\\TVXUninst.script"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kViewerKey));
  // The cleanup of the earlier installer's entries belongs to a real install. With no location
  // chosen, the old registration and its RunOnce value have to stay usable.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kOldPluginKey));
  EXPECT_TRUE(valueExists(HKEY_CURRENT_USER, kRunOnceKey, "Torvix Netscape Viewer"));
}

// Equal locations are not merged. Each slot writes its files again over the previous ones, and the
// script repeats the two lines five times.
TEST_F(WorkerTest, FiveIdenticalLocationsAreWrittenFiveTimes) {
  openArchive(standardMembers());
  const std::string a = in("a");
  ASSERT_TRUE(makeFolders(a));
  std::array<std::string, 5> edits = {a, a, a, a, a};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_TRUE(outcome.warnings.empty());
  expectInstalled(a);
  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  EXPECT_EQ(script, scriptFor({a, a, a, a, a}));
  // The leading 0 plus five slots of four pieces (three for the library, one for the jar) makes 21
  // positions.
  EXPECT_EQ(outcome.positions.size(), 1u + 5u * 4u);
}

TEST_F(WorkerTest, FoundLocationsAsEditedByTheUser) {
  // The two registry values are treated differently: a Plugins Directory is taken as it stands,
  // while \Program\Plugins is appended to an Install Directory, as the expected `second` shows.
  writeString(HKEY_LOCAL_MACHINE, std::string(kNavigatorKey) + "\\A\\Main", "Plugins Directory", in("first"));
  writeString(HKEY_LOCAL_MACHINE, std::string(kNavigatorKey) + "\\B\\Main", "Install Directory", in("second"));
  openArchive(standardMembers());
  const std::string first = in("first"), typed = in("typed");
  const std::string second = in("second") + "\\Program\\Plugins";
  ASSERT_TRUE(makeFolders(first));
  ASSERT_TRUE(makeFolders(second));
  ASSERT_TRUE(makeFolders(typed));
  std::array<std::string, 2> found;

  // Edit 800 shows the second installation's folder (found last): the user clears it and types into slot 4.
  Outcome outcome = install(nullptr, {}, [&](NetscapeTestDriver& driver) {
    // The edits are read before they are changed and while the dialog is still open; the
    // assertions on them follow once it has closed.
    found = {driver.text(IDC_LOCATION_FIRST), driver.text(IDC_LOCATION_FIRST + 1)};
    driver.setText(IDC_LOCATION_FIRST, "");
    driver.setText(IDC_LOCATION_FIRST + 4, typed);
  });

  EXPECT_EQ(found[0], second);
  EXPECT_EQ(found[1], first);
  expectCompletePage(outcome);
  expectInstalled(first);
  expectInstalled(typed);
  // A found location that the user clears gets nothing, although its folder exists.
  EXPECT_FALSE(fileExists(second + "\\NPTorvixP.dll"));
  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  // Slot order again: `first` stayed in the second edit, and `typed` went into the last.
  EXPECT_EQ(script, scriptFor({first, typed}));
}

TEST_F(WorkerTest, CloseRequestsAreIgnoredWhileTheWorkerRuns) {
  openArchive(standardMembers());
  const std::string b = in("b");
  ASSERT_TRUE(makeFolders(b));
  // The missing folder is there to provoke the warning. Its message box gives the test a moment at
  // which the worker is certain to be still running.
  std::array<std::string, 5> edits = {in("missing"), b, "", "", ""};
  bool aliveDuringWarning = false;
  int32_t pageDuringWarning = 0;

  // The failure warning holds the worker before it sets page 2: Escape, the close box and buttons 1 and 3 are
  // tried meanwhile.
  Outcome outcome = install(&edits, [&](NetscapeTestDriver& driver) {
    driver.command(IDC_DECLINE);
    PostMessageA(driver.window(), WM_CLOSE, 0, 0);
    driver.command(IDC_ADVANCE);
    driver.command(IDC_FINISH);
    // The dialog's thread takes its posted messages in order: once a selection posted after the close request
    // shows in an edit, the close request has been handled.
    HWND edit = GetDlgItem(driver.window(), IDC_LOCATION_FIRST);
    // The range 1 to 2 needs at least two characters in the edit. Slot 0 holds the path of the
    // missing folder, so the selection can take effect.
    PostMessageA(edit, EM_SETSEL, 1, 2);
    NetscapeTestDriver::waitFor([edit] {
      DWORD start = 0;
      DWORD end = 0;
      // A sent message can be handled before messages that were posted earlier, so one query
      // proves nothing by itself; the loop asks again until the posted selection shows.
      SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      return start == 1 && end == 2;
    });
    aliveDuringWarning = IsWindow(driver.window()) && IsWindowVisible(driver.window());
    pageDuringWarning = driver.page();
  });

  EXPECT_TRUE(aliveDuringWarning);
  // Page -1 stands for the time in which the worker runs. None of the requests may have changed
  // it.
  EXPECT_EQ(pageDuringWarning, -1);
  expectCompletePage(outcome);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{kFailureWarning});
  expectInstalled(b);
}

// The dialog refuses such locations before the worker starts; handed one anyway, the worker fails that slot instead
// of cutting or overrunning its path buffers, and goes on with the next.
TEST_F(WorkerTest, WorkerFailsALocationThatDoesNotFitItsBuffers) {
  openArchive(standardMembers());
  const std::string b = in("b");
  ASSERT_TRUE(makeFolders(b));
  // This location has 250 characters (10 for the test root and its backslash, 240 for the name).
  // With \NPTorvixP.dll added the library's path comes to 264.
  const std::string tooLong = in(std::string(240, 'x'));
  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;
  std::vector<std::string> warnings;
  bool finished = false;
  NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
    if (!driver.acceptAgreement()) return;
    // What the page-1 advance would leave behind, with the length check left out.
    dialog.page = -1;
    const std::string* handed[2] = {&tooLong, &b};
    for (int i = 0; i < 2; ++i) {
      // The worker reads these as C strings, hence the extra byte for the terminator, which the
      // memcpy below copies along.
      dialog.locations[i] = new char[handed[i]->size() + 1];
      memcpy(dialog.locations[i], handed[i]->c_str(), handed[i]->size() + 1);
    }
    // The worker is started directly on the dialog, without pressing Ok, since the dialog would
    // turn the long location down.
    HANDLE worker = CreateThread(nullptr, 0, netscapeWorkerMain, &dialog, 0, nullptr);
    finished = driver.waitForFinalPage(&warnings);
    if (worker != nullptr) {
      // The thread uses the dialog object, which is local to this test, so its end is awaited
      // before the click on button 3 closes the dialog.
      WaitForSingleObject(worker, NetscapeTestDriver::kTimeoutMs);
      CloseHandle(worker);
    }
    driver.click(IDC_FINISH);
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(warnings, std::vector<std::string>{kFailureWarning});
  EXPECT_TRUE(dialog.failed);
  expectInstalled(b);
  std::string script;
  ASSERT_TRUE(readFile(windowsFolder() + "\\TVXUninst.script", &script));
  // Unlike a missing folder, a location that does not fit is left out of the script altogether:
  // only the two lines for `b` are there.
  EXPECT_EQ(script, scriptFor({b}));
}

TEST_F(WorkerTest, EscapeOnTheFinalPageEndsTheDialog) {
  openArchive(standardMembers());
  const std::string a = in("a");
  ASSERT_TRUE(makeFolders(a));
  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;
  bool finished = false;
  NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
    if (!driver.acceptAgreement()) return;
    driver.setText(IDC_LOCATION_FIRST, a);
    finished = driver.installAndWait(nullptr);
    // The same command is ignored while the worker runs. On the final page it has to close the
    // window without a click on button 3, and the wait below confirms that the window is gone.
    driver.command(IDC_DECLINE);
    NetscapeTestDriver::waitFor([&] { return !IsWindow(driver.window()); });
  });
  EXPECT_TRUE(finished);
  EXPECT_EQ(dialog.page.load(), 2);
  expectInstalled(a);
}

// --- The Windows folder -------------------------------------------------------------------------------------------

struct WindowsFolderCase {
  const char* label;
  const char* systemRoot;  // null: not set
  const char* winbootdir;  // null: not set
  bool withUninstaller;
  const char* folder;  // where uninstaller and script go; null: nowhere
  std::vector<std::string> warnings;
};

void PrintTo(const WindowsFolderCase& c, std::ostream* out) { *out << c.label; }

// The environment belongs to the whole process, so both variables are saved before each case and
// put back afterwards; otherwise later tests would look for the Windows folder in the wrong place.
class WindowsFolderTest : public WorkerTest, public ::testing::WithParamInterface<WindowsFolderCase> {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    saved[0] = saveVariable("SystemRoot", &had[0]);
    saved[1] = saveVariable("winbootdir", &had[1]);
  }
  void TearDown() override {
    // A null value deletes the variable, which restores the state of one that was not there. This
    // comes before the base class's teardown, so that code runs with the restored environment.
    SetEnvironmentVariableA("SystemRoot", had[0] ? saved[0].c_str() : nullptr);
    SetEnvironmentVariableA("winbootdir", had[1] ? saved[1].c_str() : nullptr);
    WorkerTest::TearDown();
  }
  static std::string saveVariable(const char* name, bool* present) {
    // Room for the longest value Windows allows, 32767 characters and the terminator.
    // GetEnvironmentVariableA returns 0 for a variable that is not set and the needed size for a
    // buffer that is too small, so only a length between the two counts as present.
    char value[32768];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    *present = length > 0 && length < sizeof value;
    return *present ? std::string(value, length) : std::string();
  }
  std::string saved[2];
  bool had[2] = {};
};

TEST_P(WindowsFolderTest, UninstallerAndScriptGoToTheWindowsFolder) {
  const WindowsFolderCase& c = GetParam();
  openArchive(c.withUninstaller ? standardMembers() : without(standardMembers(), "TVXUninst.exe"));
  ASSERT_TRUE(makeFolders(in("sysroot")));
  ASSERT_TRUE(makeFolders(in("boot")));
  const std::string a = in("a");
  ASSERT_TRUE(makeFolders(a));
  // Null removes the variable for this case. The worker runs in the same process and therefore
  // sees the change.
  SetEnvironmentVariableA("SystemRoot", c.systemRoot);
  SetEnvironmentVariableA("winbootdir", c.winbootdir);
  std::array<std::string, 5> edits = {a, "", "", "", ""};

  Outcome outcome = install(&edits);

  expectCompletePage(outcome);
  EXPECT_EQ(outcome.warnings, c.warnings);
  expectInstalled(a);
  // Both candidate folders are examined in each case, so writing to the right one and to the other
  // as well would also fail.
  for (const char* folder : {"sysroot", "boot"}) {
    bool expected = c.folder != nullptr && std::string(c.folder) == folder;
    std::string script;
    EXPECT_EQ(readFile(in(folder) + "\\TVXUninst.script", &script), expected) << folder;
    if (expected) {
      EXPECT_EQ(script, scriptFor({a}));
    }
    std::string uninstaller;
    bool written = readFile(in(folder) + "\\TVXUninst.exe", &uninstaller);
    // Without the uninstaller member the script is still expected in the folder, but the program
    // itself is not.
    EXPECT_EQ(written, expected && c.withUninstaller) << folder;
    if (written) {
      EXPECT_TRUE(uninstaller == member("TVXUninst.exe"));
    }
  }
  // The prefix's usual Windows folder must not serve as a fallback, not even when neither variable
  // is set.
  EXPECT_FALSE(fileExists(windowsFolder() + "\\TVXUninst.script"));
  // Registered even when the uninstaller could not be written.
  std::string value;
  EXPECT_TRUE(readString(HKEY_LOCAL_MACHINE, kViewerKey, "UninstallString", &value));
}

// The static string keeps its buffer for the whole run, so the test cases can hold a plain pointer
// to it.
const std::string& tooLongForTheWindowsFolder() {
  static const std::string value = "C:\\" + std::string(196, 'w');  // 199 characters: does not fit in 198
  return value;
}

// The cases store const char* pointers and outlive this call, which is why the two paths are
// static. A SystemRoot that is too long is passed over in favour of winbootdir, and without either
// the uninstaller warning appears but the locations are still installed.
std::vector<WindowsFolderCase> windowsFolderCases() {
  static const std::string sysroot = in("sysroot"), boot = in("boot");
  return {
      {"SystemRootFirst", sysroot.c_str(), boot.c_str(), true, "sysroot", {}},
      {"WinbootdirWithoutSystemRoot", nullptr, boot.c_str(), true, "boot", {}},
      {"SystemRootTooLong", tooLongForTheWindowsFolder().c_str(), boot.c_str(), true, "boot", {}},
      {"NoWindowsFolder", nullptr, nullptr, true, nullptr, {"Unable to write uninstaller !"}},
      {"UninstallerMemberMissing", sysroot.c_str(), nullptr, false, "sysroot", {"Unable to write uninstaller !"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsFolderTest, ::testing::ValuesIn(windowsFolderCases()),
                         [](const ::testing::TestParamInfo<WindowsFolderCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
