#include "shell/command_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TailCase {
  const char* commandLine;
  const char* tail;
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

// The program's name is the first word, quoted or not; what WinMain gets starts at the first word after it.
TEST_P(CommandTail, SkipsTheProgramNameAndTheBlanksAfterIt) {
  EXPECT_EQ(std::string(commandTail(GetParam().commandLine)), GetParam().tail) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandTail,
                         ::testing::Values(TailCase{"TVXUninst.exe", ""}, TailCase{"TVXUninst.exe /s", "/s"},
                                           TailCase{"TVXUninst.exe \t  /s -x", "/s -x"},
                                           TailCase{"\"C:\\Program Files\\Torvix\\TVXUninst.exe\" /s", "/s"},
                                           TailCase{"C:\\Pro\"gram Fi\"les\\x.exe /s", "/s"},
                                           TailCase{"\"C:\\never closed /s", ""}, TailCase{"\"\" /s", "/s"},
                                           TailCase{"x.exe\x01/s", "/s"}, TailCase{"", ""}, TailCase{"x.exe   ", ""}));

TEST(CommandTail, ANullLineHasNoTail) { EXPECT_STREQ(commandTail(nullptr), ""); }

}  // namespace
