// MemberName: the one rule for archive member names (whether a name may become a file name inside an extraction
// folder, and so whether create may store it) and the one printable form in which the tool shows any name. Member
// names come from the archive, that is from outside: only a plain file name is accepted. Stateless.
#pragma once

#include <cstdint>
#include <string>

class MemberName {
 public:
  // True when `name` is a plain file name: not empty, no path separator, no drive letter or colon, not "." or
  // "..", no control character, not a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
  // extension), no trailing dot or blank (Windows would silently drop them), at most kMaxLength bytes (no file
  // system holds a longer name). Otherwise false with the reason.
  static bool isSafe(const char* name, std::string* reason);

  static constexpr size_t kMaxLength = 255;

  // `text` as `ls -b` shows it: control characters (C0, DEL and C1) as \n, \t, ... or \ooo octal, a backslash
  // as \\, the rest as it stands. A text that is valid UTF-8 is taken as UTF-8, any other as single-byte text, so
  // Latin-1 and UTF-8 letters both stay readable. Null gives "".
  static std::string printable(const char* text);
  static std::string printable(const std::string& text) { return printable(text.c_str()); }

  // `text` as a JSON string, quotes included, for listings that scripts read: a text that is valid UTF-8 as it
  // stands, any other as single-byte text with each byte from 80 on as its Latin-1 character (\u00XX); quote,
  // backslash and control characters escaped. Null gives null.
  static std::string json(const char* text);

  // `count` and the noun in its form: count(1, "member") is "1 member", count(2, "byte") "2 bytes".
  static std::string count(int64_t count, const char* noun);
};
