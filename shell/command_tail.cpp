#include "shell/command_tail.h"

const char* commandTail(const char* commandLine) {
  if (commandLine == nullptr) return "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(commandLine);
  bool quoted = false;
  for (; *p > ' ' || (*p != 0 && quoted); ++p) {
    if (*p == '"') quoted = !quoted;
  }
  while (*p != 0 && *p <= ' ') ++p;
  return reinterpret_cast<const char*>(p);
}
