/*
 * Checks the name rule, both renderings and the counted nouns against tables of inputs and
 * expected results, with single cases for null and the length limit. Two tables are
 * value-parameterized, so each row runs and is reported as a test of its own, while the JSON table
 * is looped over inside one test. Bytes beyond ASCII are written as escapes, so the results do not
 * hang on the encoding of the source.
 */
#include "tools/member_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct NameCase {
  const char* name;
  bool safe;
};

class MemberNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(MemberNameTest, AcceptsOnlyPlainFileNames) {
  std::string reason;
  EXPECT_EQ(MemberName::isSafe(GetParam().name, &reason), GetParam().safe) << GetParam().name;
  // Just the presence of a reason is checked here, so most wordings can change without touching
  // this table.
  if (!GetParam().safe) {
    EXPECT_FALSE(reason.empty());
  }
}

// "com10" and "console.txt" pass because their stems are longer than the device names they
// resemble, and "..x" because it merely begins with dots. "PRN .txt" is refused since the blank is
// cut from its stem before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Names, MemberNameTest,
    testing::Values(NameCase{"viewer.txt", true}, NameCase{"NPTorvixP.dll", true}, NameCase{"IETorvDate", true},
                    NameCase{"a b.txt", true}, NameCase{"..x", true}, NameCase{"com10", true},
                    NameCase{"console.txt", true}, NameCase{"", false}, NameCase{".", false}, NameCase{"..", false},
                    NameCase{"../evil", false}, NameCase{"a/b", false}, NameCase{"a\\b", false},
                    NameCase{"/etc/passwd", false}, NameCase{"\\\\server\\share", false}, NameCase{"C:x", false},
                    NameCase{"C:\\Windows\\x.dll", false}, NameCase{"file:stream", false},
                    NameCase{"tab\tname", false}, NameCase{"line\nbreak", false}, NameCase{"del\x7f", false},
                    NameCase{"CON", false}, NameCase{"con.txt", false}, NameCase{"Nul", false},
                    NameCase{"aux.dll", false}, NameCase{"COM1", false}, NameCase{"lpt9.log", false},
                    NameCase{"PRN .txt", false}, NameCase{"trailing.", false}, NameCase{"trailing ", false},
                    NameCase{"what?", false}, NameCase{"star*", false}, NameCase{"pipe|", false}));

TEST(MemberNameJsonTest, EveryNameIsAValidJsonString) {
  const std::pair<const char*, const char*> cases[] = {
      {"viewer.txt", "\"viewer.txt\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tname\n", "\"tab\\u0009name\\u000a\""},
      {"del\x7f", "\"del\\u007f\""},
      {"caf\xC3\xA9.txt", "\"caf\xC3\xA9.txt\""},      // UTF-8 as it stands
      {"caf\xE9.txt", "\"caf\\u00e9.txt\""},           // single-byte: its Latin-1 letter
      {"\xC3\xA9\xE9", "\"\\u00c3\\u00a9\\u00e9\""},  // not UTF-8 as a whole: every byte alike
      {"", "\"\""},
  };
  for (const auto& [name, json] : cases) EXPECT_EQ(MemberName::json(name), json) << name;
  EXPECT_EQ(MemberName::json(nullptr), "null");
}

// The second call passes no place for the reason, which isSafe must accept.
TEST(MemberNameNullTest, RefusesAnAbsentName) {
  std::string reason;
  EXPECT_FALSE(MemberName::isSafe(nullptr, &reason));
  EXPECT_FALSE(MemberName::isSafe(nullptr, nullptr));
}

// The label becomes part of the test's name, so GoogleTest needs it unique and made of letters and
// digits.
struct PrintableCase {
  const char* label;
  std::string text;
  std::string shown;
};

class MemberNamePrintableTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(MemberNamePrintableTest, EscapesWhatATerminalWouldObey) {
  EXPECT_EQ(MemberName::printable(GetParam().text), GetParam().shown);
}

// The C1 literals are split in two because a hex escape takes in every hex digit that follows:
// "\x9b1m" would be read as \x9b1 and an m. In the UTF-8 case both bytes of the control are
// escaped, C2 9B becoming \302\233.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemberNamePrintableTest,
    testing::Values(PrintableCase{"Plain", "viewer.txt", "viewer.txt"},
                    PrintableCase{"NamedEscapes", "a\tb\nc\rd\ae\bf\vg\fh", "a\\tb\\nc\\rd\\ae\\bf\\vg\\fh"},
                    PrintableCase{"EscapeSequence", "\x1b]0;title\x07", "\\033]0;title\\a"},
                    PrintableCase{"Delete", "x\x7f", "x\\177"}, PrintableCase{"Backslash", "C:\\x", "C:\\\\x"},
                    PrintableCase{"Latin1Letter", "caf\xE9", "caf\xE9"},
                    PrintableCase{"SingleByteC1",
                                  "a\x9b"
                                  "1m",
                                  "a\\2331m"},
                    PrintableCase{"Utf8Letter", "caf\xC3\xA9", "caf\xC3\xA9"},
                    PrintableCase{"Utf8Cjk", "\xE6\x96\x87.txt", "\xE6\x96\x87.txt"},
                    PrintableCase{"Utf8C1",
                                  "a\xC2\x9B"
                                  "1m",
                                  "a\\302\\2331m"},
                    PrintableCase{"CutUtf8IsSingleByte", "caf\xC3", "caf\xC3"},
                    PrintableCase{"OverlongIsSingleByte", "\xC0\xAF", "\xC0\xAF"}, PrintableCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<PrintableCase>& info) { return std::string(info.param.label); });

TEST(MemberNameLimitsTest, AcceptsNamesUpToTheFileSystemLimit) {
  std::string reason;
  // A run of 'a' breaks no other rule, so length alone decides between 255 and 256. The message
  // spells the limit out, so changing kMaxLength means changing that text and this test too.
  EXPECT_TRUE(MemberName::isSafe(std::string(MemberName::kMaxLength, 'a').c_str(), &reason));
  EXPECT_FALSE(MemberName::isSafe(std::string(MemberName::kMaxLength + 1, 'a').c_str(), &reason));
  EXPECT_EQ(reason, "the name is longer than 255 bytes");
  // A plain nullptr picks the const char* overload, which handles null; the std::string one could
  // not be built from it.
  EXPECT_EQ(MemberName::printable(nullptr), "");
}

TEST(MemberNameCountTest, UsesTheSingularForOne) {
  EXPECT_EQ(MemberName::count(0, "member"), "0 members");
  EXPECT_EQ(MemberName::count(1, "member"), "1 member");
  EXPECT_EQ(MemberName::count(2, "byte"), "2 bytes");
  // Just the value 1 is singular; the sign does not count.
  EXPECT_EQ(MemberName::count(-1, "byte"), "-1 bytes");
}

}  // namespace
