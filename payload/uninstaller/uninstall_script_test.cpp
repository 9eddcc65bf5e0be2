// Which script lines the uninstaller acts on: only what the Netscape installer writes.
#include "payload/uninstaller/uninstall_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/platform.h"

namespace {

// Passes the length along, because parse works on a counted buffer and does not look for a
// terminator.
UninstallScript parse(const std::string& text) { return UninstallScript::parse(text.data(), text.size()); }

TEST(UninstallScriptTest, ReadsFilesAndFoldersInOrderWithEitherLineEnd) {
  // The first two lines end in CR LF, the third in LF alone, and the last has no line end, so it
  // stops at the end of the text.
  UninstallScript script = parse(
      "C:\\P\\NPTorvixP.dll\r\n*C:\\P\\Torvix\r\n"
      "D:\\Net Scape\\Plugins\\nptorvixp.DLL\n*D:\\Net Scape\\Plugins\\TORVIX");
  // Must stop the test on failure: the entries are indexed below without a range check.
  ASSERT_EQ(script.entries().size(), 4u);
  EXPECT_EQ(script.entries()[0].kind, UninstallScript::Kind::File);
  EXPECT_STREQ(script.entries()[0].path, "C:\\P\\NPTorvixP.dll");
  EXPECT_EQ(script.entries()[1].kind, UninstallScript::Kind::Folder);
  EXPECT_STREQ(script.entries()[1].path, "C:\\P\\Torvix");
  // Names are matched without regard to case, but the path is kept exactly as the script spells
  // it.
  EXPECT_STREQ(script.entries()[2].path, "D:\\Net Scape\\Plugins\\nptorvixp.DLL");
  EXPECT_EQ(script.entries()[3].kind, UninstallScript::Kind::Folder);
  EXPECT_STREQ(script.entries()[3].path, "D:\\Net Scape\\Plugins\\TORVIX");
  EXPECT_EQ(script.skippedLines(), 0u);
}

struct LineCase {
  const char* label;
  const char* line;
  bool kept;
};

class UninstallScriptLineTest : public ::testing::TestWithParam<LineCase> {};

// A line is either kept or counted as skipped, so both numbers are checked: a refused line that
// went uncounted would fail too.
TEST_P(UninstallScriptLineTest, KeepsOnlyInstallerItems) {
  const LineCase& c = GetParam();
  UninstallScript script = parse(std::string(c.line) + "\r\n");
  EXPECT_EQ(script.entries().size(), c.kept ? 1u : 0u) << c.line;
  EXPECT_EQ(script.skippedLines(), c.kept ? 0u : 1u) << c.line;
}

// Backslashes are doubled by C++, so "libraryAtDriveRoot" is C:\\NPTorvixP.dll, whose empty part
// is allowed. "trailingSeparator" has an empty part as well, but as the last one, where it does
// not equal "Torvix". "." and ".." fall to the rule against parts ending in a dot. "com1.txt" is
// judged by what precedes its dot, COM and a digit, while "Console" passes because a device name
// must match the whole base. "starOnly" leaves an empty path, which is no drive path.
INSTANTIATE_TEST_SUITE_P(Cases, UninstallScriptLineTest,
                         ::testing::Values(LineCase{"library", "C:\\P\\NPTorvixP.dll", true},
                                           LineCase{"libraryAtDriveRoot", "C:\\\\NPTorvixP.dll", true},
                                           LineCase{"networkLibrary", "\\\\server\\share\\NPTorvixP.dll", false},
                                           LineCase{"networkFolder", "*\\\\server\\share\\Torvix", false},
                                           LineCase{"devicePath", "\\\\.\\C:\\P\\NPTorvixP.dll", false},
                                           LineCase{"longPathPrefix", "\\\\?\\C:\\P\\NPTorvixP.dll", false},
                                           LineCase{"longUncPrefix", "*\\\\?\\UNC\\server\\share\\Torvix", false},
                                           LineCase{"deviceNamePart", "C:\\NUL\\NPTorvixP.dll", false},
                                           LineCase{"deviceWithExtension", "*C:\\com1.txt\\Torvix", false},
                                           LineCase{"streamName", "C:\\P:x\\NPTorvixP.dll", false},
                                           LineCase{"trailingDotPart", "*C:\\P.\\Torvix", false},
                                           LineCase{"trailingBlankPart", "C:\\P \\NPTorvixP.dll", false},
                                           LineCase{"nameLikeDevice", "C:\\Console\\NPTorvixP.dll", true},
                                           LineCase{"folder", "*C:\\P\\Torvix", true},
                                           LineCase{"otherFile", "C:\\WINDOWS\\system.ini", false},
                                           LineCase{"otherFolder", "*C:\\WINDOWS", false},
                                           LineCase{"folderNamedAsLibrary", "*C:\\P\\NPTorvixP.dll", false},
                                           LineCase{"libraryNamedAsFolder", "C:\\P\\Torvix", false},
                                           LineCase{"relativeLibrary", "P\\NPTorvixP.dll", false},
                                           LineCase{"rootedWithoutDrive", "\\P\\NPTorvixP.dll", false},
                                           LineCase{"parentPart", "*C:\\P\\Torvix\\..\\..\\Torvix", false},
                                           LineCase{"dotPart", "C:\\P\\.\\NPTorvixP.dll", false},
                                           LineCase{"wildcard", "C:\\*\\NPTorvixP.dll", false},
                                           LineCase{"forwardSlash", "C:/P/NPTorvixP.dll", false},
                                           LineCase{"trailingSeparator", "*C:\\P\\Torvix\\", false},
                                           LineCase{"starOnly", "*", false}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

TEST(UninstallScriptTest, SkipsOverlongPathsAndIgnoresEmptyLines) {
  // 3 + 250 + 1 + 13 = 267 characters, more than a path buffer holds. The line is well formed
  // otherwise, so its length is what gets it skipped.
  std::string longPath = "C:\\" + std::string(250, 'a') + "\\NPTorvixP.dll";
  // The empty lines, with either line end, are neither kept nor counted; only the overlong path
  // makes up the one skipped line.
  UninstallScript script = parse("\r\n\n" + longPath + "\r\nC:\\P\\NPTorvixP.dll\r\n\r\n");
  ASSERT_EQ(script.entries().size(), 1u);
  EXPECT_STREQ(script.entries()[0].path, "C:\\P\\NPTorvixP.dll");
  EXPECT_EQ(script.skippedLines(), 1u);
}

// The platform would read the path only up to the zero byte: C:\X\system.ini.
TEST(UninstallScriptTest, SkipsALineWithAZeroByte) {
  // The last part is NPTorvixP.dll, so a check of the name alone would accept this line. sizeof
  // less one drops the literal's own terminator but keeps the zero inside; going through the
  // std::string helper would cut the text there, after 15 characters.
  const char text[] = "C:\\X\\system.ini\0\\NPTorvixP.dll\r\n";
  UninstallScript script = UninstallScript::parse(text, sizeof text - 1);
  EXPECT_EQ(script.entries().size(), 0u);
  EXPECT_EQ(script.skippedLines(), 1u);
}

TEST(UninstallScriptTest, LoadFailsForMissingFile) {
  UninstallScript script;
  // The folder does not exist either, so the open fails and load returns false before anything is
  // parsed.
  EXPECT_FALSE(script.load(Platform::machine(), "C:\\no such folder\\TVXUninst.script"));
}

}  // namespace
