// The Netscape dialog under Wine: the list of found locations, the discovery of Netscape installations in the
// prefix's real registry shown in the five edits, the faces of the pages, and the refusal of locations too long for
// the path buffers.
#include "netscape/netscape_install_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/netscape_test_driver.h"
#include "resources/resource.h"
#include "shell/install_archive.h"
#include "tests/support/win_test_support.h"

using namespace netscape_test;
using namespace wintest;

namespace {

// --- The list of found locations -------------------------------------------------------------------------------

struct ListCase {
  // Used as the test's name, so only letters, digits and underscores are possible.
  const char* label;
  std::vector<const char*> added;
  std::vector<const char*> expected;  // foundLocation(0), (1), ...; every later index gives null
};

// googletest finds this function through the type's namespace and prints the label in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.label; }

class FoundLocationListTest : public ::testing::TestWithParam<ListCase> {};

// Works on the list alone: the dialog is built but never run, so neither a window nor the registry
// plays a part.
TEST_P(FoundLocationListTest, HoldsDistinctPathsLatestFirst) {
  const ListCase& c = GetParam();
  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  for (const char* path : c.added) dialog.addFoundLocation(path);
  for (size_t i = 0; i < c.expected.size(); ++i) {
    // A missing entry ends the test here, before its text is compared.
    ASSERT_NE(dialog.foundLocation(static_cast<int>(i)), nullptr) << i;
    EXPECT_STREQ(dialog.foundLocation(static_cast<int>(i)), c.expected[i]) << i;
  }
  EXPECT_EQ(dialog.foundLocation(static_cast<int>(c.expected.size())), nullptr);
  // An index well past the end has to stop at the end of the list too, not only the first one
  // after it.
  EXPECT_EQ(dialog.foundLocation(static_cast<int>(c.expected.size()) + 7), nullptr);
}

// In DuplicateOfOlderEntry the list is B, A when "c:\a" arrives; it matches the second entry and
// is dropped, then C goes to the head, giving C, B, A. An empty path is kept because only null is
// turned away.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoundLocationListTest,
    ::testing::Values(ListCase{"Empty", {}, {}}, ListCase{"NullIgnored", {nullptr, "C:\\A", nullptr}, {"C:\\A"}},
                      ListCase{"LatestFirst", {"C:\\A", "C:\\B", "C:\\C"}, {"C:\\C", "C:\\B", "C:\\A"}},
                      ListCase{"CaseDuplicateKeepsFirst", {"C:\\Net\\Plugins", "c:\\NET\\plugins"}, {"C:\\Net\\Plugins"}},
                      ListCase{"DuplicateOfOlderEntry", {"C:\\A", "C:\\B", "c:\\a", "C:\\C"}, {"C:\\C", "C:\\B", "C:\\A"}},
                      // Only ASCII letters fold: these two differ.
                      ListCase{"NonAsciiDoesNotFold", {"C:\\\xE9", "C:\\\xC9"}, {"C:\\\xC9", "C:\\\xE9"}},
                      ListCase{"EmptyPathIsAnEntry", {"", "C:\\A"}, {"C:\\A", ""}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

// --- Runs of the real dialog --------------------------------------------------------------------------------------

class DialogRunTest : public NetscapePrefixTest {
 protected:
  using NetscapePrefixTest::openArchive;
  // The four members, with `viewerText` as the agreement.
  void openArchive(const std::string& viewerText) {
    // Calls the base class's overload, which the using-declaration keeps visible; without it this
    // method would hide that one. Each file has its own size and pattern number, so mixed-up
    // contents would be noticed.
    openArchive(Members{{"viewer.txt", viewerText},
                        {"NPTorvixP.dll", patternBytes(9000, 1)},
                        {"NNTorvix.jar", patternBytes(700, 2)},
                        {"TVXUninst.exe", patternBytes(300, 3)}});
  }
};

// --- Discovery ----------------------------------------------------------------------------------------------------

struct SubKey {
  std::string name;
  const char* plugins;  // "Plugins Directory", or null
  const char* install;  // "Install Directory", or null
  // False leaves out the "Main" key, and with it both values, whatever the two pointers above say.
  bool hasMain;
};

struct DiscoveryCase {
  const char* label;
  // False means the Navigator key isn't created, so the search ends at its first open.
  bool navigatorKey;
  std::vector<SubKey> keys;
  // The texts expected from the first edit down. Elements a case doesn't list are empty strings,
  // which stand for empty edits.
  std::array<std::string, 5> edits;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) { *out << c.label; }

std::vector<SubKey> numberedKeys(int count) {
  std::vector<SubKey> keys;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Two digits make the order by name equal to the order by number: "Navigator 02" sorts before
    // "Navigator 10", while "Navigator 2" would sort after it.
    snprintf(name, sizeof name, "%02d", i);
    keys.push_back({std::string("Navigator ") + name, nullptr, nullptr, true});
  }
  return keys;
}

// Paths live as long as the process (a deque does not move its elements), so the cases can point at them.
const char* numberedPath(int i) {
  // Grows as far as the index asked for, so the same index gives the same text in every call: 3
  // gives "C:\Nav3\Plugins".
  static std::deque<std::string> paths;
  while (static_cast<int>(paths.size()) <= i) paths.push_back("C:\\Nav" + std::to_string(paths.size()) + "\\Plugins");
  return paths[static_cast<size_t>(i)].c_str();
}

// Gives the key at index i the path numbered i, so an expected edit tells which sub-key it came
// from.
std::vector<SubKey> withPlugins(std::vector<SubKey> keys) {
  for (size_t i = 0; i < keys.size(); ++i) keys[i].plugins = numberedPath(static_cast<int>(i));
  return keys;
}

// Counts down because the folder found last is shown first: from 6 with a count of 5 gives the
// paths 6, 5, 4, 3 and 2. The numbers must not fall below 0.
std::array<std::string, 5> pathsDown(int from, int count) {
  std::array<std::string, 5> edits;
  for (int i = 0; i < count && i < 5; ++i) edits[static_cast<size_t>(i)] = numberedPath(from - i);
  return edits;
}

class DiscoveryTest : public DialogRunTest, public ::testing::WithParamInterface<DiscoveryCase> {};

// Builds the registry the case describes, runs the real dialog up to the location page, reads the
// five edits and cancels.
TEST_P(DiscoveryTest, FillsTheFiveEdits) {
  const DiscoveryCase& c = GetParam();
  if (c.navigatorKey) createKey(HKEY_LOCAL_MACHINE, kNavigatorKey);
  for (const SubKey& key : c.keys) {
    std::string path = std::string(kNavigatorKey) + "\\" + key.name;
    createKey(HKEY_LOCAL_MACHINE, path);
    // Without "Main" the values have no place to be written to, so the sub-key stays bare.
    if (!key.hasMain) continue;
    path += "\\Main";
    createKey(HKEY_LOCAL_MACHINE, path);
    if (key.plugins != nullptr) writeString(HKEY_LOCAL_MACHINE, path, "Plugins Directory", key.plugins);
    if (key.install != nullptr) writeString(HKEY_LOCAL_MACHINE, path, "Install Directory", key.install);
  }
  openArchive("terms");
  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;

  // The controls exist only while the dialog runs, so their state is copied out inside the
  // driver's function and checked afterwards.
  std::array<std::string, 5> edits;
  std::array<bool, 5> editsVisible = {};
  std::array<bool, 5> browseVisible = {};
  bool reachedLocations = false;
  NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
    reachedLocations = driver.acceptAgreement();
    for (int i = 0; i < 5; ++i) {
      edits[static_cast<size_t>(i)] = driver.text(IDC_LOCATION_FIRST + i);
      editsVisible[static_cast<size_t>(i)] = driver.visible(IDC_LOCATION_FIRST + i);
      browseVisible[static_cast<size_t>(i)] = driver.visible(IDC_BROWSE_FIRST + i);
    }
    // Ends the dialog whether or not the location page was reached, so a failure can't leave it
    // open.
    driver.click(IDC_DECLINE);
  });

