// The Win32 names of the install logic as this build has them: on the host the stand-ins of shell/win32_types.h,
// under Wine <windows.h> itself, so the same cases run against the real header and conversion and pin the stand-ins
// to them.
#include "shell/win32_types.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every constant the logic and its Platform use, with its value in <windows.h>.
struct NamedValue {
  const char* name;
  uint64_t value;
  // Written out a second time as a literal in the table, so a wrong value in the header cannot
  // confirm itself.
  uint64_t windowsValue;
};

uint64_t handleValue(HKEY key) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)); }
// A predefined key as <winreg.h> forms it: the 32-bit value sign-extended to the width of a handle.
uint64_t predefinedKey(uint32_t value) {
  // The cast to int32_t makes the value negative, and widening to intptr_t copies the sign:
  // 0x80000001 becomes 0xFFFFFFFF80000001 with 64-bit handles and stays 0x80000001 with 32-bit
  // ones.
  return static_cast<uint64_t>(static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(value))));
}

TEST(Win32NamesTest, HaveTheSizesAndValuesOfWindowsH) {
  EXPECT_EQ(sizeof(BYTE), 1u);
  EXPECT_EQ(sizeof(WORD), 2u);
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(UINT), 4u);
  EXPECT_EQ(sizeof(FILETIME), 8u);
  EXPECT_EQ(sizeof(SYSTEMTIME), 16u);
  EXPECT_EQ(sizeof(WIN32_FILE_ATTRIBUTE_DATA), 36u);
  // The size checks cannot tell a signed type from an unsigned one of the same width; converting
  // -1 can.
  EXPECT_LT(static_cast<LONG>(-1), 0) << "LONG is signed";
  EXPECT_GT(static_cast<DWORD>(-1), 0u) << "DWORD is unsigned";

  const NamedValue values[] = {
      {"MAX_PATH", MAX_PATH, 260},
      {"ERROR_SUCCESS", ERROR_SUCCESS, 0},
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, 2},
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, 5},
      {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE, 6},
      {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER, 87},
      {"ERROR_MORE_DATA", ERROR_MORE_DATA, 234},
      {"ERROR_NO_MORE_ITEMS", ERROR_NO_MORE_ITEMS, 259},
      {"HKEY_CLASSES_ROOT", handleValue(HKEY_CLASSES_ROOT), predefinedKey(0x80000000u)},
      {"HKEY_CURRENT_USER", handleValue(HKEY_CURRENT_USER), predefinedKey(0x80000001u)},
      {"HKEY_LOCAL_MACHINE", handleValue(HKEY_LOCAL_MACHINE), predefinedKey(0x80000002u)},
      {"KEY_CREATE_SUB_KEY", KEY_CREATE_SUB_KEY, 0x4},
      {"KEY_READ", KEY_READ, 0x20019},
      {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, 0xF003F},
      {"REG_SZ", REG_SZ, 1},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, 2},
      {"REG_DWORD", REG_DWORD, 4},
      {"MB_OK", MB_OK, 0},
      {"MB_ICONWARNING", MB_ICONWARNING, 0x30},
      {"MB_ICONEXCLAMATION", MB_ICONEXCLAMATION, 0x30},
      {"MB_YESNO", MB_YESNO, 4},
      {"MB_ICONQUESTION", MB_ICONQUESTION, 0x20},
      {"MB_ICONINFORMATION", MB_ICONINFORMATION, 0x40},
      {"IDOK", IDOK, 1},
      {"IDYES", IDYES, 6},
      {"IDNO", IDNO, 7},
      {"FILE_ATTRIBUTE_READONLY", FILE_ATTRIBUTE_READONLY, 0x1},
      {"FILE_ATTRIBUTE_DIRECTORY", FILE_ATTRIBUTE_DIRECTORY, 0x10},
      {"FILE_ATTRIBUTE_NORMAL", FILE_ATTRIBUTE_NORMAL, 0x80},
  };
  // EXPECT rather than ASSERT lets one run list every constant that differs, by name.
  for (const NamedValue& named : values) EXPECT_EQ(named.value, named.windowsValue) << named.name;
}

struct TimeCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  uint64_t ticks;  // 100 ns since 1601-01-01
  // dayOfWeek counts from 0 for Sunday.
  WORD year, month, day, dayOfWeek, hour, minute, second, milliseconds;
};

class FileTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FileTimeTest, GivesTheCalendarTimeOfUtc) {
  const TimeCase& c = GetParam();
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(c.ticks);
  time.dwHighDateTime = static_cast<DWORD>(c.ticks >> 32);
  SYSTEMTIME out = {};
  // Stops the case on a refusal, as the fields would then give eight misleading mismatches.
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

// Origin is day 0, and (0 + 1) % 7 = 1 gives Monday; UnixEpoch is day 134774, and 134775 % 7 = 4
// gives Thursday. The ticks of Largest leave 5807 after division by 10000, so its 477 milliseconds
// show that the fraction is cut, not rounded up to 478. LastMillisecondOf2026 fails if any
// rounding spills over into 2027.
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
  // With a low word of 0 this is exactly 2^63, the first time refused. The case Largest above is
  // one tick less and must be accepted, so the two fix the limit from both sides.
  time.dwHighDateTime = 0x80000000u;
  SYSTEMTIME out = {};
  EXPECT_FALSE(FileTimeToSystemTime(&time, &out));
}

}  // namespace
