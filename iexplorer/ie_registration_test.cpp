// The control's registration table against the prefix's real registry, through a platform whose key creation,
// value writes and short paths can be made to fail where a failure has to be forced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iexplorer/ie_install_dialog.h"
#include "shell/win32_platform.h"
#include "tests/support/ie_test_support.h"
#include "tests/support/win_test_support.h"

namespace {

using namespace ietest;
using namespace wintest;

// Checks the printed date by itself, then registers the control in the registry and compares the
// outcome with an expected table. The platform double passes calls on to the real one unless a
// global switch makes a key, a value or the short path fail, and it records the keys asked for.
// The fixture resets the switches, clears old entries and lays out a control file before it builds
// the dialog, so each registration test starts from the same state. Where registration stops
// early, the tests check that earlier rows were written and that the row it stopped at was not.
struct DateCase {
  ControlDate date;
  const char* text;
};

class LastModifiedTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(LastModifiedTest, PrintsTheDateAsStored) {
  char out[kPathRoom];
  memset(out, 'x', sizeof out);
  IERegistration::formatLastModified(GetParam().date, out);
  EXPECT_STREQ(out, GetParam().text);
}

// ControlDate fields: year, month, day of week, day, hour, minute, second.
INSTANTIATE_TEST_SUITE_P(
    Dates, LastModifiedTest,
    ::testing::Values(DateCase{{1999, 7, 1, 5, 9, 3, 7}, "Mon, 5 Jul 1999 9:3:7 GMT"},
                      DateCase{{2001, 1, 0, 1, 0, 0, 0}, "Sun, 1 Jan 2001 0:0:0 GMT"},
                      DateCase{{2026, 12, 6, 31, 23, 59, 59}, "Sat, 31 Dec 2026 23:59:59 GMT"},
                      // Outside the name tables: the number itself, never a neighbouring table entry.
                      DateCase{{1999, 7, 7, 5, 9, 3, 7}, "7, 5 Jul 1999 9:3:7 GMT"},
                      DateCase{{1999, 0, 1, 5, 9, 3, 7}, "Mon, 5 0 1999 9:3:7 GMT"},
                      DateCase{{1999, 13, 1, 5, 9, 3, 7}, "Mon, 5 13 1999 9:3:7 GMT"},
                      DateCase{{65535, 65535, 65535, 65535, 65535, 65535, 65535},
                               "65535, 65535 65535 65535 65535:65535:65535 GMT"}));

// The long folder names with spaces are there to get a short form that differs from the long path.
const char* const kCacheFolder = "C:\\ie registration\\Downloaded Program Files";
const char* const kControlPath = "C:\\ie registration\\Downloaded Program Files\\IETorv.dll";
// Has to agree with the "Mon, 5 Jul 1999 9:3:7 GMT" that the expected tables are built with.
const ControlDate kDate = {1999, 7, 1, 5, 9, 3, 7};

// The doubles' switches: which key fails to be created, which value fails to be written, and what was asked.
struct DoubleState {
  // Null matches neither root the table uses, so by default no key fails.
  HKEY failingRoot = nullptr;
  std::string failingKey;
  std::string failingValue;
  bool noShortPath = false;
  int createCalls = 0;
  std::string lastKey;
};
DoubleState doubles;

// The real registry and files, with a key that fails to be created, a value that fails to be written and no short
// path when the switches say so.
class SwitchedPlatform : public Win32Platform {
 public:
  LONG createKey(HKEY root, const char* key, REGSAM access, HKEY* result) override {
    // Counted before the refusal, so a key that fails is included in the count and is also the
    // last key recorded.
    ++doubles.createCalls;
    doubles.lastKey = key;
    // The root is compared too, so that one of two rows with the same key text under different
    // roots could be failed alone.
    if (root == doubles.failingRoot && doubles.failingKey == key) return ERROR_ACCESS_DENIED;
    return Win32Platform::createKey(root, key, access, result);
  }
  LONG setValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) override {
    // Unnamed values arrive with a null name, which must not be compared with a std::string. They
    // are therefore never made to fail.
    if (name != nullptr && doubles.failingValue == name) return ERROR_ACCESS_DENIED;
    return Win32Platform::setValue(key, name, type, data, size);
  }
  DWORD shortPathName(const char* path, char* out, DWORD size) override {
    if (doubles.noShortPath) return 0;
    return Win32Platform::shortPathName(path, out, size);
  }
};
SwitchedPlatform switched;

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switches are global and would otherwise carry over from the test before.
    doubles = DoubleState();
    clearRegistry(kControlPath);
    deleteFolder("C:\\ie registration");
    ASSERT_TRUE(makeFolders(kCacheFolder));
    ASSERT_TRUE(writeFile(kControlPath, "control bytes"));
    // Must be in place before the dialog is built; the assertion on the control path then confirms
    // that the dialog works on this folder.
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, kCacheSettingsKey, "0", kCacheFolder));
    dialog = new IEInstallDialog(GetModuleHandleA(nullptr), switched);
    ASSERT_STREQ(dialog->installer.controlPath, kControlPath);
  }
  void TearDown() override {
    // Also runs when an assertion in SetUp stopped early; the pointer is then still null and
    // deleting it does nothing.
    delete dialog;
    clearRegistry(kControlPath);
    deleteTree(HKEY_LOCAL_MACHINE, kCacheSettingsKey);
    deleteFolder("C:\\ie registration");
  }
  std::vector<ExpectedValue> table() const {
    return expectedTable(kControlPath, shortPath(kControlPath), kCacheFolder, "Mon, 5 Jul 1999 9:3:7 GMT");
  }
  std::vector<std::string> snapshot() const { return snapshotTable(table(), kControlPath); }
  IEInstallDialog* dialog = nullptr;
};