  ASSERT_TRUE(reachedLocations);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(edits[i], c.edits[i]) << "edit " << 800 + i;
    EXPECT_TRUE(editsVisible[i]) << i;
    EXPECT_TRUE(browseVisible[i]) << i;
  }
  // Cancel on the location page installs nothing.
  EXPECT_EQ(dialog.page.load(), 1);
  // Only Ok copies the edits into `locations`; after Cancel all five are still null.
  for (char* location : dialog.locations) EXPECT_EQ(location, nullptr);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kViewerKey));
}

std::vector<DiscoveryCase> discoveryCases() {
  // Longer than the 200 characters of the dialog's name buffer. In name order this key comes
  // before "Z", so finding "C:\Z" shows that the search goes on after a name that doesn't fit.
  std::string longName(210, 'L');
  // In InstallDuplicateOfPlugins the second key's "C:\N" is extended to "C:\N\Program\Plugins",
  // which the first key has already added. SevenFoundKeepsFiveFoundLast lists all seven, but the
  // edits show only numbers 6 down to 2.
  return {
      {"NoNavigatorKey", false, {}, {}},
      {"NavigatorKeyWithoutSubKeys", true, {}, {}},
      {"PluginsOverInstall", true, {{"4.7", "C:\\NS\\Plugins", "C:\\NS\\Install", true}}, {"C:\\NS\\Plugins"}},
      {"InstallOnly", true, {{"4.7", nullptr, "C:\\Program Files\\Netscape", true}},
       {"C:\\Program Files\\Netscape\\Program\\Plugins"}},
      {"CaseDuplicatesKeepFirstFound",
       true,
       {{"A", "C:\\Netscape\\Plugins", nullptr, true}, {"B", "c:\\NETSCAPE\\plugins", nullptr, true}},
       {"C:\\Netscape\\Plugins"}},
      {"InstallDuplicateOfPlugins",
       true,
       {{"A", "C:\\N\\Program\\Plugins", nullptr, true}, {"B", nullptr, "C:\\N", true}},
       {"C:\\N\\Program\\Plugins"}},
      {"LatestFoundFirst",
       true,
       {{"A", "C:\\A", nullptr, true}, {"B", nullptr, "C:\\B", true}, {"C", "C:\\C", nullptr, true}},
       {"C:\\C", "C:\\B\\Program\\Plugins", "C:\\A"}},
      {"UnusableSubKeysContributeNothing",
       true,
       {{"A no main", nullptr, nullptr, false},
        {"B no values", nullptr, nullptr, true},
        {longName, "C:\\LongName", nullptr, true},
        {"Z", "C:\\Z", nullptr, true}},
       {"C:\\Z"}},
      {"SevenFoundKeepsFiveFoundLast", true, withPlugins(numberedKeys(7)), pathsDown(6, 5)},
      // Indexes 0 to 28 are examined; "Navigator 29" would have come first.
      {"ThirtySubKeysNeverExamineTheThirtieth", true, withPlugins(numberedKeys(30)), pathsDown(28, 5)},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryTest, ::testing::ValuesIn(discoveryCases()),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& info) {
                           return std::string(info.param.label);
                         });

