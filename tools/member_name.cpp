/*
 * Tests whether a member's name may serve as a file name, and renders text for a terminal or for
 * JSON. Both renderers ask isUtf8 about the whole text first and then walk its bytes, so one
 * malformed byte makes them take the entire text as single-byte. The safety check stops at the
 * first rule broken. No state is kept between calls.
 */
#include "tools/member_name.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// `a` is a slice that need not end at `length`. Comparing the lengths first keeps the loop inside
// `b`; the casts are needed because toupper is undefined for negative values.
bool equalsIgnoringCase(const char* a, size_t length, const char* b) {
  if (std::strlen(b) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Windows treats these as devices in any folder, with any extension ("nul.txt" is the NUL device).
bool isDeviceName(const char* name) {
  // The first dot ends the stem, not the last: "con.tar.gz" is tested as "con".
  const char* dot = std::strchr(name, '.');
  size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  // Trailing blanks of the stem are ignored by Windows as well ("CON .txt").
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kFixed) {
    if (equalsIgnoringCase(name, stem, device)) return true;
  }
  // A stem of exactly 4 guarantees that name[3] belongs to it, and lets "com10", with a stem of 5,
  // through.
  if (stem == 4 && (equalsIgnoringCase(name, 3, "COM") || equalsIgnoringCase(name, 3, "LPT"))) {
    unsigned char digit = static_cast<unsigned char>(name[3]);
    // COM1-9 and LPT1-9, and the superscript digits ¹²³ (Latin-1 B9, B2, B3) that Windows also maps to devices.
    if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) return true;
  }
  return false;
}

// The length of the UTF-8 sequence at `p` (1 to 4), or 0 when it is not a valid one (overlong forms, surrogates and
// code points beyond U+10FFFF included).
size_t utf8Length(const unsigned char* p) {
  // Later bytes are read only once those before them proved not to be the terminator, so a
  // sequence cut short is never read past its end. The terminator itself gives 1, so callers must
  // test for the end first.
  if (p[0] < 0x80) return 1;
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (p[0] >= 0xC2 && p[0] <= 0xDF) return continuation(p[1]) ? 2 : 0;
  if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    if (!continuation(p[1]) || !continuation(p[2])) return 0;
    // E0 80 to E0 9F would encode values below U+0800, which fit in two bytes; ED A0 is where the
    // surrogates start, at U+D800.
    if (p[0] == 0xE0 && p[1] < 0xA0) return 0;
    if (p[0] == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    if (!continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    // F0 90 starts at U+10000, the first code point that needs four bytes; F4 90 would start at
    // U+110000.
    if (p[0] == 0xF0 && p[1] < 0x90) return 0;
    if (p[0] == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool isUtf8(const unsigned char* p) {
  while (*p) {
    size_t n = utf8Length(p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

void appendEscape(std::string* out, unsigned char c) {
  switch (c) {
    case '\a':
      *out += "\\a";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\v':
      *out += "\\v";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\\':
      *out += "\\\\";
      return;
    default: {
      char octal[8];
      // Three digits even for small values, so a digit that follows in the text is not read into
      // the escape: 1B before "1" gives \0331.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      *out += octal;
    }
  }
}

}  // namespace

std::string MemberName::json(const char* text) {
  if (text == nullptr) return "null";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const bool utf8 = isUtf8(p);
  std::string out = "\"";
  for (; *p; ++p) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string MemberName::printable(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  bool utf8 = isUtf8(p);
  while (*p) {
    unsigned char c = *p;
    if (c < 0x20 || c == 0x7F || c == '\\') {
      appendEscape(&out, c);
      ++p;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
    } else if (utf8) {
      // Never 0, since isUtf8 accepted the text and `p` moves by whole sequences; a 0 would keep
      // the loop from ending.
      size_t n = utf8Length(p);
      // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
      bool control = n == 2 && c == 0xC2 && p[1] <= 0x9F;
      for (size_t i = 0; i < n; ++i) {
        if (control) {
          appendEscape(&out, p[i]);
        } else {
          out += static_cast<char>(p[i]);
        }
      }
      p += n;
    } else {
      // Single-byte text: 80 to 9F are the C1 controls (an 8-bit terminal takes 9B as CSI).
      if (c <= 0x9F) {
        appendEscape(&out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++p;
    }
  }
  return out;
}

std::string MemberName::count(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool MemberName::isSafe(const char* name, std::string* reason) {
  auto refuse = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (name == nullptr || name[0] == '\0') return refuse("the member has no name");
  // The trailing-dot rule would refuse both as well; testing them here gives the more telling
  // reason.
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
  // At least 1, as an empty name was refused above, so name[length - 1] exists.
  size_t length = std::strlen(name);
  if (length > kMaxLength) return refuse("the name is longer than 255 bytes");
  if (name[length - 1] == '.' || name[length - 1] == ' ') return refuse("the name ends with a dot or a blank");
  if (isDeviceName(name)) return refuse("the name is a Windows device name");
  return true;
}
