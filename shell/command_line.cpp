#include "shell/command_line.h"

#include <cstring>
#include <new>

namespace {

// Room for the quoted program path and its arguments; every argument here is a path of at most 259 characters.
constexpr size_t kCommandLineSize = 8192;

// Appends `argument` to `line` so that the CommandLineToArgvW rules (and the C runtime's) give it back unchanged as
// one argument: quoted when it holds blanks or quotes or is empty; backslashes doubled only before a quote.
bool appendArgument(char* line, size_t size, size_t* used, const char* argument) {
  auto put = [&](char c) {
    if (*used + 1 >= size) return false;
    line[(*used)++] = c;
    line[*used] = '\0';
    return true;
  };
  if (*used > 0 && !put(' ')) return false;
  if (argument[0] != '\0' && strpbrk(argument, " \t\n\v\"") == nullptr) {
    for (const char* p = argument; *p != '\0'; ++p)
      if (!put(*p)) return false;
    return true;
  }
  if (!put('"')) return false;
  for (const char* p = argument;; ++p) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    // Backslashes are literal except before a quote, including the closing quote added below.
    const size_t copies = (*p == '\0' || *p == '"') ? backslashes * 2 : backslashes;
    for (size_t i = 0; i < copies; ++i)
      if (!put('\\')) return false;
    if (*p == '\0') break;
    if (*p == '"' && !put('\\')) return false;
    if (!put(*p)) return false;
  }
  return put('"');
}

}  // namespace

bool runAndWait(Platform& platform, const char* program, const char* const* args, int count) {
  if (program == nullptr || program[0] == '\0') return false;
  char* line = new (std::nothrow) char[kCommandLineSize];
  if (line == nullptr) return false;
  line[0] = '\0';
  size_t used = 0;
  bool fits = appendArgument(line, kCommandLineSize, &used, program);
  for (int i = 0; fits && i < count; ++i) fits = appendArgument(line, kCommandLineSize, &used, args[i]);
  const bool started = fits && platform.runAndWait(program, line);
  delete[] line;
  return started;
}