// --- The faces of the pages ---------------------------------------------------------------------------------------

using Face = NetscapeTestDriver::PageView;

// The texts of both buttons and which of the page's own controls are shown.
void expectFace(const Face& seen, const Face& expected) {
  // Each member is compared on its own, so a failure names the control that differs.
  EXPECT_EQ(seen.advance, expected.advance);
  EXPECT_EQ(seen.decline, expected.decline);
  EXPECT_EQ(seen.agreement, expected.agreement);
  EXPECT_EQ(seen.question, expected.question);
  EXPECT_EQ(seen.caption, expected.caption);
  EXPECT_EQ(seen.progressLabel, expected.progressLabel);
  EXPECT_EQ(seen.finalMessage, expected.finalMessage);
  EXPECT_EQ(seen.finish, expected.finish);
}

TEST_F(DialogRunTest, AgreementThenLocationPage) {
  // The explicit length carries the text past its embedded zero; a string built from the bare
  // literal would already end there and the test would show nothing.
  openArchive(std::string("Licence terms\r\nline two\0hidden after zero", 40));
  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;
  Face agreement, locations;
  std::string agreementText;
  NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
    agreementText = driver.text(IDC_AGREEMENT_TEXT);
    agreement = driver.view();
    // If the location page isn't reached, `locations` keeps its initial state and the comparison
    // below fails.
    if (driver.acceptAgreement()) locations = driver.view();
    driver.click(IDC_DECLINE);
  });
  // The agreement ends at the first zero byte, and what follows it in the archive member isn't
  // shown.
  EXPECT_EQ(agreementText, "Licence terms\r\nline two");
  // Shown: agreement, question, caption, progress label, final message, finish.
  const struct {
    // Names the page in the trace, since both rows go through the same checks.
    const char* page;
    const Face& seen;
    Face expected;
  } pages[] = {
      {"agreement", agreement, {"Yes", "No", true, true, false, false, false, false}},
      {"locations", locations, {"Ok", "Cancel", false, false, true, false, false, false}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.page);
    expectFace(page.seen, page.expected);
  }
}