TEST_F(RegistrationTest, WritesEveryRowWithTheShortPathInRowsSevenAndTwelve) {
  // If both forms were equal, the test could not tell which of them was written to rows 7 and 12.
  ASSERT_NE(shortPath(kControlPath), kControlPath) << "the test needs a folder with a distinct short name";
  EXPECT_TRUE(dialog->registerControl(kDate));
  EXPECT_EQ(doubles.createCalls, 35);
  expectTableWritten(table());
  // The whole path is one key name below ModuleUsage.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE,
                        std::string(kModuleUsagePrefix) + "C:/ie registration/Downloaded Program Files/IETorv.dll"));
}

TEST_F(RegistrationTest, RunningTwiceLeavesTheSameEntriesAndAShareCountOfOne) {
  // A count of 5 beforehand shows that registering sets the count to 1 and does not add to it.
  ASSERT_TRUE(writeDword(HKEY_LOCAL_MACHINE, kSharedDllsKey, kControlPath, 5));
  // Row 3 creates this key without values, so a foreign value in it must survive both runs.
  ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId + "\\Control",
                          "Other", "kept"));
  EXPECT_TRUE(dialog->registerControl(kDate));
  const std::vector<std::string> first = snapshot();
  EXPECT_TRUE(dialog->registerControl(kDate));
  EXPECT_EQ(snapshot(), first);
  expectTableWritten(table());
  std::string other;
  EXPECT_TRUE(readString(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId + "\\Control",
                         "Other", &other));
  EXPECT_EQ(other, "kept");
}

class FailingKeyTest : public RegistrationTest, public ::testing::WithParamInterface<int> {};

