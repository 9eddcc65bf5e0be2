#include "tools/member_name.h"

#include <cctype>
#include <cstring>

namespace {

bool equalsIgnoringCase(const char* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Windows treats these as devices in any folder, with any extension ("nul.txt" is the NUL device).
bool isDeviceName(const char* name) {
  const char* dot = std::strchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  // Trailing blanks of the stem are ignored by Windows as well ("CON .txt").
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kFixed) {
    if (equalsIgnoringCase(name, stem, device)) return true;
  }
  if (stem == 4 && (equalsIgnoringCase(name, 3, "COM") || equalsIgnoringCase(name, 3, "LPT"))) {
    unsigned char digit = static_cast<unsigned char>(name[3]);
    // COM1-9 and LPT1-9, and the superscript digits ¹²³ (Latin-1 B9, B2, B3) that Windows also maps to devices.
    if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) return true;
  }
  return false;
}

}  // namespace

bool MemberName::isSafe(const char* name, std::string* reason) {
  auto refuse = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (name == nullptr || name[0] == '\0') return refuse("the member has no name");
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return refuse("the name is a folder reference");
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return refuse("the name holds a control character");
    if (c == '/' || c == '\\') return refuse("the name holds a path separator");
    if (c == ':') return refuse("the name holds a drive letter or stream separator (':')");
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return refuse("the name holds a character Windows does not allow in file names");
    }
  }
  size_t length = std::strlen(name);
  if (name[length - 1] == '.' || name[length - 1] == ' ') return refuse("the name ends with a dot or a blank");
  if (isDeviceName(name)) return refuse("the name is a Windows device name");
  return true;
}