TEST_F(DialogRunTest, NoOnTheAgreementEndsWithoutLookingForLocations) {
  // A folder that could be found is registered on purpose: the empty list at the end then means
  // that the search never ran, not that it found nothing.
  writeString(HKEY_LOCAL_MACHINE, std::string(kNavigatorKey) + "\\4.7\\Main", "Plugins Directory", "C:\\NS");
  openArchive("terms");
  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;
  NetscapeTestDriver::run(dialog, [](NetscapeTestDriver& driver) { driver.click(IDC_DECLINE); });
  EXPECT_EQ(dialog.page.load(), 0);
  EXPECT_EQ(dialog.foundLocation(0), nullptr);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kViewerKey));
}

// --- Locations too long for the path buffers ----------------------------------------------------------------------

// "C:\nstest\" followed by letters up to `length` characters.
std::string locationOfLength(size_t length) {
  std::string path = std::string(kTestRoot) + "\\";
  // `length` must be at least the length of the root with its backslash; below that the unsigned
  // subtraction would wrap round to a huge count.
  path.append(length - path.size(), 'x');
  return path;
}

// Puts a usable folder in the first edit and one that is a character too long in the third. The
// refusal has to hold for both and write nothing, and the same dialog must then still be able to
// install.
TEST_F(DialogRunTest, TooLongLocationIsRefusedAndTheUserStaysOnTheLocationPage) {
  openArchive("terms");
  const std::string good = std::string(kTestRoot) + "\\good";
  ASSERT_TRUE(makeFolders(good));
  const std::string tooLong = locationOfLength(NetscapeInstallDialog::kMaxLocationLength + 1);
  // 229 is the longest location allowed, so this is the shortest that must be refused.
  ASSERT_EQ(tooLong.size(), 230u);

  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;
  std::string refusal;
  // The page, `anythingWritten` and `finished` start with values the checks at the end reject, so
  // a driver function that returns early can't pass.
  int32_t pageAfterRefusal = 0;
  std::array<std::string, 5> editsAfterRefusal;
  // Starts true because the loop below joins all ten controls with "and"; a single hidden one
  // turns it false.
  bool editsVisible = true;
  bool locationsKept = false;
  bool anythingWritten = true;
  std::vector<std::string> warnings;
  bool finished = false;
  NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
    if (!driver.acceptAgreement()) return;
    driver.setText(IDC_LOCATION_FIRST, good);
    driver.setText(IDC_LOCATION_FIRST + 2, tooLong);
    driver.click(IDC_ADVANCE);
    // The message box holds up the dialog's click handling until it is closed, so the page can be
    // awaited only after this.
    refusal = NetscapeTestDriver::dismissMessageBox();
    driver.waitForPage(1);
    pageAfterRefusal = driver.page();
    for (int i = 0; i < 5; ++i) {
      editsAfterRefusal[static_cast<size_t>(i)] = driver.text(IDC_LOCATION_FIRST + i);
      editsVisible = editsVisible && driver.visible(IDC_LOCATION_FIRST + i) && driver.visible(IDC_BROWSE_FIRST + i);
    }
    // The first location had already been copied when the third was found too long, so this shows
    // that it was released as well.
    for (char* location : dialog.locations) locationsKept = locationsKept || location != nullptr;
    anythingWritten = fileExists(good + "\\NPTorvixP.dll") || folderExists(good + "\\Torvix") ||
                      fileExists(windowsFolder() + "\\TVXUninst.exe") ||
                      fileExists(windowsFolder() + "\\TVXUninst.script") ||
                      keyExists(HKEY_LOCAL_MACHINE, kViewerKey);
    // The user shortens the location and tries again.
    driver.setText(IDC_LOCATION_FIRST + 2, "");
    finished = driver.installAndWait(&warnings);
    driver.click(IDC_FINISH);
  });

  // The message counts from 1, so index 2 is location 3.
  EXPECT_EQ(refusal, "Install location 3 is too long!\nChoose a folder path of at most 229 characters.");
  EXPECT_EQ(pageAfterRefusal, 1);
  // The edits keep what the user typed, even the text that was refused, so it can be corrected in
  // place.
  EXPECT_EQ(editsAfterRefusal[0], good);
  EXPECT_EQ(editsAfterRefusal[2], tooLong);
  EXPECT_TRUE(editsVisible);
  EXPECT_FALSE(locationsKept);
  EXPECT_FALSE(anythingWritten);

  EXPECT_TRUE(finished);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(fileExists(good + "\\NPTorvixP.dll"));
  EXPECT_TRUE(fileExists(good + "\\Torvix\\Interface\\NNTorvix.jar"));
}

