// The Win32 names of the install logic as this build has them: on the host the stand-ins of shell/win32_types.h,
// under Wine <windows.h> itself, so the same cases run against the real conversion and pin the stand-in to it.
#include "shell/win32_types.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct TimeCase {
  const char* name;
  uint64_t ticks;  // 100 ns since 1601-01-01
  WORD year, month, day, dayOfWeek, hour, minute, second, milliseconds;
};

class FileTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FileTimeTest, GivesTheCalendarTimeOfUtc) {
  const TimeCase& c = GetParam();
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(c.ticks);
  time.dwHighDateTime = static_cast<DWORD>(c.ticks >> 32);
  SYSTEMTIME out = {};
  ASSERT_TRUE(FileTimeToSystemTime(&time, &out));
  EXPECT_EQ(out.wYear, c.year);
  EXPECT_EQ(out.wMonth, c.month);
  EXPECT_EQ(out.wDay, c.day);
  EXPECT_EQ(out.wDayOfWeek, c.dayOfWeek);
  EXPECT_EQ(out.wHour, c.hour);
  EXPECT_EQ(out.wMinute, c.minute);
  EXPECT_EQ(out.wSecond, c.second);
  EXPECT_EQ(out.wMilliseconds, c.milliseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Times, FileTimeTest,
    ::testing::Values(TimeCase{"Origin", 0, 1601, 1, 1, 1, 0, 0, 0, 0},
                      TimeCase{"UnixEpoch", 0x19db1ded53e8000ull, 1970, 1, 1, 4, 0, 0, 0, 0},
                      // 1900 is not a leap year: 28 February is followed by 1 March.
                      TimeCase{"AfterACenturyWithoutLeapDay", 0x14f6598c43f8000ull, 1900, 3, 1, 4, 0, 0, 0, 0},
                      TimeCase{"LeapDayOf2000", 0x1bf82b162c9fc50ull, 2000, 2, 29, 2, 12, 34, 56, 789},
                      TimeCase{"LastMillisecondOf2026", 0x1dd99830b4798f0ull, 2026, 12, 31, 4, 23, 59, 59, 999},
                      TimeCase{"Largest", 0x7fffffffffffffffull, 30828, 9, 14, 4, 2, 48, 5, 477}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(FileTimeLimitTest, ATimeAtOrAboveTwoToTheSixtyThirdIsRefused) {
  FILETIME time;
  time.dwLowDateTime = 0;
  time.dwHighDateTime = 0x80000000u;
  SYSTEMTIME out = {};
  EXPECT_FALSE(FileTimeToSystemTime(&time, &out));
}

}  // namespace
