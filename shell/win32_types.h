// The Win32 names the install logic and its Platform are written in: <windows.h> itself on Windows, and elsewhere
// (the host build of the logic's tests) the same names with the same sizes and values, for the types, status
// codes, registry roots and access rights, value types and message box styles that logic uses, plus the one pure
// conversion it calls (FileTimeToSystemTime). Nothing here reaches a machine: that is the Platform's business.
#pragma once

#ifdef _WIN32

#include <windows.h>

#else

#include <cstdint>

typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int BOOL;
typedef uintptr_t ULONG_PTR;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// Handles are pointers to distinct incomplete types, as <windows.h> declares them.
typedef struct HKEY__* HKEY;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#define MAX_PATH 260

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L

// The predefined keys: the 32-bit values sign-extended to a handle, as <winreg.h> forms them.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_READ 0x00020019
#define KEY_ALL_ACCESS 0x000F003F

#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_DWORD 4

#define MB_OK 0x00000000L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_YESNO 0x00000004L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
#define IDYES 6
#define IDNO 7

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// 100-nanosecond intervals since 1 January 1601 (UTC).
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WORD) == 2, "Win32 integer sizes");
static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16 && sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36,
              "Win32 structure sizes");

// As KERNEL32's: the calendar form of `fileTime` (proleptic Gregorian, UTC); FALSE for a time at or above 2^63.
inline BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  const uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  if (ticks >= 0x8000000000000000ull) return FALSE;
  const uint64_t milliseconds = ticks / 10000;
  const uint64_t seconds = milliseconds / 1000;
  const int64_t days = static_cast<int64_t>(seconds / 86400);
  const uint64_t daySeconds = seconds % 86400;
  // 1 January 1601 was a Monday.
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
  // Days to a civil date, counted in eras of 400 years from 1 March of year 0.
  const int64_t z = days + 584694;  // days from 0000-03-01 to 1601-01-01
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  systemTime->wYear = static_cast<WORD>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  systemTime->wHour = static_cast<WORD>(daySeconds / 3600);
  systemTime->wMinute = static_cast<WORD>(daySeconds / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(daySeconds % 60);
  systemTime->wMilliseconds = static_cast<WORD>(milliseconds % 1000);
  return TRUE;
}

#endif
