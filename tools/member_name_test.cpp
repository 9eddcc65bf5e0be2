#include "tools/member_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  bool safe;
};

class MemberNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(MemberNameTest, AcceptsOnlyPlainFileNames) {
  std::string reason;
  EXPECT_EQ(MemberName::isSafe(GetParam().name, &reason), GetParam().safe) << GetParam().name;
  if (!GetParam().safe) {
    EXPECT_FALSE(reason.empty());
  }
}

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

TEST(MemberNameNullTest, RefusesAnAbsentName) {
  std::string reason;
  EXPECT_FALSE(MemberName::isSafe(nullptr, &reason));
  EXPECT_FALSE(MemberName::isSafe(nullptr, nullptr));
}

}  // namespace
