// The date member against the build's date setting, with the day of the week worked out by the platform.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "payload/member_path.h"

#ifndef TORVIX_CONTROL_DATE
#error "TORVIX_CONTROL_DATE must hold the build's date setting"
#endif

namespace {

TEST(ControlDateTest, MemberHoldsTheSettingAsSevenLittleEndianWords) {
  SYSTEMTIME expected = {};
  ASSERT_EQ(std::sscanf(TORVIX_CONTROL_DATE, "%hu-%hu-%hu %hu:%hu:%hu", &expected.wYear, &expected.wMonth,
                        &expected.wDay, &expected.wHour, &expected.wMinute, &expected.wSecond),
            6);
  // A round trip through a file time fills in the day of the week (Sunday 0).
  FILETIME fileTime;
  ASSERT_TRUE(SystemTimeToFileTime(&expected, &fileTime));
  ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &expected));

  FILE* file = std::fopen(memberPath("IETorvDate").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char bytes[15] = {};
  size_t size = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  ASSERT_EQ(size, 14u);

  const WORD fields[7] = {expected.wYear, expected.wMonth,  expected.wDay,   expected.wDayOfWeek,
                          expected.wHour, expected.wMinute, expected.wSecond};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(bytes[2 * i] | (bytes[2 * i + 1] << 8), fields[i]) << "word " << i;
  }
}

}  // namespace
