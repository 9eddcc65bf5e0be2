// MemberName: decides whether an archive member's name may become a file name inside an extraction folder.
// Member names come from the archive, that is from outside: only a plain file name is accepted. Stateless.
#pragma once

#include <string>

class MemberName {
 public:
  // True when `name` is a plain file name: not empty, no path separator, no drive letter or colon, not "." or
  // "..", no control character, not a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
  // extension), no trailing dot or blank (Windows would silently drop them). Otherwise false with the reason.
  static bool isSafe(const char* name, std::string* reason);
};