TEST_P(FailingKeyTest, EndsTheTableAtThatRow) {
  const int row = GetParam();
  const std::vector<ExpectedValue> expected = table();
  // Looks up the key of the chosen row. A row with two values may have several entries, all for
  // the same key, so the first is enough.
  for (const ExpectedValue& entry : expected) {
    if (entry.row == row) {
      doubles.failingRoot = entry.root;
      doubles.failingKey = entry.key;
      break;
    }
  }
  EXPECT_FALSE(dialog->registerControl(kDate));
  // The refused key counts as well: for row 7, six keys are created and the seventh call fails.
  EXPECT_EQ(doubles.createCalls, row) << "no later row is tried";
  EXPECT_EQ(doubles.lastKey, doubles.failingKey);
  std::vector<ExpectedValue> before;
  for (const ExpectedValue& entry : expected)
    if (entry.row < row) before.push_back(entry);
  expectTableWritten(before);
  expectRowsAbsentFrom(expected, row);
}

// Includes the first row, which is the only one under HKEY_CLASSES_ROOT, row 29 with its composed
// key name, the shared key of row 30 and the last row.
INSTANTIATE_TEST_SUITE_P(Rows, FailingKeyTest, ::testing::Values(1, 2, 7, 16, 24, 29, 30, 35));

TEST_F(RegistrationTest, AValueThatCannotBeWrittenIsPassedOver) {
  // The second value of row 7. Its failure must cost neither the remaining rows nor the successful
  // result.
  doubles.failingValue = "ThreadingModel";
  EXPECT_TRUE(dialog->registerControl(kDate));
  EXPECT_EQ(doubles.createCalls, 35);
  std::vector<ExpectedValue> rest;
  for (const ExpectedValue& entry : table())
    if (entry.name != "ThreadingModel") rest.push_back(entry);
  expectTableWritten(rest);
  // The value was left out of the expected list, so its absence needs a check of its own.
  EXPECT_FALSE(valueExists(
      HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId + "\\InprocServer32", "ThreadingModel"));
}

TEST_F(RegistrationTest, WithoutAShortFormTheLongPathIsRegistered) {
  doubles.noShortPath = true;
  EXPECT_TRUE(dialog->registerControl(kDate));
  // The long path also stands in the short path's place, which covers rows 7 and 12.
  expectTableWritten(expectedTable(kControlPath, kControlPath, kCacheFolder, "Mon, 5 Jul 1999 9:3:7 GMT"));
}

TEST_F(RegistrationTest, AModuleUsageNameTooLongForItsBufferIsNotCut) {
  // 54 characters of prefix leave room for a control path of 205; this one has 206.
  std::string folder = "C:\\ie registration\\";
  // The start of the path has 19 characters and the file name 11, so 176 are filled in to reach
  // 206. With the prefix of 54 that makes 260, and the terminator no longer fits into the 260
  // bytes of the buffer.
  folder += std::string(206 - folder.size() - strlen("\\IETorv.dll"), 'f');
  const std::string control = folder + "\\IETorv.dll";
  ASSERT_EQ(control.size(), 206u);
  // Overwrites the installer's own buffers after the dialog was built. The other composed texts,
  // the toolbox bitmap at 209 characters and the INF path at 204, still fit, so row 29 is the
  // first to fail.
  strcpy(dialog->installer.cacheFolder, folder.c_str());
  strcpy(dialog->installer.controlPath, control.c_str());
  doubles.noShortPath = true;

  EXPECT_FALSE(dialog->registerControl(kDate));
  // Row 29 fails while its name is composed, before createKey is called, so unlike a refused key
  // it is not counted.
  EXPECT_EQ(doubles.createCalls, 28) << "rows 1 to 28 only";
  const std::vector<ExpectedValue> expected = expectedTable(control, control, folder, "Mon, 5 Jul 1999 9:3:7 GMT");
  std::vector<ExpectedValue> before;
  for (const ExpectedValue& entry : expected)
    if (entry.row < 29) before.push_back(entry);
  expectTableWritten(before);
  expectRowsAbsentFrom(expected, 29);
  // Nothing below ModuleUsage names a cut path.
  EXPECT_TRUE(listTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage").size() <= 1);
  // TearDown clears the entries for the usual control path only, so those named by this longer
  // path are removed here.
  clearRegistry(control);
}

}  // namespace