// The other side of the limit: exactly 229 characters must be accepted, and the longest path built
// from them must still work.
TEST_F(DialogRunTest, LongestLocationThatFitsIsInstalled) {
  openArchive("terms");
  // Folder names of at most 60 characters, 229 characters in all.
  std::string longest = std::string(kTestRoot) + "\\";
  // With the ten characters of "C:\nstest\" the length goes 70, 71, 131, 132, 192, 193 and 229:
  // three full names, each followed by a backslash, then one of 36. No backslash is added once the
  // length is reached, so the path ends in a folder name.
  while (longest.size() < static_cast<size_t>(NetscapeInstallDialog::kMaxLocationLength)) {
    size_t room = NetscapeInstallDialog::kMaxLocationLength - longest.size();
    longest.append(room > 60 ? 60 : room, 'd');
    if (longest.size() < static_cast<size_t>(NetscapeInstallDialog::kMaxLocationLength)) longest += "\\";
  }
  ASSERT_EQ(longest.size(), 229u);
  ASSERT_TRUE(makeFolders(longest));

  NetscapeInstallDialog dialog(GetModuleHandleA(nullptr));
  dialog.archive = &archive;
  std::vector<std::string> warnings;
  bool finished = false;
  NetscapeTestDriver::run(dialog, [&](NetscapeTestDriver& driver) {
    if (!driver.acceptAgreement()) return;
    driver.setText(IDC_LOCATION_FIRST, longest);
    finished = driver.installAndWait(&warnings);
    driver.click(IDC_FINISH);
  });
  EXPECT_TRUE(finished);
  EXPECT_TRUE(warnings.empty());
  std::string jarPath = longest + "\\Torvix\\Interface\\NNTorvix.jar";
  // 229 + 30 = 259, which with the terminating zero fills a buffer of MAX_PATH exactly.
  EXPECT_EQ(jarPath.size(), 259u);
  std::string jar;
  ASSERT_TRUE(readFile(jarPath, &jar));
  // Comparing the whole contents shows that the file at the longest path was written completely,
  // not just created.
  EXPECT_EQ(jar, patternBytes(700, 2));
  EXPECT_TRUE(fileExists(longest + "\\NPTorvixP.dll"));
}

}  // namespace
