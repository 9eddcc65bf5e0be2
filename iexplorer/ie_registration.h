// IERegistration: the control's registration, one table of 35 rows (keys and their values) walked by one loop,
// written through a Platform for the control at `controlPath` in `cacheFolder`. Borrows the two paths (kPathRoom
// bytes each) from its owner for its whole life. One thread.
#pragma once

#include <cstdint>

#include "shell/path_text.h"
#include "shell/platform.h"

// The control's date as the registration prints it.
struct ControlDate {
  uint16_t year = 0;
  uint16_t month = 0;      // 1 = January ... 12 = December
  uint16_t dayOfWeek = 0;  // 0 = Sunday ... 6 = Saturday
  uint16_t day = 0;        // day of month
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

class IERegistration {
 public:

  IERegistration(Platform& platform, const char* controlPath, const char* cacheFolder);

  // Writes the table. False at the first key that can't be created (or whose name does not fit its buffer); the
  // rows before it stay written. A value that can't be written is passed over (valueNotWritten).
  bool registerControl(const ControlDate& date);
  // Set by registerControl when a composed key or value text did not fit its buffer.
  bool composedNameTooLong = false;
  // Set by registerControl when a value of the table could not be written.
  bool valueNotWritten = false;

  // Prints `date` as "Mon, 5 Jul 1999 9:3:7 GMT" into `out` (kPathRoom bytes). A day of week or month outside the
  // name tables prints as its number.
  static void formatLastModified(const ControlDate& date, char* out);
  // The ModuleUsage key name of a control (kPathRoom bytes into `out`): the prefix, then the whole path with each
  // backslash a forward slash, so that it is one key. False when it does not fit.
  static bool moduleUsageKey(const char* controlPath, char* out);

 private:
  Platform& platform;
  const char* controlPath;
  const char* cacheFolder;
};
